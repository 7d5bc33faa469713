// The wrong-PIN back-off and the owner confirmation, against a scripted device authentication.
#include "BuildPaths.h"
#include "lock/AppLock.h"
#include "lock/ConfirmActionAuth.h"
#include "lock/DeviceAuth.h"
#include "lock/PinAttempts.h"
#include "settings/SettingsController.h"

#include "platform/Clock.h"
#include "platform/ClockTestSupport.h"
#include "platform/Preferences.h"

#include <QFile>
#include <QObject>
#include <QTimer>

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>

using namespace tallowmark;
using tallowmark::testing::run;

namespace {

// Answers as scripted; counts the prompts and the prompts running at the time of asking.
class ScriptedDeviceAuth : public DeviceAuth {
public:
  bool supported = false;
  bool biometrics = false;
  bool answer = false;
  // Makes both the support question and the prompt throw, so with this set a caller normally fails
  // before the prompt count goes up.
  bool throws = false;
  int prompts = 0;
  // Taken inside authenticate(), because the count has dropped back by the time the caller can
  // look.
  int promptsRunningWhenAsked = 0;
  QString lastReason;
  // Runs in the middle of a prompt, for example to destroy the screen that asked.
  std::function<void()> whilePrompting;

  // The throw happens inside a coroutine, so it reaches the caller when the task is awaited, not
  // when this is called.
  QCoro::Task<bool> isDeviceSupported() override {
    if (throws)
      throw std::runtime_error("no device");
    co_return supported;
  }
  QCoro::Task<bool> canCheckBiometrics() override { co_return biometrics; }
  // Counts and records before it may throw, so a prompt that fails still shows up in prompts.
  QCoro::Task<bool> authenticate(QObject *, QString reason, bool) override {
    ++prompts;
    lastReason = reason;
    promptsRunningWhenAsked = activePrompts();
    if (whilePrompting)
      whilePrompting();
    if (throws)
      throw std::runtime_error("prompt failed");
    co_return answer;
  }
};

// Both ways of confirming, the device and the PIN dialog, are replaced by scripted ones that count
// how often they were asked. No window is needed.
class LockServiceTest : public ::testing::Test {
protected:
  void SetUp() override {
    // The stored preferences go first, so that the settings and the PIN count reloaded after them
    // start from an empty store.
    tallowmark::testing::clearPrefs();
    SettingsController::instance().resetForTesting();
    PinAttempts::instance().reload();
    auth = std::make_shared<ScriptedDeviceAuth>();
    setDeviceAuth(auth);
    setPinPrompt([this](QObject *, QString reason) -> QCoro::Task<bool> {
      ++pinPrompts;
      pinReason = reason;
      co_return pinAnswer;
    });
  }
  // The PIN prompt captures this fixture and the clock is shared by the process, so both are
  // released before the next test.
  void TearDown() override {
    setDeviceAuth(nullptr);
    setPinPrompt({});
    Clock::instance().clearMonotonicForTesting();
    Clock::instance().clearNowForTesting();
  }

  // The hash only has to be non-empty for a PIN to count as set. It is not checked against an
  // entry, since the PIN prompt is scripted.
  static void setSettings(bool perAction, bool pin) {
    SettingsController::instance().mutate([&](SettingsController &s) {
      s.biometricPerAction = perAction;
      s.pinHash = pin ? QStringLiteral("pbkdf2-sha256$1$00") : QString();
    });
  }

  std::shared_ptr<ScriptedDeviceAuth> auth;
  int pinPrompts = 0;
  bool pinAnswer = false;
  QString pinReason;
};

} // namespace

TEST(PinAttemptsWait, GrowsAfterFiveWrongPinsUpToAMinute) {
  // The wait doubles from the fifth failure: 5 gives 1 s, 6 gives 2 s, 10 gives 32 s. The eleventh
  // would give 64 s and is capped at 60; 40 shows that the cap holds far beyond that.
  const std::pair<int, int> cases[] = {{0, 0}, {4, 0}, {5, 1}, {6, 2}, {7, 4}, {10, 32}, {11, 60}, {40, 60}};
  for (const auto &[failures, seconds] : cases)
    EXPECT_EQ(PinAttempts::waitSecondsAfter(failures), seconds) << failures;
}

TEST_F(LockServiceTest, WrongPinsWaitOnTheSteadyClockAndTheCountSurvivesARestart) {
  run(SettingsController::instance().setPin(QStringLiteral("2468")));
  PinAttempts &attempts = PinAttempts::instance();
  // From here the steady clock moves only when the test advances it, so the remaining waits can be
  // compared exactly.
  Clock::instance().advanceMonotonicForTesting(0);
  for (int i = 0; i < PinAttempts::kFreeTries; ++i) {
    // No wait before any of the five free tries; the first one starts after the fifth failure.
    EXPECT_EQ(attempts.waitRemainingMs(), 0) << i;
    EXPECT_EQ(run(attempts.tryPin(QStringLiteral("1111"))), PinTry::wrong);
  }
  EXPECT_EQ(attempts.failures(), 5);
  EXPECT_EQ(attempts.waitRemainingMs(), 1000);
  // Even the right PIN is not checked while the wait runs, and the try is not counted.
  EXPECT_EQ(run(attempts.tryPin(QStringLiteral("2468"))), PinTry::waiting);
  EXPECT_EQ(attempts.failures(), 5);

  // A wall-clock jump (a clock change, a zone change) does not shorten the wait.
  Clock::instance().setNowForTesting(QDateTime::currentDateTime().addDays(2));
  EXPECT_EQ(attempts.waitRemainingMs(), 1000);

  // The clock takes microseconds while the wait is reported in milliseconds: 1,000,000 is exactly
  // the 1000 ms left.
  Clock::instance().advanceMonotonicForTesting(1'000'000);
  // The sixth failure, so the next wait is 2 s.
  EXPECT_EQ(run(attempts.tryPin(QStringLiteral("1111"))), PinTry::wrong);
  EXPECT_EQ(attempts.waitRemainingMs(), 2000);

  // The count is stored as it always was, and a restart keeps it and waits again from the start.
  QFile fixture(testpaths::path(TM_TEST_DATA "/lock/pin-attempts-v1.json"));
  ASSERT_TRUE(fixture.open(QIODevice::ReadOnly));
  EXPECT_EQ(platform::Preferences::instance().getString(QString::fromLatin1(PinAttempts::kStorageKey)),
            QString::fromUtf8(fixture.readAll()));
  // Forgets what is in memory and reads the stored count again, as a new process would.
  attempts.reload();
  EXPECT_EQ(attempts.failures(), 6);
  EXPECT_EQ(attempts.waitRemainingMs(), 2000);
  Clock::instance().advanceMonotonicForTesting(2'000'000);
  EXPECT_EQ(run(attempts.tryPin(QStringLiteral("2468"))), PinTry::accepted);
  EXPECT_EQ(attempts.failures(), 0);
  // Success removes the stored entry altogether instead of writing a zero.
  EXPECT_FALSE(platform::Preferences::instance().getString(QString::fromLatin1(PinAttempts::kStorageKey)));
}

TEST_F(LockServiceTest, ANewPinStartsWithACleanCount) {
  run(SettingsController::instance().setPin(QStringLiteral("2468")));
  EXPECT_EQ(run(PinAttempts::instance().tryPin(QStringLiteral("1111"))), PinTry::wrong);
  EXPECT_EQ(PinAttempts::instance().failures(), 1);
  // Removing the PIN resets the count as well, so failures against an old PIN do not delay the
  // next one.
  SettingsController::instance().clearPin();
  EXPECT_EQ(PinAttempts::instance().failures(), 0);
}

TEST_F(LockServiceTest, ConfirmationFollowsTheSettingTheDeviceAndThePin) {
  struct Case {
    const char *name;
    bool perAction, pin, supported, deviceAnswer, deviceThrows, pinAnswer;
    bool expected;
    int devicePrompts, pinPrompts;
  };
  // With the setting off or with nothing to ask, the action is allowed without a prompt. Otherwise
  // the device is asked first, and the PIN is the fallback when the device is missing, cancelled
  // or failing. In the last row the support question already throws, so the device prompt count
  // stays 0.
  const Case cases[] = {
      {"setting off", false, true, true, false, false, true, true, 0, 0},
      {"nothing available", true, false, false, false, false, false, true, 0, 0},
      {"device confirms", true, true, true, true, false, false, true, 1, 0},
      {"device cancelled, no PIN", true, false, true, false, false, false, false, 1, 0},
      {"device cancelled, PIN confirmed", true, true, true, false, false, true, true, 1, 1},
      {"device cancelled, PIN cancelled", true, true, true, false, false, false, false, 1, 1},
      {"no device, PIN confirmed", true, true, false, false, false, true, true, 0, 1},
      {"device errors, PIN confirmed", true, true, true, false, true, true, true, 0, 1},
  };
  for (const Case &c : cases) {
    setSettings(c.perAction, c.pin);
    auth->supported = c.supported;
    auth->answer = c.deviceAnswer;
    auth->throws = c.deviceThrows;
    // Both counters restart for each row, since the fixture is shared by the whole table.
    auth->prompts = 0;
    pinPrompts = 0;
    pinAnswer = c.pinAnswer;
    QObject context;
    EXPECT_EQ(run(confirmActionAuth(&context, QStringLiteral("Confirm sign-in to example.org"))), c.expected)
        << c.name;
    EXPECT_EQ(auth->prompts, c.devicePrompts) << c.name;
    EXPECT_EQ(pinPrompts, c.pinPrompts) << c.name;
    // pinReason keeps its value from an earlier row, so it means something only when this row
    // asked for the PIN.
    if (c.pinPrompts) {
      EXPECT_EQ(pinReason, QStringLiteral("Confirm sign-in to example.org")) << c.name;
    }
  }
}

TEST_F(LockServiceTest, APromptCountsAsRunningAndAGoneContextRefuses) {
  setSettings(true, true);
  auth->supported = true;
  auth->answer = false;
  auto context = std::make_unique<QObject>();
  // Destroys the context while the device prompt is open. A PIN is set and the device says no, so
  // only the missing context keeps the PIN dialog away.
  auth->whilePrompting = [&] { context.reset(); };
  EXPECT_EQ(activePrompts(), 0);
  EXPECT_FALSE(run(confirmActionAuth(context.get(), QStringLiteral("Pair Firefox"))));
  // One prompt was running while the device was asked, and none before or after, so the count is
  // given back even when the context is gone.
  EXPECT_EQ(auth->promptsRunningWhenAsked, 1);
  EXPECT_EQ(activePrompts(), 0);
  EXPECT_EQ(auth->lastReason, QStringLiteral("Pair Firefox"));
  // The PIN dialog is not shown for a screen that went away.
  EXPECT_EQ(pinPrompts, 0);
}

TEST_F(LockServiceTest, AvailabilityAsksBothQuestionsAndAnErrorIsNotAvailable) {
  auth->supported = false;
  auth->biometrics = true;
  // Either answer is enough: biometrics alone make device authentication available although the
  // support question said no.
  EXPECT_TRUE(run(isDeviceAuthAvailable()));
  auth->biometrics = false;
  EXPECT_FALSE(run(isDeviceAuthAvailable()));
  auth->supported = true;
  // supported is true here, so the false result can come only from the error.
  auth->throws = true;
  EXPECT_FALSE(run(isDeviceAuthAvailable()));
}
