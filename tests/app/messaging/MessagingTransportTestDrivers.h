// Processes of the loopback messaging tests and the benchmark: the headless peer and the
// messaging driver, each in a data folder of its own, talked to line by line.
#pragma once

#include <QByteArray>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>
#include <QThread>

#include <memory>
#include <optional>
#include <stdexcept>

namespace tmtest {

// Asks a child process to end, and ends it when it has not within five seconds.
inline void endProcess(QProcess &p) {
  if (p.state() == QProcess::NotRunning)
    return;
  p.terminate();
  if (!p.waitForFinished(5000)) {
    p.kill();
    p.waitForFinished(2000);
  }
}

// Waits for output without an event loop of the caller's.
inline bool waitForLine(QProcess &p, QByteArray &buffer, QString &line, int timeoutMs,
                        QProcess::ProcessChannel channel = QProcess::StandardOutput) {
  QElapsedTimer timer;
  timer.start();
  p.setReadChannel(channel);
  while (true) {
    const int nl = buffer.indexOf('\n');
    if (nl >= 0) {
      line = QString::fromUtf8(buffer.left(nl));
      buffer.remove(0, nl + 1);
      return true;
    }
    const qint64 left = timeoutMs - timer.elapsed();
    if (left <= 0)
      return false;
    if (p.bytesAvailable() == 0 && !p.waitForReadyRead(int(std::min<qint64>(left, 100)))) {
      if (p.state() == QProcess::NotRunning && p.bytesAvailable() == 0)
        return false;
      continue;
    }
    buffer += p.readAll();
  }
}

// The headless peer on loopback, on a port the system chose, as the others' bootstrap.
class HeadlessPeer {
public:
  HeadlessPeer(const QString &program, const QString &dir) : m_program(program), m_dir(dir) {}
  ~HeadlessPeer() { stop(); }

  // The bootstrap address, or empty when the peer did not come up within the time.
  QString start(int lifeSeconds, const QStringList &extraArgs = {}) {
    QDir().mkpath(m_dir);
    const QString portFile = m_dir + QStringLiteral("/port");
    QFile::remove(portFile);
    m_process.setProcessChannelMode(QProcess::MergedChannels);
    m_process.setStandardOutputFile(m_dir + QStringLiteral("/peer.log"));
    auto env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("XDG_DATA_HOME"), m_dir + QStringLiteral("/data"));
    m_process.setProcessEnvironment(env);
    m_process.start(m_program,
                    QStringList{QStringLiteral("--host"), QStringLiteral("127.0.0.1"),
                                QStringLiteral("--port"), QStringLiteral("0"), QStringLiteral("--port-file"),
                                portFile, QStringLiteral("--exit-after"), QString::number(lifeSeconds)} +
                        extraArgs);
    if (!m_process.waitForStarted(10000))
      return {};
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < 15000 && m_process.state() == QProcess::Running) {
      QFile f(portFile);
      if (f.open(QIODevice::ReadOnly)) {
        const int port = QString::fromLatin1(f.readAll()).trimmed().toInt();
        if (port > 0)
          return QStringLiteral("/ip4/127.0.0.1/udp/%1").arg(port);
      }
      QThread::msleep(50);
    }
    return {};
  }

  QString log() const {
    QFile f(m_dir + QStringLiteral("/peer.log"));
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
  }

  void stop() { endProcess(m_process); }

private:
  QString m_program;
  QString m_dir;
  QProcess m_process;
};

// OpenDHT's own node program (Debian's dhtnode) on our network id: a storing node that knows
// none of our value types or policies. Its console reads standard input, so the input stays a
// pipe this object holds until it ends the process by its id.
class StockNode {
public:
  explicit StockNode(const QString &program) : m_program(program) {}
  ~StockNode() { stop(); }

  // The node's address as a bootstrap multiaddr, or empty when it did not come up in time.
  QString start(const QString &bootstrapHostPort = {}) {
    QStringList args{QStringLiteral("-n"), QStringLiteral("1414351665"), QStringLiteral("-p"),
                     QStringLiteral("0")};
    if (!bootstrapHostPort.isEmpty())
      args << QStringLiteral("-b") << bootstrapHostPort;
    m_process.setProcessChannelMode(QProcess::MergedChannels);
    m_process.start(m_program, args);
    if (!m_process.waitForStarted(10000))
      return {};
    // "OpenDHT node <id> running on port <port>"
    QString line;
    while (waitForLine(m_process, m_out, line, 10000)) {
      m_log += line + QLatin1Char('\n');
      const int at = line.indexOf(QLatin1String("running on port "));
      if (at >= 0) {
        m_port = line.mid(at + 16).trimmed().toInt();
        return QStringLiteral("/ip4/127.0.0.1/udp/%1").arg(m_port);
      }
    }
    return {};
  }

  // "127.0.0.1:<port>", as another stock node is bootstrapped.
  QString hostPort() const { return QStringLiteral("127.0.0.1:%1").arg(m_port); }
  QString log() const { return m_log; }

  void stop() { endProcess(m_process); }

private:
  QString m_program;
  QProcess m_process;
  QByteArray m_out;
  QString m_log;
  int m_port = 0;
};

class DriverProcess {
public:
  DriverProcess(const QString &program, const QString &home, const QString &coreDir, QStringList args = {})
      : m_program(program), m_home(home), m_coreDir(coreDir), m_args(std::move(args)) {}
  ~DriverProcess() { stop(); }

  void start() {
    QDir().mkpath(m_home + QStringLiteral("/data"));
    QDir().mkpath(m_home + QStringLiteral("/config"));
    auto env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("XDG_DATA_HOME"), m_home + QStringLiteral("/data"));
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), m_home + QStringLiteral("/config"));
    env.insert(QStringLiteral("AMBREL_CORE_DIR"), m_coreDir);
    for (auto it = m_extraEnv.constBegin(); it != m_extraEnv.constEnd(); ++it)
      env.insert(it.key(), it.value());
    m_process = std::make_unique<QProcess>();
    m_process->setProcessEnvironment(env);
    m_process->setProcessChannelMode(QProcess::SeparateChannels);
    m_process->setStandardErrorFile(m_home + QStringLiteral("/stderr-%1.log").arg(++m_runs));
    m_out.clear();
    m_process->start(m_program, m_args);
    if (!m_process->waitForStarted(10000))
      throw std::runtime_error("driver did not start");
  }

  // One command, its one answer line ("ok ..." or "err ...").
  QString call(const QString &command, int timeoutMs = 30000) {
    m_process->write(command.toUtf8() + '\n');
    m_process->waitForBytesWritten(1000);
    QString line;
    if (!waitForLine(*m_process, m_out, line, timeoutMs))
      return QStringLiteral("err no answer to ") + command;
    return line;
  }

  // The answer's words after "ok", or none for an error.
  std::optional<QString> ok(const QString &command, int timeoutMs = 30000) {
    const QString answer = call(command, timeoutMs);
    if (answer == QLatin1String("ok"))
      return QString();
    if (answer.startsWith(QLatin1String("ok ")))
      return answer.mid(3);
    m_lastError = answer;
    return std::nullopt;
  }

  QJsonArray json(const QString &command) {
    const auto answer = ok(command);
    return answer ? QJsonDocument::fromJson(answer->toUtf8()).array() : QJsonArray();
  }

  // The debug log of the current run.
  QString log() const {
    QFile f(m_home + QStringLiteral("/stderr-%1.log").arg(m_runs));
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
  }

  bool waitForLog(const QString &text, int timeoutMs) {
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < timeoutMs) {
      if (log().contains(text))
        return true;
      QThread::msleep(50);
    }
    return false;
  }

  void stop() {
    if (!m_process)
      return;
    if (m_process->state() != QProcess::NotRunning) {
      m_process->write("quit\n");
      m_process->closeWriteChannel();
      if (!m_process->waitForFinished(10000)) {
        m_process->kill();
        m_process->waitForFinished(3000);
      }
    }
    m_process.reset();
  }

  const QString &lastError() const { return m_lastError; }

  void setEnv(const QString &key, const QString &value) { m_extraEnv.insert(key, value); }
  // Sends a command without waiting for its answer.
  void post(const QString &command) {
    m_process->write(command.toUtf8() + '\n');
    m_process->waitForBytesWritten(1000);
  }
  // The answer lines that arrived so far, waiting up to timeoutMs for the first one.
  QStringList answers(int timeoutMs) {
    QStringList out;
    QString line;
    while (waitForLine(*m_process, m_out, line, out.isEmpty() ? timeoutMs : 0))
      out.append(line);
    return out;
  }
  // Ends the process at once, as a crash or a pulled plug would.
  void killNow() {
    if (!m_process)
      return;
    m_process->kill();
    m_process->waitForFinished(5000);
    m_process.reset();
  }

private:
  QString m_program;
  QString m_home;
  QString m_coreDir;
  QStringList m_args;
  std::unique_ptr<QProcess> m_process;
  QByteArray m_out;
  QString m_lastError;
  QHash<QString, QString> m_extraEnv;
  int m_runs = 0;
};

// Drains the mailbox until `count` messages arrived or the time is up; yields how many came.
inline int drainUntil(DriverProcess &d, int count, int timeoutMs = 20000) {
  QElapsedTimer timer;
  timer.start();
  int total = 0;
  while (total < count && timer.elapsed() < timeoutMs) {
    const auto n = d.ok(QStringLiteral("refresh"));
    if (n && n->toInt() > 0)
      total += n->toInt();
    else
      QThread::msleep(200);
  }
  return total;
}

} // namespace tmtest
