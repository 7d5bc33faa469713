/*
 * Runs the real program as child processes on an X server, with a private home, and watches it
 * from outside through its stderr, its windows and the files it writes. start() launches each
 * process and hands it to procs, which owns it until the fixture ends; the text read from its
 * stderr gathers in logs. setUpIdentity() joins the pieces in order: start, wait for log lines and
 * the window, type, then poll the identity file. Waits that run out report it by an empty or false
 * result, which the caller has to check.
 */
#include "AppE2E.h"

#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QThread>

#include <csignal>
#include <sys/prctl.h>

void pump(int ms) {
  pumpUntil([] { return false; }, ms);
}

// The condition is tested before the clock, so it is checked at least once even with a time of 0.
bool pumpUntil(const std::function<bool()> &done, int ms) {
  QElapsedTimer t;
  t.start();
  for (;;) {
    if (done())
      return true;
    if (t.elapsed() >= ms)
      return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    // processEvents returns at once when nothing is pending; the sleep keeps the loop from
    // spinning.
    QThread::msleep(10);
  }
}

// Compares the bytes of each vlad.bin as hex, in either letter case, and reads the plog.bin beside
// the match. An empty log file gives an empty array, which is not the same as no result.
std::optional<QByteArray> publishedLog(const QString &dataDir, const QString &vladHex) {
  QDirIterator it(dataDir, {QStringLiteral("vlad.bin")}, QDir::Files, QDirIterator::Subdirectories);
  while (it.hasNext()) {
    const QString path = it.next();
    QFile f(path);
    if (f.open(QIODevice::ReadOnly) &&
        QString::fromLatin1(f.readAll().toHex()).compare(vladHex, Qt::CaseInsensitive) == 0) {
      QFile log(QFileInfo(path).dir().filePath(QStringLiteral("plog.bin")));
      if (log.open(QIODevice::ReadOnly))
        return log.readAll();
    }
  }
  return std::nullopt;
}

// Stops waiting at a full line, at the time limit or when the process ends. The text is then
// whatever is buffered, so it may be empty or a partial line.
QString LineProcess::ask(const QString &command, int ms) {
  m_p->write(command.toUtf8() + '\n');
  QElapsedTimer t;
  t.start();
  while (!m_p->canReadLine() && t.elapsed() < ms && m_p->state() == QProcess::Running) {
    m_p->waitForReadyRead(50);
    pump(0);
  }
  return QString::fromUtf8(m_p->readLine()).trimmed();
}

// A missing display or extension skips the test, but a missing program fails it: with
// TALLOWMARK_BIN unset the path is empty and does not exist.
void AppE2E::SetUp() {
  if (qEnvironmentVariableIsEmpty("DISPLAY") || !x.ok())
    GTEST_SKIP() << "no X server";
  if (needsXTest && !x.hasXTest())
    GTEST_SKIP() << "no XTest extension";
  ASSERT_TRUE(home.isValid());
  program = qEnvironmentVariable("TALLOWMARK_BIN");
  ASSERT_TRUE(QFile::exists(program)) << program.toStdString();
}

// Processes still running are killed without a chance to shut down; a test that needs an orderly
// end calls closeApp() first.
void AppE2E::TearDown() {
  for (auto &p : procs) {
    if (p->state() != QProcess::NotRunning) {
      p->kill();
      p->waitForFinished(3000);
    }
  }
}

QProcess *AppE2E::start(const QString &exe, const QStringList &args, const QStringList &extraEnv) {
  auto p = std::make_unique<QProcess>();
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert("QT_QPA_PLATFORM", "xcb");
  env.insert("XDG_DATA_HOME", home.filePath("data"));
  env.insert("XDG_CONFIG_HOME", home.filePath("config"));
  env.insert("XDG_RUNTIME_DIR", home.path());
  env.insert("QT_LOGGING_RULES", "tallowmark.startup.debug=true");
  env.remove("DBUS_SESSION_BUS_ADDRESS");
  // Applied last, so a test can override the values above. Only the first "=" splits: "A=b=c" sets
  // A to "b=c".
  for (const QString &kv : extraEnv)
    env.insert(kv.section('=', 0, 0), kv.section('=', 1));
  p->setProcessEnvironment(env);
  // Killed with this process, also when a time-out ends the test before TearDown runs.
  p->setChildProcessModifier([] { prctl(PR_SET_PDEATHSIG, SIGKILL); });
  p->start(exe, args);
  EXPECT_TRUE(p->waitForStarted(5000)) << exe.toStdString();
  procs.push_back(std::move(p));
  // The pointer stays valid when procs grows, since only the unique_ptrs move. It is returned even
  // if the start failed.
  return procs.back().get();
}

// The peer is given port 0 and reports the real one through the file. Without that file the result
// is an empty string.
QString AppE2E::startPeer() {
  const QString portFile = home.filePath("peer.port");
  start(qEnvironmentVariable("TM_PEER_BIN"), {"--port", "0", "--port-file", portFile, "--exit-after", "120"});
  pumpUntil([&] { return QFile::exists(portFile); }, 15000);
  QFile f(portFile);
  if (!f.open(QIODevice::ReadOnly))
    return {};
  return "/ip4/127.0.0.1/udp/" + QString::fromLatin1(f.readAll()).trimmed();
}

void AppE2E::storeSettings(const QString &instance, const QJsonObject &settings) {
  QDir().mkpath(dataDir() + "/preferences");
  QFile prefs(dataDir() + "/preferences/tm.inst." + instance + ".tm_settings_v1.value");
  ASSERT_TRUE(prefs.open(QIODevice::WriteOnly));
  prefs.write(QJsonDocument(settings).toJson(QJsonDocument::Compact));
}

// A missing file and unreadable JSON both give an empty object.
QJsonObject AppE2E::storedSettings(const QString &instance) const {
  QFile prefs(dataDir() + "/preferences/tm.inst." + instance + ".tm_settings_v1.value");
  if (!prefs.open(QIODevice::ReadOnly))
    return {};
  return QJsonDocument::fromJson(prefs.readAll()).object();
}

bool AppE2E::waitForLog(QProcess *p, const QByteArray &what, int ms) {
  QElapsedTimer t;
  t.start();
  // The log is kept between calls, so text that an earlier wait already read still matches, at
  // once. A second occurrence of the same text cannot be awaited this way.
  QByteArray &log = logs[p];
  while (t.elapsed() < ms) {
    if (log.contains(what))
      return true;
    p->waitForReadyRead(50);
    pump(0);
    log += p->readAllStandardError();
    if (p->state() == QProcess::NotRunning)
      break;
  }
  return log.contains(what);
}

std::optional<XWin> AppE2E::waitForWindow(QProcess *p, int ms) {
  std::optional<XWin> w;
  pumpUntil([&] { return (w = x.windowOf(p->processId())).has_value(); }, ms);
  return w;
}

// The title must match exactly. Typed keys go to the window with the focus, so the dialog gets it
// before the caller types.
std::optional<XWin> AppE2E::waitForDialog(QProcess *p, const QString &title, int ms) {
  std::optional<XWin> found;
  pumpUntil(
      [&] {
        for (const XWin &w : x.windowsOf(p->processId()))
          if (w.title == title)
            found = w;
        return found.has_value();
      },
      ms);
  if (found)
    x.focus(found->id);
  return found;
}

void AppE2E::shoot(const XWin &w, const QString &name) {
  const QString dir = qEnvironmentVariable("TM_E2E_SHOTS");
  // Gives the window time to paint; the pause is the same whether or not pictures are saved.
  pump(400);
  if (!dir.isEmpty())
    x.grab(w.id).save(QDir(dir).filePath(name));
}

void AppE2E::shootScreen(const QString &name) {
  const QString dir = qEnvironmentVariable("TM_E2E_SHOTS");
  pump(400);
  if (!dir.isEmpty())
    x.grab(x.root()).save(QDir(dir).filePath(name));
}

QJsonObject AppE2E::waitForIdentity(const QString &instance, const QString &name, int ms) {
  QJsonObject found;
  pumpUntil(
      [&] {
        // Read afresh on each round, because the program writes it meanwhile. A file that does not
        // parse yields no entries and is tried again, and an entry without a vladHex does not
        // count yet.
        QFile f(dataDir() + "/instances/" + instance + "/identities.json");
        if (f.open(QIODevice::ReadOnly)) {
          for (const auto &v : QJsonDocument::fromJson(f.readAll())["identities"].toArray()) {
            const QJsonObject r = v.toObject();
            if (r["nickname"].toString() == name && !r["vladHex"].toString().isEmpty())
              found = r;
          }
        }
        return !found.isEmpty();
      },
      ms);
  return found;
}

// Failures are added with ADD_FAILURE and an empty object is returned, since the ASSERT macros
// need a void function.
QJsonObject AppE2E::setUpIdentity(const QString &instance, const QString &name, const QStringList &args) {
  QProcess *app = start(program, QStringList{"--instance=" + instance} + args, appEnv);
  // Not "first frame": the set-up page can cover the root before the root ever paints.
  if (!waitForLog(app, "root: application")) {
    ADD_FAILURE() << "no application root: " << logs[app].toStdString();
    return {};
  }
  auto win = waitForWindow(app);
  if (!win) {
    ADD_FAILURE() << "no window";
    return {};
  }
  // The window shows the home screen until the set-up page is pushed over it: keys typed
  // before the page gives its name field the keyboard are lost.
  if (!waitForLog(app, "set-up: name field focused")) {
    ADD_FAILURE() << "the set-up page did not take the keyboard: " << logs[app].toStdString();
    return {};
  }
  x.focus(win->id);
  shoot(*win, "e2e-" + instance + "-setup.png");
  // Return creates the identity.
  x.type(name);
  x.key("Return");
  shoot(*win, "e2e-" + instance + "-setup-busy.png");
  const QJsonObject created = waitForIdentity(instance, name);
  if (created.isEmpty())
    ADD_FAILURE() << logs[app].toStdString();
  // Set even when no identity appeared, so the caller can still reach the running program.
  shown = app;
  shownWindow = *win;
  return created;
}

// False means it still runs after ten seconds; it is then left for TearDown to kill.
bool AppE2E::closeApp(QProcess *app, const XWin &window) {
  x.askToClose(window.id);
  return pumpUntil([app] { return app->state() == QProcess::NotRunning; }, 10000);
}
