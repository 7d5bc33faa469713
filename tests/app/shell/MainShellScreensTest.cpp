// Pictures of the main window for looking at (not run by default):
//   TM_SHOTS=/tmp/shots build/bin/main_shell_test --gtest_also_run_disabled_tests
//     --gtest_filter='*DISABLED_Screens*'
#include "MainShellTestSupport.h"

#include "ui/Theme.h"

#include <QDir>

using namespace shelltest;
using namespace tallowmark;

namespace {

class MainShellScreens : public ShellFixture {
protected:
  void shoot(const QString &name) {
    runFor(300); // the theme fade
    const QString dir = qEnvironmentVariable("TM_SHOTS", QDir::tempPath());
    QDir().mkpath(dir);
    EXPECT_TRUE(frame->grab().save(dir + QLatin1Char('/') + name + QStringLiteral(".png")));
  }
};

TEST_F(MainShellScreens, DISABLED_Screens) {
  const IdentityRecord me = addIdentity(QStringLiteral("Ada"));
  open(1200, 820);
  shell->go(Section::message);
  shoot(QStringLiteral("wide-empty-light"));
  const char *names[] = {"Alice", "Bob Marley", "Sal", "Zoë"};
  for (int i = 0; i < 4; ++i) {
    const QString vlad = QStringLiteral("%1a0b1c2d3e4f").arg(i);
    addContact(me.id, vlad, QString::fromUtf8(names[i]));
    addMessage(
        me.id, vlad,
        QStringLiteral("Hello from %1, see you at the station tomorrow morning at nine?").arg(names[i]),
        i % 2 == 0, 600 * (i + 1));
  }
  const AuthEvent e{std::nullopt, QStringLiteral("example.org"), Clock::instance().nowPrecise(),
                    AuthStatus::approved, QStringLiteral("Pasted · challenge 01234567…89abcdef")};
  run(ActivityStore::instance().addAuth(e));
  runFor(1);
  shell->openConversation(shell->conversations().first());
  shoot(QStringLiteral("wide-light"));
  frame->rebuild(ThemeMode::dark);
  shoot(QStringLiteral("wide-dark"));
  shell->go(Section::auth);
  shoot(QStringLiteral("wide-signin-dark"));
  frame->rebuild(ThemeMode::light);
  frame->resize(600, 820);
  shell->go(Section::message);
  shoot(QStringLiteral("narrow-light"));
  frame->rebuild(ThemeMode::dark);
  shoot(QStringLiteral("narrow-dark"));
  shell->openDrawer();
  shoot(QStringLiteral("narrow-drawer-dark"));
}

} // namespace
