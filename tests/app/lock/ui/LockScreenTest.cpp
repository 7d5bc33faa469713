// The lock gate, the lock screen and the PIN dialogs, headless, with a scripted device
// authentication and the movable steady clock.
#include "lock/ui/LockScreen.h"
#include "lock/AppLock.h"
#include "lock/ConfirmActionAuth.h"
#include "lock/DeviceAuth.h"
#include "lock/DevicePasswordAttempts.h"
#include "lock/PinAttempts.h"
#include "lock/ui/AppLockGate.h"
#include "lock/ui/DevicePasswordDialog.h"
#include "lock/ui/NewPinDialog.h"
#include "lock/ui/PinField.h"
#include "lock/ui/PinFlows.h"
#include "lock/ui/PinPad.h"
#include "lock/ui/VerifyPinDialog.h"
#include "notify/NotificationService.h"
#include "platform/AppFocus.h"
#include "settings/SettingsController.h"
#include "ui/Dialog.h"
#include "ui/MessageBarHost.h"
#include "ui/Palette.h"
#include "ui/Sheet.h"
#include "ui/Style.h"
#include "ui/Theme.h"

#include "platform/Clock.h"
#include "platform/Preferences.h"

#include "WidgetTestSupport.h"

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <functional>
#include <memory>

using namespace tallowmark;
using testsupport::run;
using testsupport::runUntil;
using testsupport::topLevel;

namespace {

// Tests the lock gate, its lock screen and the PIN dialogs as real widgets, with device
// authentication scripted and time moved by hand. A test sets the PIN and the App lock setting,
// then calls makeGate(); the gate reads both at that moment and reacts to later changes, so the
// order of these calls decides whether it starts locked. Much of the work runs in coroutines,
// which is why the checks wait with runUntil instead of looking at once. Settings, attempt counts,
// focus and clock are shared by the process and are reset around each test.
class ScriptedDeviceAuth : public DeviceAuth {
public:
  // Decides alone whether device authentication is offered, since the biometrics question is
  // answered with no.
  bool available = false;
  bool answer = false;
  int prompts = 0;
  QCoro::Task<bool> isDeviceSupported() override { co_return available; }
  QCoro::Task<bool> canCheckBiometrics() override { co_return false; }
  // Answers at once without showing anything; prompts tells a test whether the lock screen asked
  // by itself.
  QCoro::Task<bool> authenticate(QObject *, QString, bool) override {
    ++prompts;
    co_return answer;
  }
};

// Holds one window with at most one gate in it. A test that needs a second gate deletes the first
// and sets the pointer to null before calling makeGate() again.
class LockScreenTest : public ::testing::Test {
protected:
  void SetUp() override {
    // The storage folder is switched before the settings and the PIN count are reloaded, so both
    // read this test's empty folder.
    platform::Preferences::instance().setStorageDirForTesting(prefs.path());
    SettingsController::instance().resetForTesting();
    PinAttempts::instance().reload();
    // Installs the program's own prompts, so a confirmation here opens the real PIN dialog.
    installLockPrompts();
    auth = std::make_shared<ScriptedDeviceAuth>();
    setDeviceAuth(auth);
    AppFocus::instance().applyPlatformStateForTesting(true);
    // Switches to the movable steady clock, so time spent away or waiting passes only when a test
    // says so.
    Clock::instance().advanceMonotonicForTesting(0);
    window.resize(900, 600);
  }
  // A gate already deleted by the test must have been set to null, as the pointer is deleted here
  // without a check of its own. Dialogs left open by a failed test are removed too, or the next
  // test could find them by name.
  void TearDown() override {
    delete gate;
    for (QWidget *w : QApplication::topLevelWidgets())
      if (qobject_cast<Dialog *>(w))
        delete w;
    setDeviceAuth(nullptr);
    Clock::instance().clearMonotonicForTesting();
    Clock::instance().clearNowForTesting();
    AppFocus::instance().applyPlatformStateForTesting(true);
  }

  // Goes through mutate so that a gate that already exists hears of the change and locks, unlocks
  // or updates its action.
  static void settings(bool screenLock) {
    SettingsController::instance().mutate([&](SettingsController &s) { s.screenLock = screenLock; });
  }
  // Stores a real hash and returns only when that is done, so typed PINs are checked in earnest.
  static void setPin(const QString &pin) { run(SettingsController::instance().setPin(pin)); }

  // The window has no layout, so the gate is sized by hand. The message bar host is created only
  // once per window, because some tests build a second gate in the same window.
  void makeGate() {
    content = new QWidget;
    content->setObjectName(QStringLiteral("content"));
    gate = new AppLockGate(content, &window);
    if (!MessageBarHost::of(&window))
      new MessageBarHost(&window);
    window.show();
    gate->resize(window.size());
    gate->show();
  }

  // Leaves the program, lets the given microseconds pass on the steady clock and comes back.
  // Locking is decided from the time between the two focus changes.
  static void away(qint64 micros) {
    AppFocus::instance().applyPlatformStateForTesting(false);
    Clock::instance().advanceMonotonicForTesting(micros);
    AppFocus::instance().applyPlatformStateForTesting(true);
  }

  static void typeAndEnter(QLineEdit *edit, const QString &text) {
    // A refused PIN stays in the field, so without clearing it the new digits would be added to
    // the old ones.
    edit->clear();
    QTest::keyClicks(edit, text);
    QTest::keyClick(edit, Qt::Key_Return);
  }

  // Declared before the window and so destroyed after it: the folder is removed only when the
  // widgets are gone.
  QTemporaryDir prefs;
  QWidget window;
  QWidget *content = nullptr;
  // The window is its parent, yet it is deleted early, in TearDown or by a test, while the clock
  // and the scripted device are still in place.
  AppLockGate *gate = nullptr;
  std::shared_ptr<ScriptedDeviceAuth> auth;
};

} // namespace

TEST_F(LockScreenTest, StartsLockedWithAPinAndAWrongPinKeepsTheDigits) {
  // PIN and setting are in place before the gate is built, which is what makes it start locked.
  setPin(QStringLiteral("1234"));
  settings(true);
  makeGate();
  EXPECT_TRUE(gate->locked());
  EXPECT_TRUE(appLockActive());
  // The content is disabled, not just covered, so the keyboard cannot reach it either.
  EXPECT_FALSE(content->isEnabled());
  LockScreen *screen = gate->lockScreen();
  ASSERT_TRUE(screen);
  // Unlock mode until the availability question is answered, then the pad without biometrics.
  ASSERT_TRUE(runUntil([&] { return screen->mode() == LockScreen::Mode::pin; }));
  // The device offers no authentication in this test, so the pad must not suggest it.
  EXPECT_FALSE(screen->findChild<QPushButton *>(QStringLiteral("lockUseBiometrics"))->isVisible());
  QLineEdit *pin = screen->pinPad()->field()->edit();
  typeAndEnter(pin, QStringLiteral("9999"));
  // The PIN is checked asynchronously, so the error appears some time after Enter.
  ASSERT_TRUE(runUntil([&] { return !screen->pinPad()->field()->error().isEmpty(); }));
  EXPECT_EQ(screen->pinPad()->field()->error(), QStringLiteral("Incorrect PIN"));
  // The wrong digits stay, so the user can correct one instead of typing them all again.
  EXPECT_EQ(pin->text(), QStringLiteral("9999"));
  typeAndEnter(pin, QStringLiteral("1234"));
  ASSERT_TRUE(runUntil([&] { return !gate->locked(); }));
  EXPECT_FALSE(appLockActive());
  EXPECT_TRUE(content->isEnabled());
}

TEST_F(LockScreenTest, LocksOnlyAfterAMinuteAwayOnTheSteadyClock) {
  setPin(QStringLiteral("1234"));
  // The gate is built while the lock is off, so it starts unlocked.
  makeGate();
  settings(true);
  // Turning it on does not lock.
  EXPECT_FALSE(gate->locked());
  // 59.9 seconds, just under the limit.
  away(59'900'000);
  EXPECT_FALSE(gate->locked());
  // The wall clock jumps (a clock change or a zone change): only the steady time counts.
  AppFocus::instance().applyPlatformStateForTesting(false);
  // Two hours pass on the wall clock but one second on the steady clock. Absences are not added up
  // either: 59.9 s and 1 s would make more than a minute together.
  Clock::instance().setNowForTesting(QDateTime::currentDateTime().addSecs(7200));
  Clock::instance().advanceMonotonicForTesting(1'000'000);
  AppFocus::instance().applyPlatformStateForTesting(true);
  EXPECT_FALSE(gate->locked());
  // Exactly 60 seconds is already enough to lock.
  away(60'000'000);
  EXPECT_TRUE(gate->locked());
  EXPECT_TRUE(appLockActive());
  // Turning screen lock off (a settings restore, say) takes the lock screen away.
  settings(false);
  EXPECT_FALSE(gate->locked());
  EXPECT_FALSE(appLockActive());
  // The lock screen is removed, not hidden, so pointers to it from before an unlock must not be
  // used.
  EXPECT_EQ(gate->lockScreen(), nullptr);
}

TEST_F(LockScreenTest, FocusLostToADevicePromptNeverLocks) {
  settings(true);
  setPin(QStringLiteral("1234"));
  // Off while the gate is built and on again afterwards, so the gate is unlocked with a PIN set
  // and the lock active.
  settings(false);
  makeGate();
  settings(true);
  {
    // The prompt ends before the focus returns, so the gate has to notice it when the focus is
    // lost. Asking on return would find no prompt and lock.
    ActivePromptScope prompting;
    AppFocus::instance().applyPlatformStateForTesting(false);
  }
  // Ten minutes, ten times the usual limit.
  Clock::instance().advanceMonotonicForTesting(600'000'000);
  AppFocus::instance().applyPlatformStateForTesting(true);
  EXPECT_FALSE(gate->locked());
}

// App lock with neither a PIN nor a login password that can be checked protects nothing: it is
// never offered as on. Switching it on asks for a PIN first (see the settings screens); one that
// is stored, restored or loaded that way is turned off with the reason, and no lock screen offers
// a way past itself.
TEST_F(LockScreenTest, AppLockWithNothingToUnlockIsTurnedOffWithTheReason) {
  auto &state = AppLockState::instance();
  // The flag belongs to the whole process, so it is cleared before the test and again at its end.
  state.setTurnedOffWithoutKey(false);
  struct Case {
    const char *name;
    bool atStart; // on before the gate exists (a stored setting), else turned on by a load
  };
  // No PIN is set and the device is unavailable in both passes; they differ only in whether the
  // setting is on before or after the gate is built.
  for (const Case c : {Case{"stored", true}, Case{"loaded later", false}}) {
    SCOPED_TRACE(c.name);
    if (c.atStart)
      settings(true);
    makeGate();
    if (!c.atStart) {
      ASSERT_FALSE(gate->locked());
      settings(true);
    }
    // The setting itself is switched off, not merely ignored, so the settings screens show the
    // true state.
    ASSERT_TRUE(runUntil([&] { return !SettingsController::instance().screenLock; }));
    EXPECT_FALSE(gate->locked());
    EXPECT_FALSE(appLockActive());
    EXPECT_TRUE(state.turnedOffWithoutKey());
    EXPECT_TRUE(runUntil(
        [&] { return MessageBarHost::of(&window)->barText() == AppLockState::turnedOffWithoutKeyText(); }));
    EXPECT_FALSE(gate->lockNowAction()->isEnabled());
    // The disabled action is only one way in; a direct call must not lock either, as nobody could
    // unlock the window again.
    gate->lockNow();
    EXPECT_FALSE(gate->locked());
    // The second pass needs a gate that has not yet dealt with the setting.
    delete gate;
    gate = nullptr;
  }
  // The lock screen itself never offers to go on without a check.
  LockScreen bare([] { FAIL() << "unlocked without a check"; });
  // Shown without a gate, to see what the screen offers by itself. The callback it was given fails
  // the test if the screen ever reports an unlock.
  bare.show();
  ASSERT_TRUE(runUntil([&] { return bare.mode() == LockScreen::Mode::noAuth; }));
  EXPECT_EQ(bare.findChild<QLabel *>(QStringLiteral("lockLine"))->text(),
            QStringLiteral("No authentication is set up on this device."));
  // isVisibleTo asks whether a button would show when its screen does, so a button hidden on
  // purpose is told apart from one whose parent is not shown.
  for (QPushButton *b : bare.findChildren<QPushButton *>())
    EXPECT_FALSE(b->isVisibleTo(&bare)) << b->objectName().toStdString();
  state.setTurnedOffWithoutKey(false);
}

// Ctrl+L and the menu item lock at once while App lock is on; "Lock after … idle" locks a window
// that keeps the focus after that long without input, on the test clock, and never when off.
TEST_F(LockScreenTest, LockNowAndTheIdleTimeLockAFocusedWindow) {
  setPin(QStringLiteral("2468"));
  // A failed assertion leaves the test early, and the guard still switches the shared clock back
  // to real timers.
  const auto timersOff = qScopeGuard([] { Clock::instance().useTimersForTesting(false); });
  // Moves the steady clock and the timers by the same amount. With only one of them moved, a timer
  // could fire while the clock says no time has passed, or the other way round.
  auto idleFor = [](qint64 micros) {
    Clock::instance().advanceMonotonicForTesting(micros);
    Clock::instance().advanceTimersForTesting(std::chrono::microseconds(micros));
  };
  // A failed assertion in here leaves only this lambda, so the checks after each call still run.
  auto unlockWithPin = [&] {
    LockScreen *screen = gate->lockScreen();
    ASSERT_TRUE(runUntil([&] { return screen && screen->mode() == LockScreen::Mode::pin; }));
    typeAndEnter(screen->pinPad()->field()->edit(), QStringLiteral("2468"));
    ASSERT_TRUE(runUntil([&] { return !gate->locked(); }));
  };

  makeGate();
  EXPECT_FALSE(gate->lockNowAction()->isEnabled()) << "App lock is off";
  // A shortcut is delivered only in the active window, so the window is activated first. Otherwise
  // the key press would prove nothing about the disabled action.
  QApplication::setActiveWindow(&window);
  QTest::keySequence(&window, QKeySequence(Qt::CTRL | Qt::Key_L));
  EXPECT_FALSE(gate->locked());

  settings(true);
  ASSERT_TRUE(gate->lockNowAction()->isEnabled());
  EXPECT_EQ(gate->lockNowAction()->text(), QStringLiteral("Lock Tallowmark"));
  EXPECT_EQ(gate->lockNowAction()->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_L));
  // Locks at once, with no time away and the focus still in the window.
  gate->lockNowAction()->trigger();
  EXPECT_TRUE(gate->locked());
  EXPECT_FALSE(gate->lockNowAction()->isEnabled()) << "nothing to lock while locked";
  unlockWithPin();

  // Off by default: hours without input change nothing.
  Clock::instance().useTimersForTesting(true);
  EXPECT_EQ(SettingsController::instance().lockAfterIdleMinutes, 0);
  // Three hours, given in microseconds.
  idleFor(3 * 3600'000'000LL);
  EXPECT_FALSE(gate->locked());

  SettingsController::instance().mutate([](SettingsController &s) { s.lockAfterIdleMinutes = 5; });
  // Four of the five minutes.
  idleFor(4 * 60'000'000LL);
  EXPECT_FALSE(gate->locked());
  // A key press starts the five minutes again.
  QTest::keyClick(content, Qt::Key_Shift);
  // Eight minutes since the setting was made but only four since the key press, so the window
  // stays open.
  idleFor(4 * 60'000'000LL);
  EXPECT_FALSE(gate->locked());
  // The last minute of the five, counted from the key press.
  idleFor(60'000'000LL);
  EXPECT_TRUE(gate->locked()) << "five minutes after the last input";
  EXPECT_TRUE(appLockActive());
  Clock::instance().useTimersForTesting(false);
  unlockWithPin();
  Clock::instance().useTimersForTesting(true);

  // With App lock off the idle time locks nothing.
  settings(false);
  // Twice the idle time, which is still set to five minutes; only App lock itself was switched
  // off.
  idleFor(10 * 60'000'000LL);
  EXPECT_FALSE(gate->locked());
}

TEST_F(LockScreenTest, ACancelledDevicePromptFallsBackToThePinOrTheUnlockButton) {
  // The device can be asked but its prompt is cancelled, and no PIN exists yet.
  auth->available = true;
  auth->answer = false;
  settings(true);
  makeGate();
  LockScreen *screen = gate->lockScreen();
  // Without a PIN the unlock mode comes back, its button usable again.
  ASSERT_TRUE(runUntil([&] { return auth->prompts == 1 && !screen->busy(); }));
  // App lock stays on here, unlike in the test without any key, because the device can still
  // unlock it.
  EXPECT_EQ(screen->mode(), LockScreen::Mode::unlock);
  EXPECT_TRUE(screen->findChild<QPushButton *>(QStringLiteral("lockUnlock"))->isEnabled());
  // The mode depends on whether a PIN is set, so a new gate is built after adding one.
  delete gate;
  gate = nullptr;

  setPin(QStringLiteral("1234"));
  makeGate();
  screen = gate->lockScreen();
  // The answer is still no, so the new screen cannot unlock by itself and falls back to the pad.
  ASSERT_TRUE(runUntil([&] { return screen->mode() == LockScreen::Mode::pin; }));
  EXPECT_TRUE(screen->findChild<QPushButton *>(QStringLiteral("lockUseBiometrics"))->isVisible());
  // Changed only once the pad is up; set earlier, the screen's own first prompt could have
  // unlocked it before the button was tried.
  auth->answer = true;
  QTest::mouseClick(screen->findChild<QPushButton *>(QStringLiteral("lockUseBiometrics")), Qt::LeftButton);
  ASSERT_TRUE(runUntil([&] { return !gate->locked(); }));
}

TEST_F(LockScreenTest, TheLockCoversDialogsAndHoldsBackNewOnes) {
  setPin(QStringLiteral("1234"));
  // App lock is still off, so this dialog opens over an unlocked gate.
  makeGate();
  auto *before = new Dialog(QStringLiteral("Before"));
  before->setObjectName(QStringLiteral("before"));
  // The task is kept and awaited at the end, when finish() has given the dialog its result.
  auto opened = before->open(gate);
  ASSERT_TRUE(runUntil([&] { return before->isVisible(); }));
  settings(true);
  // 61 seconds away, one more than needed.
  away(61'000'000);
  ASSERT_TRUE(gate->locked());
  // Dialogs are windows of their own and would stay on top of a lock screen that covers only the
  // main window.
  EXPECT_FALSE(before->isVisible());
  auto *during = new Dialog(QStringLiteral("During"));
  during->setObjectName(QStringLiteral("during"));
  auto openedDuring = during->open(gate);
  // Opened while locked, it must stay hidden, but its task goes on waiting and is not answered
  // with a cancel.
  ASSERT_TRUE(runUntil([&] { return !during->isVisible(); }));
  // Typing reaches the lock screen only.
  EXPECT_FALSE(content->isEnabled());
  // Unlocks by turning the setting off. The dialog from before and the one held back must now both
  // appear, with no second call to open.
  settings(false);
  EXPECT_TRUE(before->isVisible());
  EXPECT_TRUE(during->isVisible());
  // Both dialogs get an empty result, and running their tasks to the end leaves nothing pending
  // for the next test.
  before->finish({});
  during->finish({});
  run(std::move(opened));
  run(std::move(openedDuring));
}

// The program builds its root before it places it in the shown main window: a gate locked from
// the start must not take that window for another one and hide it.
TEST_F(LockScreenTest, ALockedStartKeepsItsOwnWindowShown) {
  setPin(QStringLiteral("1234"));
  settings(true);
  window.show();
  ASSERT_TRUE(runUntil([&] { return window.isVisible(); }));
  // A second window that really has to be covered, so the test can tell sparing the gate's own
  // window from covering none at all.
  auto *other = new Dialog(QStringLiteral("Other"));
  auto opened = other->open(&window);
  ASSERT_TRUE(runUntil([&] { return other->isVisible(); }));
  content = new QWidget;
  // Built without a parent, so at the moment it locks it cannot know which window it will belong
  // to.
  gate = new AppLockGate(content);
  ASSERT_TRUE(gate->locked());
  gate->setParent(&window);
  // Qt hides a widget when its parent changes, so it has to be shown again.
  gate->show();
  // Lets any hiding that was put off until the gate had a window take place before the checks.
  QApplication::processEvents();
  EXPECT_TRUE(window.isVisible());
  auto *screen = gate->findChild<QWidget *>(QStringLiteral("lockScreen"));
  ASSERT_NE(screen, nullptr);
  EXPECT_TRUE(screen->isVisible());
  EXPECT_FALSE(other->isVisible()) << "other windows are still covered";
  other->finish({});
  run(std::move(opened));
}

TEST_F(LockScreenTest, FiveWrongPinsMakeThePadWait) {
  setPin(QStringLiteral("1234"));
  settings(true);
  makeGate();
  LockScreen *screen = gate->lockScreen();
  ASSERT_TRUE(runUntil([&] { return screen->mode() == LockScreen::Mode::pin; }));
  QLineEdit *pin = screen->pinPad()->field()->edit();
  for (int i = 1; i <= PinAttempts::kFreeTries; ++i) {
    typeAndEnter(pin, QStringLiteral("0000"));
    // Waits for each failure to be counted before typing the next PIN; an entry made during a
    // running check might not count as a try of its own.
    ASSERT_TRUE(runUntil([&] { return PinAttempts::instance().failures() == i; })) << i;
  }
  // Five failures give the first wait of one second.
  EXPECT_EQ(screen->pinPad()->waitText(), QStringLiteral("Try again in 1 s"));
  EXPECT_FALSE(screen->pinPad()->unlockButton()->isEnabled());
  // Enter does nothing while the wait runs.
  typeAndEnter(pin, QStringLiteral("1234"));
  // Real time, so that a check wrongly started by Enter could finish and unlock before the next
  // line looks.
  QTest::qWait(50);
  EXPECT_TRUE(gate->locked());
  Clock::instance().advanceMonotonicForTesting(1'000'000);
  // Called by hand after the clock moved, so the result does not depend on when the pad looks
  // next.
  screen->pinPad()->refreshWait();
  EXPECT_TRUE(screen->pinPad()->unlockButton()->isEnabled());
  typeAndEnter(pin, QStringLiteral("1234"));
  ASSERT_TRUE(runUntil([&] { return !gate->locked(); }));
  // The right PIN also clears the count, so the next mistake starts again with five free tries.
  EXPECT_EQ(PinAttempts::instance().failures(), 0);
}

// The stored count of wrong device passwords (a restart after five): the prompt waits before it
// takes the next one.
TEST_F(LockScreenTest, TheDevicePasswordPromptWaitsAfterFiveWrongPasswords) {
  platform::Preferences::instance().setString(QString::fromLatin1(DevicePasswordAttempts::kStorageKey),
                                              QStringLiteral("{\"failures\":5}"));
  // Reading the count again starts its wait from the beginning, and five failures mean one second.
  DevicePasswordAttempts::instance().reload();
  // No password is entered in this test, so the service it names is not needed; only the wait is
  // looked at.
  DevicePasswordDialog dialog(QStringLiteral("Unlock Tallowmark"),
                              PamPasswordCheck(QStringLiteral("no_such_service"), QStringLiteral("tmowner")));
  auto *ok = dialog.findChild<QPushButton *>(QStringLiteral("devicePasswordOk"));
  EXPECT_EQ(dialog.waitText(), QStringLiteral("Try again in 1 s"));
  EXPECT_FALSE(ok->isEnabled());
  Clock::instance().advanceMonotonicForTesting(1'000'000);
  // Unlike the pad above, the dialog is not told to refresh: it must notice the end of the wait
  // while the event loop runs.
  ASSERT_TRUE(runUntil([&] { return ok->isEnabled(); }));
  EXPECT_TRUE(dialog.waitText().isEmpty());
  // SetUp reloads the PIN count but not this one, so the failures would stay in memory and make
  // later tests wait.
  platform::Preferences::instance().remove(QString::fromLatin1(DevicePasswordAttempts::kStorageKey));
  DevicePasswordAttempts::instance().reload();
}

TEST_F(LockScreenTest, MessageNotificationsHideTheTextWhileLocked) {
  std::vector<NotificationService::Shown> shown;
  NotificationService::instance().resetForTesting();
  // Collects what would be shown instead of showing it. The sink refers to a local of this test,
  // hence the reset at the end.
  NotificationService::instance().setSinkForTesting(
      [&](const NotificationService::Shown &s) { shown.push_back(s); });
  run(NotificationService::instance().init());
  setPin(QStringLiteral("1234"));
  settings(true);
  // Built with the lock on and a PIN set, so the notifications below are made while the gate is
  // locked.
  makeGate();
  run(NotificationService::instance().showMessage(QStringLiteral("the secret text"), QStringLiteral("Ann")));
  run(NotificationService::instance().showSigning(QStringLiteral("Lease for Flat 3")));
  ASSERT_EQ(shown.size(), 2u);
  // Neither what was written nor who wrote it, nor what was signed.
  EXPECT_EQ(shown[0].title, QStringLiteral("New message"));
  // The title and body are the same neutral words, so neither field gives away the sender or the
  // text.
  EXPECT_EQ(shown[0].body, QStringLiteral("New message"));
  EXPECT_EQ(shown[1].body, QStringLiteral("You signed a document"));
  // Unlocks, and the same two calls now show name, text and document title. The lock alone makes
  // the difference.
  settings(false);
  run(NotificationService::instance().showMessage(QStringLiteral("the secret text"), QStringLiteral("Ann")));
  run(NotificationService::instance().showSigning(QStringLiteral("Lease for Flat 3")));
  ASSERT_EQ(shown.size(), 4u);
  EXPECT_EQ(shown[2].title, QStringLiteral("Ann"));
  EXPECT_EQ(shown[2].body, QStringLiteral("the secret text"));
  EXPECT_EQ(shown[3].body, QStringLiteral("You signed Lease for Flat 3"));
  NotificationService::instance().resetForTesting();
}

TEST_F(LockScreenTest, NewPinDialogRefusesInOrderAndStoresTheTrimmedPin) {
  struct Case {
    const char *pin, *confirm, *error;
  };
  // Each row breaks one rule only: 123 matches its repetition but is too short, 12a4 has the right
  // length but a letter, and 1234 is fine by itself but is repeated as 1235.
  const Case refused[] = {
      {"123", "123", "PIN must be 4–6 digits"},
      {"12a4", "12a4", "PIN must be digits only"},
      {"1234", "1235", "PINs do not match"},
  };
  for (const Case &c : refused)
    EXPECT_EQ(
        NewPinDialog::refusal(QString::fromUtf8(c.pin), QString::fromUtf8(c.confirm)).value_or(QString()),
        QString::fromUtf8(c.error))
        << c.pin;

  // The lock is off, so the gate serves only as the parent for the dialog and its message bar.
  makeGate();
  auto flow = setNewPin(gate);
  NewPinDialog *dialog = nullptr;
  ASSERT_TRUE(runUntil([&] { return (dialog = topLevel<NewPinDialog>(QStringLiteral("newPinDialog"))); }));
  QTest::keyClicks(dialog->pinField()->edit(), QStringLiteral("1234567"));
  // The seventh digit is dropped while typing, so a PIN that is too long cannot be entered this
  // way.
  EXPECT_EQ(dialog->pinField()->text(), QStringLiteral("123456"));
  dialog->pinField()->setText(QStringLiteral("123"));
  dialog->confirmField()->setText(QStringLiteral("123"));
  QTest::mouseClick(dialog->findChild<QPushButton *>(QStringLiteral("newPinSave")), Qt::LeftButton);
  // The message appears under the second field even when the first one is wrong, so the focus is
  // what points to the field to change.
  EXPECT_EQ(dialog->confirmField()->error(), QStringLiteral("PIN must be 4–6 digits"));
  // The keyboard goes to the field to fix.
  EXPECT_EQ(dialog->focusWidget(), dialog->pinField()->edit());
  dialog->pinField()->setText(QStringLiteral("1234"));
  dialog->confirmField()->setText(QStringLiteral("1235"));
  // Enter in the second field does the same as the Save button.
  QTest::keyClick(dialog->confirmField()->edit(), Qt::Key_Return);
  EXPECT_EQ(dialog->confirmField()->error(), QStringLiteral("PINs do not match"));
  // Here the repetition is at fault, so the focus stays with it.
  EXPECT_EQ(dialog->focusWidget(), dialog->confirmField()->edit());
  EXPECT_FALSE(SettingsController::instance().hasPin());
  // Spaces around the digits are trimmed.
  dialog->pinField()->setText(QStringLiteral(" 2580 "));
  // The first field now holds six characters with its two spaces, and this one four without any.
  // They count as equal only if both are trimmed before they are compared.
  dialog->confirmField()->setText(QStringLiteral("2580"));
  QTest::mouseClick(dialog->findChild<QPushButton *>(QStringLiteral("newPinSave")), Qt::LeftButton);
  // True tells the caller that a new PIN was stored.
  EXPECT_TRUE(run(std::move(flow)));
  EXPECT_TRUE(SettingsController::instance().pinHash.startsWith(QStringLiteral("pbkdf2-sha256$300000$")));
  // Checking without the spaces proves that the trimmed digits were hashed, not the text as it
  // stood in the field.
  EXPECT_TRUE(run(SettingsController::instance().verifyPin(QStringLiteral("2580"))));
  ASSERT_TRUE(MessageBarHost::of(gate));
  EXPECT_EQ(MessageBarHost::of(gate)->barText(), QStringLiteral("PIN updated"));
}

TEST_F(LockScreenTest, RemovingThePinTurnsScreenLockOff) {
  setPin(QStringLiteral("1234"));
  makeGate();
  // Turned on after the gate was built, so the window is unlocked and the dialogs can appear.
  settings(true);
  auto flow = showChangePinFlow(gate);
  VerifyPinDialog *verify = nullptr;
  ASSERT_TRUE(
      runUntil([&] { return (verify = topLevel<VerifyPinDialog>(QStringLiteral("verifyPinDialog"))); }));
  // The present PIN has to be given before the choices are offered.
  typeAndEnter(verify->field()->edit(), QStringLiteral("1234"));
  Sheet *sheet = nullptr;
  ASSERT_TRUE(runUntil([&] { return (sheet = topLevel<Sheet>(QStringLiteral("pinSheet"))); }));
  // A bottom sheet: at the window's bottom edge, its rows with their key and delete icons.
  const QRect over = gate->window()->geometry();
  // Compares the centres, because the sheet's exact height depends on its content and font.
  EXPECT_GT(sheet->geometry().center().y(), over.center().y());
  EXPECT_LE(sheet->geometry().bottom(), over.bottom());
  for (const char *row : {"pinSheetChange", "pinSheetRemove"})
    EXPECT_FALSE(sheet->findChild<QPushButton *>(QString::fromLatin1(row))->icon().isNull()) << row;
  QTest::mouseClick(sheet->findChild<QPushButton *>(QStringLiteral("pinSheetRemove")), Qt::LeftButton);
  // The flow returns false even though the removal worked, so the result must not be read as an
  // error.
  EXPECT_FALSE(run(std::move(flow)));
  EXPECT_FALSE(SettingsController::instance().hasPin());
  // The device offers nothing here, so without the PIN there is no key left and the lock has to go
  // with it.
  EXPECT_FALSE(SettingsController::instance().screenLock);
  ASSERT_TRUE(MessageBarHost::of(gate));
  EXPECT_EQ(MessageBarHost::of(gate)->barText(), QStringLiteral("PIN removed. Screen lock turned off."));
}

// With device authentication available the dialog gets a third action; every action keeps its
// whole label and icon, in the kit's style as the program shows it.
TEST_F(LockScreenTest, TheVerifyDialogMakesRoomForUseBiometrics) {
  // The style changes paddings and fonts and with them the width each button needs, so the plain
  // Qt style would not show a cut-off label.
  applyKitStyle(TmPalette::light());
  setPin(QStringLiteral("1234"));
  auth->available = true;
  makeGate();
  auto asking = VerifyPinDialog::ask(gate, QStringLiteral("Confirm it's you"));
  VerifyPinDialog *verify = nullptr;
  ASSERT_TRUE(
      runUntil([&] { return (verify = topLevel<VerifyPinDialog>(QStringLiteral("verifyPinDialog"))); }));
  auto *biometrics = verify->findChild<QPushButton *>(QStringLiteral("verifyPinBiometrics"));
  // The button appears only when the availability question has been answered, after the dialog
  // itself is shown.
  ASSERT_TRUE(runUntil([&] { return biometrics->isVisible(); }));
  // Lets the layout settle with the third button in it before widths are measured.
  QApplication::processEvents();
  EXPECT_FALSE(biometrics->icon().isNull());
  for (const char *name : {"verifyPinBiometrics", "verifyPinCancel", "verifyPinContinue"}) {
    auto *b = verify->findChild<QPushButton *>(QString::fromLatin1(name));
    // A button narrower than its size hint would cut off its label or icon.
    EXPECT_GE(b->width(), b->sizeHint().width()) << name;
    // The right edge, in the dialog's coordinates, must not lie outside the dialog.
    EXPECT_LE(b->mapTo(verify, QPoint(b->width(), 0)).x(), verify->width()) << name;
  }
  QTest::mouseClick(verify->findChild<QPushButton *>(QStringLiteral("verifyPinCancel")), Qt::LeftButton);
  // Cancel gives a definite no inside the optional, which is not the same as an empty result.
  EXPECT_EQ(run(std::move(asking)), std::optional<bool>(false));
  // The style sheet belongs to the application and would change the sizes in later tests.
  qApp->setStyleSheet(QString());
}

TEST_F(LockScreenTest, ThePinDialogOfAConfirmationCancelsToNo) {
  setPin(QStringLiteral("1234"));
  // Without this setting the action would be allowed without a question. The device is
  // unavailable, so the PIN dialog comes first.
  SettingsController::instance().mutate([](SettingsController &s) { s.biometricPerAction = true; });
  makeGate();
  auto confirming = confirmActionAuth(gate, QStringLiteral("Confirm sign-in to example.org"));
  VerifyPinDialog *verify = nullptr;
  ASSERT_TRUE(
      runUntil([&] { return (verify = topLevel<VerifyPinDialog>(QStringLiteral("verifyPinDialog"))); }));
  EXPECT_EQ(verify->findChild<QLabel *>(QStringLiteral("verifyPinReason"))->text(),
            QStringLiteral("Confirm sign-in to example.org"));
  // A wrong PIN must neither confirm nor refuse: the dialog stays open with an error, and only
  // Cancel ends it.
  typeAndEnter(verify->field()->edit(), QStringLiteral("4321"));
  ASSERT_TRUE(runUntil([&] { return verify->field()->error() == QStringLiteral("Incorrect PIN"); }));
  QTest::mouseClick(verify->findChild<QPushButton *>(QStringLiteral("verifyPinCancel")), Qt::LeftButton);
  EXPECT_FALSE(run(std::move(confirming)));
}

// Pictures of the lock screen in each mode and palette, to look at (not run by default):
//   TM_SHOTS=/tmp/shots build/bin/lock_screen_test --gtest_also_run_disabled_tests
//     --gtest_filter='*DISABLED_Screens*'
TEST_F(LockScreenTest, DISABLED_Screens) {
  const QString dir = qEnvironmentVariable("TM_SHOTS", QDir::tempPath());
  struct Case {
    const char *name;
    bool deviceAuth;
    bool pin;
    LockScreen::Mode mode;
  };
  // In the unlock row the device is available without a PIN; the two PIN rows differ only in
  // whether the biometric button shows. A row with neither is left out, because App lock would
  // turn itself off.
  const Case cases[] = {{"unlock", true, false, LockScreen::Mode::unlock},
                        {"pin", false, true, LockScreen::Mode::pin},
                        {"pin-and-device", true, true, LockScreen::Mode::pin}};
  for (Brightness b : {Brightness::light, Brightness::dark}) {
    applyKitStyle(TmPalette::of(b));
    const QString palette = b == Brightness::light ? QStringLiteral("light") : QStringLiteral("dark");
    for (const Case &c : cases) {
      auth->available = c.deviceAuth;
      auth->answer = false;
      // The PIN is left over from the previous row or palette, so the row without one has to clear
      // it.
      if (c.pin)
        setPin(QStringLiteral("1234"));
      else
        SettingsController::instance().clearPin();
      settings(true);
      makeGate();
      LockScreen *screen = gate->lockScreen();
      // The device prompt comes by itself and is cancelled. Waiting until the screen is no longer
      // busy keeps a half-finished state out of the picture.
      ASSERT_TRUE(runUntil([&] { return screen->mode() == c.mode && !screen->busy(); })) << c.name;
      QTest::qWait(50);
      const QString name = QStringLiteral("lock-%1-%2.png")
                               .arg(QLatin1String(c.name), b == Brightness::light ? QStringLiteral("light")
                                                                                  : QStringLiteral("dark"));
      EXPECT_TRUE(window.grab().save(dir + QLatin1Char('/') + name));
      // The next row needs a gate that reads the new PIN and device state from the start.
      delete gate;
      gate = nullptr;
    }
    // The PIN dialog with its biometric action, then the sheet of the PIN's choices.
    setPin(QStringLiteral("1234"));
    // With the lock on, the new gate would start locked and hold back the dialogs to be pictured.
    settings(false);
    auth->available = true;
    makeGate();
    auto flow = showChangePinFlow(gate);
    VerifyPinDialog *verify = nullptr;
    ASSERT_TRUE(
        runUntil([&] { return (verify = topLevel<VerifyPinDialog>(QStringLiteral("verifyPinDialog"))); }));
    // The biometric action arrives after the dialog, so the picture waits for it.
    ASSERT_TRUE(runUntil([&] { return verify->canUseBiometrics(); }));
    QTest::qWait(50);
    EXPECT_TRUE(verify->grab().save(dir + QStringLiteral("/lock-verify-%1.png").arg(palette)));
    typeAndEnter(verify->field()->edit(), QStringLiteral("1234"));
    Sheet *sheet = nullptr;
    ASSERT_TRUE(runUntil([&] { return (sheet = topLevel<Sheet>(QStringLiteral("pinSheet"))); }));
    QTest::qWait(50);
    EXPECT_TRUE(sheet->grab().save(dir + QStringLiteral("/lock-pin-sheet-%1.png").arg(palette)));
    // Closes the sheet without a choice, so the flow ends and the PIN stays as it was.
    sheet->finish({});
    run(std::move(flow));
    delete gate;
    gate = nullptr;
  }
  // The dark palette was applied last, so the light one and an empty style sheet are put back for
  // whatever runs next.
  TmColors::setActive(TmPalette::light());
  qApp->setStyleSheet(QString());
}
