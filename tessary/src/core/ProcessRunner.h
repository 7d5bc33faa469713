// Child processes by absolute path with an argument list and no shell.
#pragma once

#include <qcoro/qcorotask.h>

#include <QString>
#include <QStringList>

#include <chrono>

namespace tessary {

struct ProcessResult {
  int exitStatus = 0;
  QString standardOutput;
  QString standardError;
};

class ProcessRunner {
public:
  virtual ~ProcessRunner() = default;
  virtual QCoro::Task<ProcessResult> run(QString executable, QStringList arguments) = 0;
};

// QProcess without a shell; a tool that runs longer than the time-out is killed and reported as
// a process error.
class DefaultProcessRunner : public ProcessRunner {
public:
  explicit DefaultProcessRunner(std::chrono::milliseconds timeout = std::chrono::minutes(15))
      : m_timeout(timeout) {}
  QCoro::Task<ProcessResult> run(QString executable, QStringList arguments) override;

private:
  std::chrono::milliseconds m_timeout;
};

} // namespace tessary
