/*
 * Puts the application's singletons into a known state, opens the main window over them and gives
 * tests short helpers to feed it data and keys. SetUp installs the scripted core and loads the
 * stores; a test then adds identities, contacts or messages and calls open. The scripted core
 * answers from hashes keyed by folder and counts its calls, while the drains hand over messages
 * queued in the fixture. TearDown destroys the window first, then resets what lay beneath it.
 */
#include "MainShellTestSupport.h"

#include "Waits.h"

#include <QCoro/QCoroTimer>
#include <QEventLoop>
#include <QTimer>

namespace shelltest {

QCoro::Task<void> ShellCore::pause(int ms) {
  if (ms > 0) {
    // The timer lives in the coroutine's frame, so it survives the suspension. A folder without a
    // delay gives 0 and skips the wait.
    QTimer t;
    t.setSingleShot(true);
    t.start(ms);
    co_await t;
  }
}

QCoro::Task<std::optional<QString>> ShellCore::coreApiIdentityIdentityLogId(QString folder) {
  // Recorded before the wait, so a test can see a lookup that is still held up.
  ++logIdCalls;
  logIdFolders << folder;
  co_await pause(logIdDelay.value(folder));
  // The last part of the path names the log: "/tmp/a/id1" gives "log:id1".
  co_return QStringLiteral("log:") + folder.section(QLatin1Char('/'), -1);
}

QCoro::Task<void> ShellCore::coreApiNetNetDisconnect() {
  ++disconnects;
  co_return;
}

QCoro::Task<QList<ambrel::PlogEntry>> ShellCore::coreApiIdentityReadEntries(QString folder) {
  ++readCalls;
  co_await pause(entriesDelay.value(folder));
  // An error is raised after the delay and wins over entries set for the same folder.
  if (entriesError.contains(folder))
    throw ambrel::CoreError(entriesError.value(folder).toStdString());
  co_return entries.value(folder);
}

void ShellFixture::SetUp() {
  // A failure here leaves SetUp, and googletest then skips the test body but still runs TearDown.
  ASSERT_TRUE(tmp.isValid());
  platform::Preferences::instance().setStorageDirForTesting(tmp.filePath(QStringLiteral("prefs")));
  Clock::instance().setNowForTesting(QDateTime(QDate(2026, 3, 14), QTime(9, 30)));
  tallowmark::Clock::instance().useTimersForTesting(true);
  core = std::make_shared<ShellCore>();
  ambrel::CoreLib::instance().installApiForTesting(core);
  SettingsController::instance().resetForTesting();
  ActivityStore::instance().resetForTesting();
  MessagingStore::instance().resetForTesting();
  run(SettingsController::instance().load());
  run(ActivityStore::instance().load());
  run(MessagingStore::instance().load());
  auto &ids = IdentityController::instance();
  ids.resetForTesting();
  ids.setAppDataDirForTesting(tmp.filePath(QStringLiteral("data")));
  run(ids.load());
  AppFocus::instance().forceForTesting(true);
  NotificationService::instance().resetForTesting();
  NotificationService::instance().setSinkForTesting(
      [this](const NotificationService::Shown &s) { notified.append(s); });
  run(NotificationService::instance().init());
  // The drains store what the test queued.
  transport.drain = [this](OwnerContext) -> QCoro::Task<DrainResult> {
    ++mailboxDrains;
    DrainResult r;
    // The queue is emptied before the first co_await, so a message queued while these are stored
    // waits for the next drain. With two queued, this drain reports 2 and the next 0.
    r.stored = std::exchange(nextMailbox, {});
    for (const auto &m : r.stored)
      co_await MessagingStore::instance().addMessage(m);
    r.count = int(r.stored.size());
    co_return r;
  };
  transport.drainDirect = [this](OwnerContext) -> QCoro::Task<DrainResult> {
    ++directDrains;
    DrainResult r;
    r.stored = std::exchange(nextDirect, {});
    for (const auto &m : r.stored)
      co_await MessagingStore::instance().addMessage(m);
    r.count = int(r.stored.size());
    co_return r;
  };
}

void ShellFixture::TearDown() {
  // The window goes while the stores and the core it was opened over are still in place.
  frame.reset();
  Dialog::clearAnswersForTesting();
  NotificationService::instance().resetForTesting();
  AppFocus::instance().forceForTesting(std::nullopt);
  // The temporary folder is a member and outlives this call, so pending writes still have
  // somewhere to go.
  MessagingStore::instance().flush();
  tallowmark::Clock::instance().useTimersForTesting(false);
  Clock::instance().clearNowForTesting();
  ambrel::CoreLib::instance().resetForTesting();
}

MainShell *ShellFixture::open(int width, int height, bool keepFirstRun) {
  shell = new MainShell(transport);
  frame = std::make_unique<TmFrame>(shell, ThemeMode::light, &navigatorKey());
  frame->resize(width, height);
  frame->show();
  QApplication::setActiveWindow(frame.get());
  EXPECT_TRUE(QTest::qWaitForWindowActive(frame.get()));
  EXPECT_TRUE(runUntil([this] { return shell->activeFolder().has_value(); }));
  runFor(1);
  if (!keepFirstRun && IdentityController::instance().identities().isEmpty()) {
    // The set-up page opens on top of the root, which makes the depth 2. Popping before it is
    // there would close nothing and leave it to cover the window later.
    EXPECT_TRUE(runUntil([this] { return frame->navigator()->depth() == 2; }));
    frame->navigator()->popToRoot();
    runFor(1);
  }
  return shell;
}

IdentityRecord ShellFixture::addIdentity(const QString &nickname) {
  return run(IdentityController::instance().addIdentity(nickname, QStringLiteral("personal")));
}

void ShellFixture::addContact(const QString &owner, const QString &vlad, const QString &nickname) {
  const Contact c{owner, vlad, nickname, true, true, true};
  run(MessagingStore::instance().addOrUpdateContact(c));
}

void ShellFixture::addMessage(const QString &owner, const QString &thread, const QString &body, bool mine,
                              qint64 secondsAgo) {
  // Counted back from the test clock in microseconds: 90 seconds ago is 90,000,000 less, or
  // 09:28:30 while the clock stands at 09:30.
  const LocalTime t =
      LocalTime::fromInstantMicros(Clock::instance().nowPrecise().instantMicros() - secondsAgo * 1000000);
  MessageRecord r{owner, thread, body, mine, t, true, QString(), false, QString(), false};
  run(MessagingStore::instance().addMessage(r));
}

void ShellFixture::press(int key, Qt::KeyboardModifiers mods) {
  // Keys go where a user's would, to the focused widget, or to the frame when nothing has focus.
  QWidget *target = QApplication::focusWidget() ? QApplication::focusWidget() : frame.get();
  QTest::keyClick(target, Qt::Key(key), mods);
  runFor(1);
}

QWidget *ShellFixture::shown(const char *name) const {
  if (!frame)
    return nullptr;
  // Several widgets may share a name, so the search goes on past hidden ones, where find would
  // stop at the first.
  for (QWidget *w : frame->findChildren<QWidget *>(QString::fromLatin1(name)))
    if (w->isVisible())
      return w;
  return nullptr;
}

} // namespace shelltest
