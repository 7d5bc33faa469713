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
  frame->restyle(ThemeMode::dark);
  shoot(QStringLiteral("wide-dark"));
  shell->go(Section::auth);
  shoot(QStringLiteral("wide-signin-dark"));
  frame->restyle(ThemeMode::light);
  frame->resize(600, 820);
  shell->go(Section::message);
  shoot(QStringLiteral("narrow-light"));
  frame->restyle(ThemeMode::dark);
  shoot(QStringLiteral("narrow-dark"));
  shell->openDrawer();
  shoot(QStringLiteral("narrow-drawer-dark"));
  shell->closeDrawer();

  // Every section in both layouts and both palettes, then the pending-request banners.
  const char *sectionNames[] = {"home", "messages", "signin", "signdocs", "passwords", "peers", "settings"};
  for (const ThemeMode mode : {ThemeMode::light, ThemeMode::dark}) {
    frame->restyle(mode);
    const QString theme = mode == ThemeMode::light ? QStringLiteral("light") : QStringLiteral("dark");
    for (const int width : {1200, 600}) {
      frame->resize(width, 820);
      const QString layout = width > 900 ? QStringLiteral("wide") : QStringLiteral("narrow");
      for (Section section : allSections()) {
        shell->go(section);
        shoot(QStringLiteral("all-%1-%2-%3")
                  .arg(layout, theme, QLatin1String(sectionNames[static_cast<int>(section)])));
      }
    }
    frame->resize(1200, 820);
    const auto signIn = LoginRequest::tryParse(QStringLiteral(
        R"({"v":1,"sid":"s1","nonce":"n1","cb":"https://example.org/cb","rp":"Example Bank"})"));
    shell->setPending(*signIn, QStringLiteral("Pasted"));
    shoot(QStringLiteral("banner-signin-") + theme);
    const auto signing = LoginRequest::tryParse(QStringLiteral(
        R"({"v":1,"sid":"s2","nonce":"n2","cb":"https://example.org/cb","rp":"Example Bank","t":"sign",)"
        R"("docId":"d1","docTitle":"Lease agreement"})"));
    ASSERT_TRUE(signing);
    shell->setPending(*signing, QStringLiteral("Pasted"));
    shoot(QStringLiteral("banner-sign-") + theme);
  }
}

} // namespace
