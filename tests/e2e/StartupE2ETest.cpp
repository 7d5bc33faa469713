// The real "tallowmark" under a virtual X server: two processes on one data directory, a named
// instance beside them, the lock freed when the holder dies, and closing the window ending the
// process. Every wait is bounded; every process started here is killed at the end.
#include "XServer.h"
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>
#include <cstdio>

#include <gtest/gtest.h>
#include <memory>
#include <optional>
#include <vector>

namespace {

const QString kLockMessage =
    QStringLiteral("Another Tallowmark instance is already using this data directory:\n%1"
                   "\n\nLaunch additional instances with a distinct --instance=<name>.");

class StartupE2E : public testing::Test {
protected:
  void SetUp() override {
    if (qEnvironmentVariableIsEmpty("DISPLAY") || !x.ok())
      GTEST_SKIP() << "no X server";
    ASSERT_TRUE(home.isValid());
    program = qEnvironmentVariable("TALLOWMARK_BIN");
    ASSERT_TRUE(QFile::exists(program)) << program.toStdString();
  }
  void TearDown() override {
    for (auto &p : procs) {
      if (p->state() != QProcess::NotRunning) {
        p->kill();
        p->waitForFinished(3000);
      }
    }
  }

  QProcess *launch(const QStringList &args, const QStringList &extraEnv = {}) {
    auto p = std::make_unique<QProcess>();
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("QT_QPA_PLATFORM", "xcb");
    env.insert("XDG_DATA_HOME", home.filePath("data"));
    env.insert("XDG_CONFIG_HOME", home.filePath("config"));
    env.insert("XDG_RUNTIME_DIR", home.path());
    env.insert("QT_LOGGING_RULES", "tallowmark.startup.debug=true");
    env.remove("DBUS_SESSION_BUS_ADDRESS");
    for (const QString &kv : extraEnv)
      env.insert(kv.section('=', 0, 0), kv.section('=', 1));
    p->setProcessEnvironment(env);
    p->setProcessChannelMode(QProcess::SeparateChannels);
    p->start(program, args);
    EXPECT_TRUE(p->waitForStarted(5000));
    procs.push_back(std::move(p));
    return procs.back().get();
  }

  // The start-up log of the process once its root's first frame is out.
  QString waitForFirstFrame(QProcess *p, int ms = 15000) {
    QElapsedTimer t;
    t.start();
    QByteArray &log = logs[p];
    while (t.elapsed() < ms) {
      p->waitForReadyRead(100);
      log += p->readAllStandardError();
      if (log.contains("first frame"))
        return QString::fromUtf8(log);
      if (p->state() == QProcess::NotRunning)
        break;
    }
    return QString::fromUtf8(log);
  }

  std::optional<XWin> waitForWindow(QProcess *p, const QString &title, int ms = 10000) {
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < ms) {
      if (auto w = x.windowOf(p->processId()); w && w->title == title)
        return w;
      QThread::msleep(50);
    }
    return x.windowOf(p->processId());
  }

  void shoot(const XWin &w, const QString &name) {
    const QString dir = qEnvironmentVariable("TM_E2E_SHOTS");
    if (!dir.isEmpty()) {
      QThread::msleep(300);
      x.grab(w.id).save(QDir(dir).filePath(name));
    }
  }

  QString dataDir() const { return home.filePath("data") + "/Tallowmark"; }

  XServer x;
  QTemporaryDir home;
  QString program;
  std::vector<std::unique_ptr<QProcess>> procs;
  std::map<QProcess *, QByteArray> logs;
};

TEST_F(StartupE2E, SecondProcessOnOneDataDirectoryGetsTheConflictScreen) {
  QProcess *first = launch({});
  const QString firstLog = waitForFirstFrame(first);
  ASSERT_TRUE(firstLog.contains("root: application")) << firstLog.toStdString();
  auto firstWin = waitForWindow(first, "Tallowmark");
  ASSERT_TRUE(firstWin.has_value());
  EXPECT_EQ(firstWin->title, "Tallowmark");
  QThread::msleep(300);
  const QImage light = x.grab(firstWin->id);
  EXPECT_EQ(QColor(light.pixel(light.width() - 4, light.height() - 4)).name(), "#f4f5f7")
      << "system mode without a desktop preference is light";
  shoot(*firstWin, "e2e-first.png");

  QProcess *second = launch({});
  const QString secondLog = waitForFirstFrame(second);
  const QString expected = "root: instance conflict: " + kLockMessage.arg(dataDir());
  EXPECT_TRUE(secondLog.contains(expected)) << secondLog.toStdString();
  auto secondWin = waitForWindow(second, "Tallowmark");
  ASSERT_TRUE(secondWin.has_value());
  EXPECT_EQ(secondWin->title, "Tallowmark") << "the conflict keeps the host's title";
  shoot(*secondWin, "e2e-conflict.png");
  EXPECT_EQ(second->state(), QProcess::Running) << "the conflict screen stays until the user closes it";

  // A named instance has its own directory and lock.
  QProcess *named = launch({"--instance=b"});
  EXPECT_TRUE(waitForFirstFrame(named).contains("root: application"));
  EXPECT_TRUE(QFile::exists(dataDir() + "/instances/b/instance.lock"));

  // The lock dies with its holder.
  first->kill();
  ASSERT_TRUE(first->waitForFinished(5000));
  QProcess *third = launch({});
  EXPECT_TRUE(waitForFirstFrame(third).contains("root: application"));
}

TEST_F(StartupE2E, ClosingTheLastWindowEndsTheProcessAndFreesTheLock) {
  QProcess *first = launch({"--instance=close"});
  ASSERT_TRUE(waitForFirstFrame(first).contains("root: application"));
  auto win = waitForWindow(first, "Tallowmark");
  ASSERT_TRUE(win.has_value());
  x.askToClose(win->id);
  ASSERT_TRUE(first->waitForFinished(10000)) << "the process ends with its window";
  EXPECT_EQ(first->exitStatus(), QProcess::NormalExit);
  EXPECT_EQ(first->exitCode(), 0);
  QProcess *again = launch({"--instance=close"});
  EXPECT_TRUE(waitForFirstFrame(again).contains("root: application"));
}

TEST_F(StartupE2E, RefusedRestartHandOverEndsWithStatus78BeforeAnyWindow) {
  QProcess *p = launch({}, {"TESSARY_RESTART_PARENT_PID=not-a-pid"});
  ASSERT_TRUE(p->waitForFinished(10000));
  EXPECT_EQ(p->exitCode(), 78);
  EXPECT_FALSE(QString::fromUtf8(p->readAllStandardError()).contains("first frame"));
  EXPECT_FALSE(QDir(dataDir()).exists()) << "nothing written";
}

TEST_F(StartupE2E, DarkThemeFromTheStoredSettings) {
  // The named instance's settings, stored as the preference store keeps them.
  QDir().mkpath(dataDir() + "/preferences");
  QFile prefs(dataDir() + "/preferences/tm.inst.dark.tm_settings_v1.value");
  ASSERT_TRUE(prefs.open(QIODevice::WriteOnly));
  prefs.write(R"({"themeMode":"dark"})");
  prefs.close();
  QProcess *p = launch({"--instance=dark"});
  ASSERT_TRUE(waitForFirstFrame(p).contains("root: application"));
  auto win = waitForWindow(p, "Tallowmark");
  ASSERT_TRUE(win.has_value());
  QThread::msleep(300);
  const QImage shot = x.grab(win->id);
  ASSERT_FALSE(shot.isNull());
  // Bottom right corner of the content: the dark page background.
  EXPECT_EQ(QColor(shot.pixel(shot.width() - 4, shot.height() - 4)).name(), "#0e0f12");
  shoot(*win, "e2e-dark.png");
}

} // namespace

int main(int argc, char **argv) {
  return runTestsOnOwnXServer(argc, argv);
}
