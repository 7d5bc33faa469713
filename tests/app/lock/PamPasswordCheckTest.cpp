// The login-password check through a private PAM stack (pam_wrapper and pam_matrix, with a test
// password file): never the machine's own accounts.
#include "lock/PamPasswordCheck.h"
#include "lock/DevicePasswordAttempts.h"
#include "lock/PinAttempts.h"

#include "platform/Clock.h"
#include "platform/ClockTestSupport.h"
#include "platform/Preferences.h"

#include "BuildPaths.h"

#include <QFile>

#include <gtest/gtest.h>

using namespace tallowmark;
using tallowmark::testing::run;

namespace {
const QString kService = QStringLiteral("tallowmark_test");
const QString kUser = QStringLiteral("tmowner");
const QString kRight = QStringLiteral("right horse battery");
const QString kWrong = QStringLiteral("wrong horse battery");

std::optional<QString> stored(const char *key) {
  return platform::Preferences::instance().getString(QString::fromLatin1(key));
}
} // namespace

TEST(PamPasswordCheck, RightPasswordPassesWrongFailsUnknownServiceIsNotAvailable) {
  ASSERT_EQ(qgetenv("PAM_WRAPPER"), QByteArray("1")) << "runs only under pam_wrapper";
  const PamPasswordCheck check(kService, kUser);
  EXPECT_TRUE(run(check.isUsable()));
  EXPECT_TRUE(run(check.check(kRight)));
  EXPECT_FALSE(run(check.check(kWrong)));
  EXPECT_FALSE(run(check.check(QString())));

  const PamPasswordCheck unknownUser(kService, QStringLiteral("nobody-here"));
  EXPECT_FALSE(run(unknownUser.isUsable()));
  EXPECT_FALSE(run(unknownUser.check(kRight)));

  const PamPasswordCheck noService(QStringLiteral("no_such_service"), kUser);
  EXPECT_FALSE(run(noService.isUsable()));
  EXPECT_FALSE(run(noService.check(kRight)));
}

// The stack itself limits nothing: the wait is the program's own, on the steady clock, and a
// restart (the count read again) neither forgets the count nor skips the wait.
TEST(DevicePasswordAttempts, WrongPasswordsWaitAcrossARestartWithACountOfTheirOwn) {
  ASSERT_EQ(qgetenv("PAM_WRAPPER"), QByteArray("1")) << "runs only under pam_wrapper";
  tallowmark::testing::clearPrefs();
  // The wrong-PIN count as stored today, which the device password must leave alone.
  QFile fixture(testpaths::path(TM_TEST_DATA "/lock/pin-attempts-v1.json"));
  ASSERT_TRUE(fixture.open(QIODevice::ReadOnly));
  const QString pinCount = QString::fromUtf8(fixture.readAll());
  platform::Preferences::instance().setString(QString::fromLatin1(PinAttempts::kStorageKey), pinCount);
  PinAttempts::instance().reload();
  ASSERT_EQ(PinAttempts::instance().failures(), 6);

  Clock::instance().advanceMonotonicForTesting(0);
  DevicePasswordAttempts &attempts = DevicePasswordAttempts::instance();
  attempts.reload();
  const PamPasswordCheck check(kService, kUser);
  for (int i = 0; i < AttemptBackoff::kFreeTries; ++i) {
    EXPECT_EQ(attempts.waitRemainingMs(), 0) << i;
    EXPECT_EQ(run(attempts.tryPassword(check, kWrong)), TryResult::wrong) << i;
  }
  EXPECT_EQ(attempts.waitRemainingMs(), 1000);
  // While the wait runs not even the right password is asked, and the try is not counted.
  EXPECT_EQ(run(attempts.tryPassword(check, kRight)), TryResult::waiting);
  EXPECT_EQ(attempts.failures(), 5);

  attempts.reload();
  EXPECT_EQ(attempts.failures(), 5);
  EXPECT_EQ(attempts.waitRemainingMs(), 1000);
  Clock::instance().advanceMonotonicForTesting(1'000'000);
  EXPECT_EQ(run(attempts.tryPassword(check, kWrong)), TryResult::wrong);
  EXPECT_EQ(attempts.waitRemainingMs(), 2000);
  EXPECT_EQ(stored(DevicePasswordAttempts::kStorageKey), QStringLiteral("{\"failures\":6}"));

  attempts.reload();
  EXPECT_EQ(attempts.waitRemainingMs(), 2000);
  Clock::instance().advanceMonotonicForTesting(2'000'000);
  EXPECT_EQ(run(attempts.tryPassword(check, kRight)), TryResult::accepted);
  EXPECT_EQ(attempts.failures(), 0);
  EXPECT_FALSE(stored(DevicePasswordAttempts::kStorageKey));

  EXPECT_EQ(stored(PinAttempts::kStorageKey), pinCount);
  EXPECT_EQ(PinAttempts::instance().failures(), 6);
  Clock::instance().clearMonotonicForTesting();
}
