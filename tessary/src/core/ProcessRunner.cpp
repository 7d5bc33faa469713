/*
 * Runs one child process to its end and returns its exit status and both output streams. Failing
 * to start or running out of time throws, while a non-zero exit is returned for the caller to
 * judge.
 */
#include "ProcessRunner.h"

#include "Errors.h"

#include <qcoro/qcoroprocess.h>

#include <QProcess>

namespace tessary {

QCoro::Task<ProcessResult> DefaultProcessRunner::run(QString executable, QStringList arguments) {
  QProcess process;
  process.setProgram(executable);
  process.setArguments(arguments);
  auto wrapped = qCoro(process);
  // The time-out applies to starting and to finishing separately.
  const bool started = co_await wrapped.start(QIODevice::ReadOnly, m_timeout);
  if (!started)
    throw ProcessError(executable, arguments,
                       QStringLiteral("Unable to start %1: %2").arg(executable, process.errorString()));
  const bool finished = co_await wrapped.waitForFinished(m_timeout);
  if (!finished) {
    process.kill();
    // Gives the killed child up to five seconds to end before the QProcess is destroyed.
    process.waitForFinished(5000);
    throw ProcessError(executable, arguments,
                       QStringLiteral("%1 did not finish within %2 minutes.")
                           .arg(executable)
                           .arg(m_timeout.count() / 60000.0));
  }
  ProcessResult result;
  // The exit code is only meaningful after a normal exit, so a crash becomes -1 and cannot pass
  // for success.
  result.exitStatus = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
  result.standardOutput = QString::fromUtf8(process.readAllStandardOutput());
  result.standardError = QString::fromUtf8(process.readAllStandardError());
  co_return result;
}

} // namespace tessary
