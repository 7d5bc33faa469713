// The login-password check through a private PAM stack (pam_wrapper and pam_matrix, with a test
// password file): never the machine's own accounts.
#include "lock/PamPasswordCheck.h"

#include "platform/ClockTestSupport.h"

#include <gtest/gtest.h>

using namespace tallowmark;
using tallowmark::testing::run;

namespace {
const QString kService = QStringLiteral("tallowmark_test");
const QString kUser = QStringLiteral("tmowner");
} // namespace

TEST(PamPasswordCheck, RightPasswordPassesWrongFailsUnknownServiceIsNotAvailable) {
  ASSERT_EQ(qgetenv("PAM_WRAPPER"), QByteArray("1")) << "runs only under pam_wrapper";
  const PamPasswordCheck check(kService, kUser);
  EXPECT_TRUE(run(check.isUsable()));
  EXPECT_TRUE(run(check.check(QStringLiteral("right horse battery"))));
  EXPECT_FALSE(run(check.check(QStringLiteral("wrong horse battery"))));
  EXPECT_FALSE(run(check.check(QString())));

  const PamPasswordCheck unknownUser(kService, QStringLiteral("nobody-here"));
  EXPECT_FALSE(run(unknownUser.isUsable()));
  EXPECT_FALSE(run(unknownUser.check(QStringLiteral("right horse battery"))));

  const PamPasswordCheck noService(QStringLiteral("no_such_service"), kUser);
  EXPECT_FALSE(run(noService.isUsable()));
  EXPECT_FALSE(run(noService.check(QStringLiteral("right horse battery"))));
}
