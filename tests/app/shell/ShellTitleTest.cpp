/*
 * Checks the text of the window title and when it is sent to the window channel. A host-side
 * handler in the same process collects each title into a list, so the order of the sends is tested
 * along with their text. The title names the active identity by nickname, then by the short form
 * of its VLAD, and is the bare application name when there is neither or the app is locked. The
 * identity controller is a singleton, so each test that uses it gives it a temporary folder before
 * loading and resets it at the end.
 */
#include "identity/IdentityController.h"
#include "lock/AppLock.h"
#include "messaging/MessagingStore.h"
#include "shell/WindowTitle.h"

#include "platform/MethodChannel.h"

#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>

using namespace tallowmark;

namespace {

TEST(ShellTitle, RuleTable) {
  struct Case {
    const char *account;
    const char *title;
  };
  const Case cases[] = {
      {"", "Tallowmark"}, {"Alice", "Tallowmark - Alice"}, {"ab12…9f", "Tallowmark - ab12…9f"}};
  // Both sides are decoded as UTF-8 because the shortened id holds an ellipsis of several bytes.
  for (const Case &c : cases)
    EXPECT_EQ(desktopWindowTitle(QString::fromUtf8(c.account)), QString::fromUtf8(c.title));
}

TEST(ShellTitle, FollowsTheActiveIdentityOverTheWindowChannel) {
  QTemporaryDir dir;
  IdentityController &ids = IdentityController::instance();
  ids.resetForTesting();
  ids.setAppDataDirForTesting(dir.path());
  QCoro::waitFor(ids.load());

  QStringList sent;
  platform::MethodChannel host(QStringLiteral("tallowmark/window"), platform::ChannelSide::Host);
  host.setMethodCallHandler([&](const QString &method, const QVariant &args) -> QCoro::Task<QVariant> {
    if (method == QLatin1String("setTitle"))
      sent << args.toString();
    // Each call gets an empty reply, so the sender's await can finish.
    co_return QVariant();
  });

  EXPECT_EQ(activeAccountName(), "");
  QCoro::waitFor(updateDesktopWindowTitle());
  const IdentityRecord alice =
      QCoro::waitFor(ids.addIdentity(QStringLiteral("  Alice  "), QStringLiteral("personal")));
  QCoro::waitFor(updateDesktopWindowTitle());
  const QString vlad = QStringLiteral("0123456789abcdef0123456789abcdef");
  IdentityChanges blank;
  // A nickname of spaces counts as none, just as the spaces around Alice are trimmed, so the short
  // VLAD takes its place.
  blank.nickname = QStringLiteral("   ");
  blank.vladHex = vlad;
  QCoro::waitFor(ids.updateIdentity(alice.id, blank));
  QCoro::waitFor(updateDesktopWindowTitle());
  IdentityChanges nothing;
  // Set but empty, which clears the VLAD. The nickname is not set here and stays blank, so nothing
  // is left to name.
  nothing.vladHex = QString();
  QCoro::waitFor(ids.updateIdentity(alice.id, nothing));
  QCoro::waitFor(updateDesktopWindowTitle());
  EXPECT_EQ(sent,
            QStringList({"Tallowmark", "Tallowmark - Alice", "Tallowmark - " + shortId(vlad), "Tallowmark"}));

  // Without a host handler the call fails quietly.
  host.setMethodCallHandler(nullptr);
  QCoro::waitFor(updateDesktopWindowTitle());
  ids.resetForTesting();
}

// The title is sent again when the lock engages and when it goes: while locked it names nobody.
TEST(ShellTitle, NamesNobodyWhileLocked) {
  QTemporaryDir dir;
  IdentityController &ids = IdentityController::instance();
  ids.resetForTesting();
  ids.setAppDataDirForTesting(dir.path());
  QCoro::waitFor(ids.load());
  QCoro::waitFor(ids.addIdentity(QStringLiteral("Lena"), QStringLiteral("personal")));

  QStringList sent;
  platform::MethodChannel host(QStringLiteral("tallowmark/window"), platform::ChannelSide::Host);
  host.setMethodCallHandler([&](const QString &method, const QVariant &args) -> QCoro::Task<QVariant> {
    if (method == QLatin1String("setTitle"))
      sent << args.toString();
    co_return QVariant();
  });
  // Following sends nothing by itself: the list below holds just the two titles caused by locking
  // and unlocking.
  followIdentityAndLockInTitle();
  AppLockState::instance().set(true);
  // The text is worked out at once, while the send needs the event loop, hence the wait below.
  EXPECT_EQ(currentDesktopWindowTitle(), "Tallowmark");
  AppLockState::instance().set(false);
  EXPECT_EQ(currentDesktopWindowTitle(), "Tallowmark - Lena");
  // Waits for two or more, so an extra title also ends the wait and then fails the exact
  // comparison.
  ASSERT_TRUE(QTest::qWaitFor([&] { return sent.size() >= 2; }, 5000));
  EXPECT_EQ(sent, QStringList({"Tallowmark", "Tallowmark - Lena"}));
  host.setMethodCallHandler(nullptr);
  ids.resetForTesting();
}

} // namespace
