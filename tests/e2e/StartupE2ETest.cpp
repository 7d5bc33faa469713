// The real "tallowmark" under a virtual X server: two processes on one data directory, a named
// instance beside them, the lock freed when the holder dies, and closing the window ending the
// process. Every wait is bounded; every process started here is killed at the end.
#include "AppE2E.h"
#include "Waits.h"

#include <QColor>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QProcess>
#include <QThread>

#include <gtest/gtest.h>

#include <csignal>
#include <optional>

namespace {

const QString kLockMessage =
    QStringLiteral("Another Tallowmark instance is already using this data directory:\n%1"
                   "\n\nLaunch additional instances with a distinct --instance=<name>.");

class StartupE2E : public AppE2E {
protected:
  // Windows and pictures only: nothing here is typed or clicked.
  StartupE2E() { needsXTest = false; }

  QProcess *launch(const QStringList &args, const QStringList &extraEnv = {}) {
    return start(program, args, extraEnv);
  }

  // The start-up log of the process once its root's first frame is out.
  QString waitForFirstFrame(QProcess *p, int ms = 15000) {
    waitForLog(p, "first frame", ms);
    return QString::fromUtf8(logs[p]);
  }

  std::optional<XWin> waitForWindow(QProcess *p, const QString &title, int ms = 10000) {
    std::optional<XWin> w;
    pumpUntil([&] { return (w = x.windowOf(p->processId())) && w->title == title; }, ms);
    return w;
  }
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

// A logout's SIGTERM, Ctrl+C's SIGINT and a closed terminal's SIGHUP end the program as a quit
// does: through the event loop to a normal exit, the lock free for the next start.
TEST_F(StartupE2E, TerminationSignalsEndTheProgramAsAQuit) {
  for (const int signo : {SIGTERM, SIGINT, SIGHUP}) {
    SCOPED_TRACE(signo);
    const QString instance = QStringLiteral("--instance=signal-%1").arg(signo);
    QProcess *p = launch({instance});
    ASSERT_TRUE(waitForFirstFrame(p).contains("root: application"));
    ASSERT_EQ(::kill(pid_t(p->processId()), signo), 0);
    ASSERT_TRUE(
        waitForLog(p, QByteArrayLiteral("signals: signal ") + QByteArray::number(signo) + ", quitting"));
    ASSERT_TRUE(testsupport::processEnded(*p, 10000));
    EXPECT_EQ(p->exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(p->exitCode(), 0);
    QProcess *again = launch({instance});
    EXPECT_TRUE(waitForFirstFrame(again).contains("root: application"));
  }
}

TEST_F(StartupE2E, RefusedRestartHandOverEndsWithStatus78BeforeAnyWindow) {
  QProcess *p = launch({}, {"TESSARY_RESTART_PARENT_PID=not-a-pid"});
  ASSERT_TRUE(p->waitForFinished(10000));
  EXPECT_EQ(p->exitCode(), 78);
  EXPECT_FALSE(QString::fromUtf8(p->readAllStandardError()).contains("first frame"));
  EXPECT_FALSE(QDir(dataDir()).exists()) << "nothing written";
}

TEST_F(StartupE2E, DarkThemeFromTheStoredSettings) {
  storeSettings("dark", {{"themeMode", "dark"}});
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
