// Pictures of the main window for looking at (not run by default):
//   TM_SHOTS=/tmp/shots build/bin/main_shell_test --gtest_also_run_disabled_tests
//     --gtest_filter='*DISABLED_Screens*'
#include "MainShellTestSupport.h"

#include "settings/ui/SettingsDetail.h"
#include "settings/ui/SettingsSection.h"
#include "ui/Theme.h"

#include <QAbstractButton>
#include <QDir>
#include <QPointer>
#include <QRegularExpression>
#include <QTimer>

using namespace shelltest;
using namespace tallowmark;

namespace {

// Pictures every dialog as it shows, then closes it unanswered.
class DialogCamera : public QObject {
public:
  // Ends each file name, so the same dialog taken in different looks does not overwrite its
  // earlier picture.
  QString suffix;
  // A filter on the application object sees the events of every object in it, so dialogs need not
  // be known beforehand. Qt drops the filter when the camera is destroyed, which limits it to the
  // block that declares it.
  explicit DialogCamera(QString dir) : m_dir(std::move(dir)) { qApp->installEventFilter(this); }
  bool eventFilter(QObject *o, QEvent *e) override {
    auto *dialog = qobject_cast<Dialog *>(o);
    if (dialog && e->type() == QEvent::Show) {
      // The dialog may be closed and deleted before the timer fires. The lambda also uses the
      // camera itself, so the camera has to outlive the 250 wait; the 400 pause after each click
      // sees to that.
      QPointer<Dialog> d(dialog);
      QTimer::singleShot(250, dialog, [this, d] {
        if (!d)
          return;
        QString name = d->titleText().isEmpty() ? d->objectName() : d->titleText();
        // Runs of other characters become one dash, which keeps the title usable as a file name:
        // "Add contact" in the dark look gives dialog-Add-contact-dark.png.
        name.replace(QRegularExpression(QStringLiteral("[^A-Za-z0-9]+")), QStringLiteral("-"));
        d->grab().save(m_dir + QStringLiteral("/dialog-") + name + QLatin1Char('-') + suffix +
                       QStringLiteral(".png"));
        // Ends the dialog with an empty result. Left open, it would stay over the window during
        // the pictures that follow.
        d->finish({});
      });
    }
    // The event is only watched, never consumed, so the dialog shows as usual.
    return false;
  }

private:
  QString m_dir;
};

class MainShellScreens : public ShellFixture {
protected:
  // Saves the frame under the given name, creating the folder if needed and falling back to the
  // temporary folder when TM_SHOTS is unset. A failed save is reported but does not end the run.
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
  // Taken before any contact or message exists, to show the empty state.
  shoot(QStringLiteral("wide-empty-light"));
  const char *names[] = {"Alice", "Bob Marley", "Sal", "Zoë"};
  for (int i = 0; i < 4; ++i) {
    // The index makes the ids distinct: 2 gives "2a0b1c2d3e4f".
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

  // Every section (and every settings page) in both layouts and every palette, then the
  // pending-request banners.
  const char *sectionNames[] = {"home", "messages", "signin", "signdocs", "passwords", "peers", "settings"};
  // Two modes times two contrasts. The name becomes part of each file name, so it has to differ
  // between rows.
  const struct {
    ThemeMode mode;
    ContrastMode contrast;
    const char *name;
  } looks[] = {{ThemeMode::light, ContrastMode::standard, "light"},
               {ThemeMode::dark, ContrastMode::standard, "dark"},
               {ThemeMode::light, ContrastMode::high, "light-high"},
               {ThemeMode::dark, ContrastMode::high, "dark-high"}};
  for (const auto &look : looks) {
    frame->restyle(look.mode, look.contrast);
    const QString theme = QLatin1String(look.name);
    for (const int width : {1200, 600}) {
      frame->resize(width, 820);
      // This only labels the file, so the limit has to agree with the widths listed above: 1200 is
      // wide, 600 is narrow.
      const QString layout = width > 900 ? QStringLiteral("wide") : QStringLiteral("narrow");
      for (Section section : allSections()) {
        shell->go(section);
        // The section's numeric value indexes sectionNames, so that array must follow the order of
        // the enum and have an entry for each section; a section without one would read past its
        // end.
        shoot(QStringLiteral("all-%1-%2-%3")
                  .arg(layout, theme, QLatin1String(sectionNames[static_cast<int>(section)])));
      }
      // The settings pages and their dialogs are walked once per look, at the wide size only.
      if (width < 900)
        continue;
      shell->go(Section::settings);
      const QString dir = qEnvironmentVariable("TM_SHOTS", QDir::tempPath());
      DialogCamera camera(dir);
      camera.suffix = theme;
      for (SettingsSection page : kSettingsSections) {
        shell->chooseSettingsSection(page);
        // Keeps what follows the first dot, so a name of the form "a.b" gives "b".
        const QString pageName = settingsSectionName(page).section(u'.', 1);
        shoot(QStringLiteral("settings-%1-%2").arg(theme, pageName));
        // Each button of the page in turn: a dialog it opens is pictured and closed, a page it
        // pushes is pictured and left.
        const auto pageButtons = [&] {
          QList<QAbstractButton *> out;
          if (auto *detail = frame->findChild<SettingsDetail *>())
            for (QAbstractButton *b : detail->findChildren<QAbstractButton *>())
              if (b->isVisible() && b->isEnabled())
                out << b;
          return out;
        };
        // Fixed before the first click, so a page that gains buttons cannot prolong the loop. The
        // size is checked again inside, in case it has fewer by then.
        const qsizetype count = pageButtons().size();
        for (qsizetype i = 0; i < count; ++i) {
          // Collected anew for every click, because the previous one and the return to the page
          // may have rebuilt it, and old pointers could then dangle.
          const auto buttons = pageButtons();
          if (i >= buttons.size())
            break;
          // Not the pages whose buttons open a file chooser or change the look under way.
          if (page == SettingsSection::profile || page == SettingsSection::advanced ||
              page == SettingsSection::backups || page == SettingsSection::appearance)
            break;
          buttons.at(i)->click();
          // Long enough for the camera's 250 timer to picture and close a dialog before the loop
          // goes on.
          runFor(400);
          if (frame->navigator()->depth() > 1) {
            shoot(QStringLiteral("pushed-%1-%2-%3").arg(theme, pageName, QString::number(i)));
            frame->navigator()->popToRoot();
            runFor(50);
          }
          // The click may have led elsewhere, so the same page is chosen again before the next
          // index is used.
          shell->go(Section::settings);
          shell->chooseSettingsSection(page);
        }
      }
    }
    // The width loop ends at 600; the banners are pictured at the wide size.
    frame->resize(1200, 820);
    const auto signIn = LoginRequest::tryParse(QStringLiteral(
        R"({"v":1,"sid":"s1","nonce":"n1","cb":"https://example.org/cb","rp":"Example Bank"})"));
    shell->setPending(*signIn, QStringLiteral("Pasted"));
    shoot(QStringLiteral("banner-signin-") + theme);
    // The adjacent literals join into one JSON text. Its "t" of "sign" makes this a signing
    // request, where the one above is a sign-in.
    const auto signing = LoginRequest::tryParse(QStringLiteral(
        R"({"v":1,"sid":"s2","nonce":"n2","cb":"https://example.org/cb","rp":"Example Bank","t":"sign",)"
        R"("docId":"d1","docTitle":"Lease agreement"})"));
    ASSERT_TRUE(signing);
    shell->setPending(*signing, QStringLiteral("Pasted"));
    shoot(QStringLiteral("banner-sign-") + theme);
  }
}

} // namespace
