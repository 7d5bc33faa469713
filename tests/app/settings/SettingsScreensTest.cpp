// The settings menu, detail, dialogs and pages, headless; widgets found by object name.
#include "settings/ui/EditDialog.h"
#include "settings/ui/PassphraseDialog.h"
#include "settings/ui/ProfileAvatar.h"
#include "settings/ui/SettingsActions.h"
#include "settings/ui/SettingsDetail.h"
#include "settings/ui/SettingsMenu.h"
#include "ui/widgets/SettingsRows.h"

#include "app/StoreProblemsBar.h"
#include "app/TmApp.h"
#include "base/store/StoredJson.h"
#include "identity/IdentityController.h"
#include "identity/ui/IdentitySetupPage.h"
#include "lock/DeviceAuth.h"
#include "lock/PinAttempts.h"
#include "lock/ui/NewPinDialog.h"
#include "lock/ui/PinField.h"
#include "lock/ui/PinFlows.h"
#include "messaging/MessagingStore.h"
#include "platform/Clock.h"
#include "settings/SettingsController.h"
#include "signin/ui/SignaturePadPage.h"
#include "signin/ui/SignaturePreview.h"
#include "ui/Dialog.h"
#include "ui/MessageBarHost.h"
#include "ui/Navigator.h"
#include "ui/Palette.h"
#include "ui/Theme.h"
#include "update/AppUpdateController.h"
#include "update/AppUpdater.h"

#include "platform/MethodChannel.h"
#include "platform/Preferences.h"

#include "FakeUpdateController.h"
#include "WidgetTestSupport.h"

#include <QAbstractButton>
#include <QApplication>
#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScopeGuard>
#include <QStringList>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>

using namespace tallowmark;
using testsupport::run;
using testsupport::runUntil;
using testsupport::topLevel;

namespace {

SettingsController &settings() {
  return SettingsController::instance();
}

// Runs each test on fresh settings and identities in a temporary folder, with one window and
// usually one SettingsDetail page in it. Tests act on the page through object names and then check
// the settings, the message bar or the rebuilt page.
class SettingsScreensTest : public ::testing::Test {
protected:
  void SetUp() override {
    // Comes before the resets and loads, so that what they read and write lies in the temporary
    // folder and not in the preferences of the person running the tests.
    platform::Preferences::instance().setStorageDirForTesting(tmp.filePath(QStringLiteral("prefs")));
    settings().resetForTesting();
    PinAttempts::instance().reload();
    installLockPrompts();
    setDeviceAuth(nullptr);
    IdentityController::instance().resetForTesting();
    // The data folder must be set before the load below, which would otherwise look for identities
    // elsewhere.
    IdentityController::instance().setAppDataDirForTesting(tmp.filePath(QStringLiteral("data")));
    run(IdentityController::instance().load());
    window.resize(1000, 700);
  }
  void TearDown() override {
    // The page goes before the window that is its parent; a deleted child leaves its parent, so it
    // is not freed twice. Tests that give the page to a navigator set the pointer to null first,
    // and deleting null does nothing.
    delete detail;
    // A test that stops early can leave a dialog open. The next test looks dialogs up among the
    // top-level windows by name and could find the old one.
    for (QWidget *w : QApplication::topLevelWidgets())
      if (qobject_cast<Dialog *>(w))
        delete w;
    // The picker of the photo test refers to a local variable of that test, so it must not stay
    // installed after it.
    setPhotoPickerForTesting({});
    IdentityController::instance().resetForTesting();
  }

  // Builds the page of one section inside the window and remembers it for find and click. No
  // layout manages it, so it is given the size of the window by hand.
  SettingsDetail *show(SettingsSection section) {
    detail = new SettingsDetail(section, &window);
    detail->resize(window.size());
    window.show();
    detail->show();
    return detail;
  }
  // Searches the page as it is now and gives null when there is no such widget, which tests also
  // use to check that a row is gone. The result should not be kept over a change, since the
  // rebuild replaces the widgets.
  template <typename T = QWidget> T *find(const QString &name) const {
    return detail->page()->findChild<T *>(name);
  }
  // The page is built again after each change: find the row anew each time.
  void click(const QString &name) {
    // Lets a rebuild that is still pending finish first, so the click goes to the current row and
    // not to one about to be removed.
    QApplication::processEvents();
    auto *w = find<QWidget>(name);
    // In a helper a failed ASSERT leaves the helper alone: the test is marked as failed but
    // carries on after the call.
    ASSERT_TRUE(w) << name.toStdString();
    // Buttons are clicked themselves. For a switch row, which is not a button, the click goes to
    // the toggle inside it.
    if (auto *b = qobject_cast<QAbstractButton *>(w))
      b->click();
    else
      w->findChild<ToggleSwitch *>()->click();
  }
  QString barText() const { return MessageBarHost::of(detail)->barText(); }

  // Declared before the window, so it is destroyed after it and the folder exists for as long as
  // the widgets do.
  QTemporaryDir tmp;
  QWidget window;
  // Deleted by TearDown, unless a navigator owns the page and the test has set this to null.
  SettingsDetail *detail = nullptr;
};

} // namespace

// Pins the order and wording of the rows, so a new section has to be added to the list here. The
// profile has no row of its own, as the card stands for it.
TEST_F(SettingsScreensTest, MenuListsTheSectionsInOrderHeadedByTheProfileCard) {
  QList<SettingsSection> chosen;
  // Without a selected section the menu behaves as in the narrow layout, where a section opens on
  // its own and no row stays marked.
  SettingsMenu menu(std::nullopt, [&](SettingsSection s) { chosen.append(s); });
  menu.resize(300, 800);
  menu.show();
  auto *card = menu.findChild<QAbstractButton *>(QStringLiteral("profileCard"));
  ASSERT_TRUE(card);
  EXPECT_EQ(card->findChild<QLabel *>(QStringLiteral("profileCardName"))->text(),
            QStringLiteral("Set your name"));
  // There is neither a display name nor an identity yet, so the avatar has no letter to show.
  EXPECT_EQ(card->findChild<ProfileAvatar *>()->initials(), QStringLiteral("?"));
  QStringList labels;
  for (auto *row : menu.findChildren<QAbstractButton *>(QStringLiteral("settingsMenuRow"))) {
    labels.append(row->text());
    // The narrow layout selects nothing.
    EXPECT_TRUE(row->accessibleDescription().isEmpty());
  }
  EXPECT_EQ(labels, QStringList({"Signing", "Account", "Browsers", "General", "Appearance", "Notifications",
                                 "Privacy", "Backups", "Chats", "Data usage", "Advanced"}));
  // Menu rows carry the section name in this form as a property, and the keyboard focus test below
  // finds its rows by it.
  EXPECT_EQ(settingsSectionName(SettingsSection::dataUsage), QStringLiteral("SettingsSection.dataUsage"));
  card->click();
  menu.findChildren<QAbstractButton *>(QStringLiteral("settingsMenuRow")).last()->click();
  // The card reports the profile section through the same callback as the rows, and the last row
  // reports the last section.
  EXPECT_EQ(chosen, QList<SettingsSection>({SettingsSection::profile, SettingsSection::advanced}));
}

TEST_F(SettingsScreensTest, TheVersionRowShowsWhatTheRunningBuildReports) {
  // Plays the host end of the channel inside the test, so the version comes from here and not from
  // a real build. It must exist until the answer has reached the row.
  platform::MethodChannel host(QStringLiteral("tessary"), platform::ChannelSide::Host);
  host.setMethodCallHandler([](const QString &method, const QVariant &) -> QCoro::Task<QVariant> {
    // Other calls fail as they would on a host that does not know the method, so an unexpected
    // call is not silently answered.
    if (method != QLatin1String("getCurrentVersionInfo"))
      throw platform::NotImplementedException(method);
    co_return QVariantMap{{QStringLiteral("version"), QStringLiteral("0.3.0")},
                          {QStringLiteral("buildNumber"), QStringLiteral("7")}};
  });
  // Shown only after the handler is in place, so the query made for the row finds an answer.
  show(SettingsSection::general);
  auto *value =
      find<QWidget>(QStringLiteral("generalVersion"))->findChild<QLabel *>(QStringLiteral("rowValue"));
  ASSERT_TRUE(value);
  // The answer arrives asynchronously, so the row is polled. Version and build number are joined
  // by a plus: 0.3.0 and 7 give "0.3.0+7".
  EXPECT_TRUE(runUntil([&] { return value->text() == QStringLiteral("0.3.0+7"); }))
      << value->text().toStdString();
}

// A user-started check shows on its row while it runs, and a tap then cancels it rather than
// starting another.
TEST_F(SettingsScreensTest, TheUpdateRowSaysACheckRunsAndATapThenCancelsIt) {
  // Lays out an installed copy of the program below the temporary folder. Opening the files for
  // writing creates them empty; their places are all that is given.
  const QString install = tmp.filePath(QStringLiteral("opt/tallowmark"));
  for (const char *file : {"/bin/tallowmark", "/libexec/tallowmark/tessary-install-helper",
                           "/share/tallowmark/install-info.json"}) {
    const QString path = install + QLatin1String(file);
    ASSERT_TRUE(QDir().mkpath(QFileInfo(path).absolutePath()));
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  }
  // Shared between the test and the updater: the factory below hands out this same object, so the
  // test can set its state and read which calls it got.
  auto fake = std::make_shared<testsupport::FakeUpdateController>();
  AppUpdater::resetForTesting();
  // The updater's setup is global. The guard clears it also when an ASSERT ends the test early, so
  // the fake does not reach later tests.
  const auto reset = qScopeGuard([] { AppUpdater::resetForTesting(); });
  AppUpdater::setExecutablePathForTesting(install + QStringLiteral("/bin/tallowmark"));
  AppUpdater::setTrustedReleaseKeysForTesting(
      tessary::ReleasePublicKeyTable{{QStringLiteral("release-0123456789abcdef01234567"),
                                      QStringLiteral("11qYAYKxCrfVS/7TyWQHOg7hcvPapiMlrwIaaPcHURo=")}});
  // The overrides are made before the page is shown, so the update row is built on the fake and
  // not on a real updater.
  AppUpdater::setControllerFactoryForTesting([fake](bool) { return fake; });

  show(SettingsSection::general);
  NavRow *row = nullptr;
  // The row is not there at once, so the test waits for it and keeps the pointer that the last
  // look returned.
  ASSERT_TRUE(runUntil([&] { return (row = find<NavRow>(QStringLiteral("generalCheckUpdates"))); }));
  EXPECT_EQ(row->text(), QStringLiteral("Check for updates"));
  row->click();
  ASSERT_TRUE(runUntil([&] { return fake->calls.contains(QStringLiteral("checkForUpdates")); }));

  // A state, the text the row must show in it and the one controller call a tap must make.
  struct Case {
    UpdateStateKind state;
    const char *text;
    const char *tap;
  };
  const Case cases[] = {
      {UpdateStateKind::checking, "Checking for updates…", "cancelCheck"},
      {UpdateStateKind::idle, "Check for updates", "checkForUpdates"},
      {UpdateStateKind::failed, "Check for updates", "checkForUpdates"},
  };
  // The same row pointer is used for all cases: a change of state has to alter this row in place.
  // The idle case also shows that the text goes back after a check, and the failed case that a new
  // check can be started.
  for (const Case &c : cases) {
    UpdateViewState state;
    state.kind = c.state;
    fake->setState(state);
    EXPECT_EQ(row->text(), QString::fromUtf8(c.text)) << c.text;
    // Drops the calls made so far, so the comparison below sees those caused by the tap alone. It
    // expects exactly one, so a tap during a check must not also start another.
    fake->calls.clear();
    row->click();
    EXPECT_TRUE(runUntil([&] { return !fake->calls.isEmpty(); })) << c.text;
    EXPECT_EQ(fake->calls, QStringList({QString::fromLatin1(c.tap)})) << c.text;
  }
}

TEST_F(SettingsScreensTest, ProfileNameIsTrimmedAndABlankNameKeepsTheOldOne) {
  settings().mutate([](SettingsController &s) { s.displayName = QStringLiteral("Ann"); });
  show(SettingsSection::profile);
  // The order matters: the blank entry must find "Ann" stored and leave it, before the second
  // entry replaces it. Spaces at the ends are dropped, those between words stay.
  const std::pair<QString, QString> cases[] = {
      {QStringLiteral("   "), QStringLiteral("Ann")},
      {QStringLiteral("  Ann Lee "), QStringLiteral("Ann Lee")},
  };
  for (const auto &[typed, stored] : cases) {
    click(QStringLiteral("profileNameRow"));
    EditDialog *dialog = nullptr;
    ASSERT_TRUE(runUntil([&] { return (dialog = topLevel<EditDialog>(QStringLiteral("editDialog"))); }));
    EXPECT_EQ(dialog->titleText(), QStringLiteral("Your name"));
    dialog->field()->setText(typed);
    QTest::keyClick(dialog->field(), Qt::Key_Return);
    ASSERT_TRUE(runUntil([&] { return !topLevel<EditDialog>(QStringLiteral("editDialog")); }));
    // The blank entry should change nothing, so there is no result to wait for. The pause gives a
    // wrong write time to happen before the name is compared.
    QTest::qWait(50);
    EXPECT_EQ(settings().displayName, stored) << typed.toStdString();
  }
  QApplication::processEvents();
  // The rebuilt page shows initials from the trimmed name: "Ann Lee" gives "AL".
  EXPECT_EQ(find<ProfileAvatar>(QStringLiteral("profileAvatar"))->initials(), QStringLiteral("AL"));
}

TEST_F(SettingsScreensTest, PassphraseIsTakenAsTypedAndMustMatch) {
  // With true the dialog sets a new passphrase and asks for it twice. The call is left pending
  // while the test works in the dialog, and its result is collected further down.
  auto asking = PassphraseDialog::ask(nullptr, true);
  PassphraseDialog *dialog = nullptr;
  ASSERT_TRUE(
      runUntil([&] { return (dialog = topLevel<PassphraseDialog>(QStringLiteral("passphraseDialog"))); }));
  EXPECT_EQ(dialog->titleText(), QStringLiteral("Set a backup passphrase"));
  auto *submit = dialog->findChild<QPushButton *>(QStringLiteral("passphraseSubmit"));
  EXPECT_EQ(submit->text(), QStringLiteral("Back up"));
  submit->click();
  EXPECT_EQ(dialog->errorText(), QStringLiteral("Enter a passphrase."));
  dialog->passphraseField()->setText(QStringLiteral(" two words "));
  // Differs from the first field by the last space alone. Were the entries trimmed before
  // comparing, they would match and no error would appear.
  dialog->confirmField()->setText(QStringLiteral(" two words"));
  submit->click();
  EXPECT_EQ(dialog->errorText(), QStringLiteral("Passphrases do not match."));
  dialog->confirmField()->setText(QStringLiteral(" two words "));
  // Return in the second field submits like the button.
  QTest::keyClick(dialog->confirmField(), Qt::Key_Return);
  // The result keeps the spaces at both ends. A trimmed passphrase would be a different one from
  // what the user typed.
  EXPECT_EQ(run(std::move(asking)), std::optional<QString>(QStringLiteral(" two words ")));

  // With false the dialog asks for an existing passphrase: it has one field and confirmField() is
  // null, so callers must not use that field in this mode.
  PassphraseDialog restore(false);
  EXPECT_EQ(restore.titleText(), QStringLiteral("Enter passphrase"));
  EXPECT_EQ(restore.findChild<QPushButton *>(QStringLiteral("passphraseSubmit"))->text(),
            QStringLiteral("Restore"));
  EXPECT_EQ(restore.confirmField(), nullptr);
}

TEST_F(SettingsScreensTest, ChoosingDarkRepaintsTheApplicationAtOnce) {
  // Fixes the desktop's brightness, so the "System" theme starts out light on whichever machine
  // runs the test.
  PlatformBrightness::instance().setForTesting(Brightness::light);
  TmApp app;
  app.show();
  EXPECT_EQ(TmColors::background(), QColor::fromRgba(TmPalette::light().background));
  show(SettingsSection::appearance);
  auto *theme = find<ChoiceRow>(QStringLiteral("appearanceTheme"));
  EXPECT_EQ(theme->selectedIndex(), 0);
  // The segments follow the order system, light, dark, so index 2 is dark.
  theme->segment(2)->click();
  EXPECT_EQ(settings().themeMode, ThemeMode::dark);
  EXPECT_EQ(app.shownMode(), ThemeMode::dark);
  EXPECT_EQ(TmColors::background(), QColor::fromRgba(TmPalette::dark().background));
  QApplication::processEvents();
  // The choice rebuilds the page, so the row is looked up again instead of asking the old pointer.
  EXPECT_EQ(find<ChoiceRow>(QStringLiteral("appearanceTheme"))->selectedIndex(), 2);
  // Done while the app still exists and can repaint, so later tests do not start with dark
  // colours. After that the real desktop brightness counts again.
  settings().mutate([](SettingsController &s) { s.themeMode = ThemeMode::light; });
  PlatformBrightness::instance().setForTesting(std::nullopt);
}

// High contrast follows the desktop's wish in "System", live, and can be chosen outright.
TEST_F(SettingsScreensTest, ContrastFollowsTheDesktopOrTheChoice) {
  PlatformBrightness::instance().setForTesting(Brightness::light);
  PlatformBrightness::instance().setHighContrastForTesting(false);
  // These settings are global, so they are put back however the test ends. Being declared before
  // the app, the guard runs after the app is destroyed.
  const auto restore = qScopeGuard([] {
    SettingsController::instance().mutate(
        [](SettingsController &s) { s.contrastMode = ContrastMode::system; });
    PlatformBrightness::instance().setForTesting(std::nullopt);
    PlatformBrightness::instance().setHighContrastForTesting(std::nullopt);
  });
  TmApp app;
  app.show();
  // Compares addresses, not colours: the active palette must be the very object meant, so two
  // palettes that happen to share colours cannot be confused.
  EXPECT_EQ(&TmColors::active(), &TmPalette::light());
  // Nothing else is touched between the two checks, so the palette has to follow the desktop's
  // wish while the app is running.
  PlatformBrightness::instance().setHighContrastForTesting(true);
  EXPECT_EQ(&TmColors::active(), &TmPalette::highContrastLight());
  show(SettingsSection::appearance);
  auto *contrast = find<ChoiceRow>(QStringLiteral("appearanceContrast"));
  ASSERT_NE(contrast, nullptr);
  EXPECT_EQ(contrast->selectedIndex(), 0);
  // The desktop still asks for high contrast here, so getting the plain light palette shows that
  // "standard" overrides it.
  contrast->segment(1)->click();
  EXPECT_EQ(settings().contrastMode, ContrastMode::standard);
  EXPECT_EQ(&TmColors::active(), &TmPalette::light());
  EXPECT_TRUE(settings().encode().contains(QStringLiteral("\"contrastMode\":\"standard\"")));
  QApplication::processEvents();
  // Looked up anew because the choice before it rebuilt the page. Index 2 is high contrast,
  // whatever the desktop wishes.
  find<ChoiceRow>(QStringLiteral("appearanceContrast"))->segment(2)->click();
  EXPECT_EQ(&TmColors::active(), &TmPalette::highContrastLight());
  // Brightness and contrast are decided separately: the theme is still "System", so a dark desktop
  // gives the dark palette, and the chosen contrast stays.
  PlatformBrightness::instance().setForTesting(Brightness::dark);
  EXPECT_EQ(&TmColors::active(), &TmPalette::highContrastDark());
}

TEST_F(SettingsScreensTest, DefaultPeerIsCheckedTrimmedClearedAndReset) {
  show(SettingsSection::advanced);
  // The reset row is there only while the peer differs from the built-in one.
  EXPECT_FALSE(find(QStringLiteral("advancedResetPeer")));
  // Opens the row's dialog, replaces its text and presses Save. It returns null if no dialog came.
  // After an accepted text the dialog closes, so those callers only test the pointer; after a
  // refused one it can still be used.
  auto edit = [&](const QString &text) -> EditDialog * {
    click(QStringLiteral("advancedDefaultPeer"));
    EditDialog *dialog = nullptr;
    runUntil([&] { return (dialog = topLevel<EditDialog>(QStringLiteral("editDialog"))); });
    if (dialog) {
      dialog->field()->setText(text);
      dialog->findChild<QPushButton *>(QStringLiteral("editSave"))->click();
    }
    return dialog;
  };
  // Refused: the dialog stays open with the core's reason and the text kept.
  EditDialog *refused = edit(QStringLiteral("/ip4/10.0.0.1/udp/1984, /ip4/999.0.0.1/udp/1984"));
  ASSERT_TRUE(refused);
  EXPECT_TRUE(refused->isVisible());
  EXPECT_EQ(
      refused->errorText(),
      QStringLiteral(
          "malformed bootstrap address \"/ip4/999.0.0.1/udp/1984\": \"999.0.0.1\" is not an IPv4 address"));
  EXPECT_EQ(refused->field()->text(), QStringLiteral("/ip4/10.0.0.1/udp/1984, /ip4/999.0.0.1/udp/1984"));
  // The two-line title and the whole reason fit in the dialog.
  QApplication::processEvents();
  // A wrapped label is cut off if it is lower than its text needs at its width, so its height is
  // held against heightForWidth. Its bottom edge, taken in the dialog's coordinates, must also lie
  // inside the dialog.
  for (const char *name : {"dialogTitle", "editError"}) {
    auto *label = refused->findChild<QLabel *>(QString::fromLatin1(name));
    ASSERT_TRUE(label) << name;
    EXPECT_GE(label->height(), label->heightForWidth(label->width())) << name;
    EXPECT_LE(label->mapTo(refused, QPoint(0, label->height())).y(), refused->height()) << name;
  }
  refused->findChild<QPushButton *>(QStringLiteral("editCancel"))->click();
  EXPECT_EQ(settings().defaultPeer, QString::fromLatin1(SettingsController::kDefaultBootstrapPeer));

  // Two addresses separated by a semicolon. Spaces at the ends are removed, but the space before
  // the semicolon is stored as typed.
  ASSERT_TRUE(edit(QStringLiteral("  /dns4/peer.example/udp/1984/quic-v1 ;/ip6/::1/udp/7  ")));
  ASSERT_TRUE(runUntil([&] { return settings().defaultPeer.startsWith(QStringLiteral("/dns4")); }));
  EXPECT_EQ(settings().defaultPeer, QStringLiteral("/dns4/peer.example/udp/1984/quic-v1 ;/ip6/::1/udp/7"));
  QApplication::processEvents();
  EXPECT_TRUE(find(QStringLiteral("advancedResetPeer")));

  // Spaces alone are trimmed to an empty text, which is a valid choice and means offline. This
  // differs from the profile name, where a blank entry keeps the old value.
  ASSERT_TRUE(edit(QStringLiteral("   ")));
  ASSERT_TRUE(runUntil([&] { return settings().defaultPeer.isEmpty(); }));
  QApplication::processEvents();
  // The row puts words in place of the empty value, so the offline state can be told from a row
  // that failed to fill.
  EXPECT_EQ(find<EditRow>(QStringLiteral("advancedDefaultPeer"))->shownText(),
            QStringLiteral("Offline (no default peer)"));
  click(QStringLiteral("advancedResetPeer"));
  EXPECT_EQ(settings().defaultPeer, QString::fromLatin1(SettingsController::kDefaultBootstrapPeer));
  QApplication::processEvents();
  // With the built-in address back there is nothing left to reset, so the row goes away again.
  EXPECT_FALSE(find(QStringLiteral("advancedResetPeer")));
}

TEST_F(SettingsScreensTest, AppLockWithoutAPinAsksForOneAndACancelLeavesItOff) {
  show(SettingsSection::privacy);
  click(QStringLiteral("privacyAppLock"));
  NewPinDialog *dialog = nullptr;
  ASSERT_TRUE(runUntil([&] { return (dialog = topLevel<NewPinDialog>(QStringLiteral("newPinDialog"))); }));
  EXPECT_FALSE(find<SwitchRow>(QStringLiteral("privacyAppLock"))->toggle()->isChecked())
      << "the switch shows what is stored while the PIN is asked for";
  dialog->findChild<QPushButton *>(QStringLiteral("newPinCancel"))->click();
  // The message comes after the dialog's answer has been handled, so the test waits for the bar
  // before it looks at the switch.
  ASSERT_TRUE(runUntil([&] { return !barText().isEmpty(); }));
  EXPECT_EQ(barText(), QStringLiteral("Set a PIN or enable biometrics to use screen lock."));
  EXPECT_FALSE(settings().screenLock);
  EXPECT_FALSE(find<SwitchRow>(QStringLiteral("privacyAppLock"))->toggle()->isChecked());

  click(QStringLiteral("privacyAppLock"));
  ASSERT_TRUE(runUntil([&] { return (dialog = topLevel<NewPinDialog>(QStringLiteral("newPinDialog"))); }));
  // Both fields must hold the same PIN for it to be saved.
  dialog->pinField()->setText(QStringLiteral("2580"));
  dialog->confirmField()->setText(QStringLiteral("2580"));
  dialog->findChild<QPushButton *>(QStringLiteral("newPinSave"))->click();
  // Saving the PIN completes the tap that asked for it: the lock goes on without a second click on
  // the switch.
  ASSERT_TRUE(runUntil([&] { return settings().screenLock; }));
  EXPECT_TRUE(settings().hasPin());
  EXPECT_EQ(barText(), QStringLiteral("PIN updated"));
}

// Settings that cannot be read: the window names them on a bar that stays, a switch moved on
// screen goes back with the reason on the page's bar, and the file keeps what it held. Reports
// made before the window existed are shown one after another, each for the bar's time.
TEST_F(SettingsScreensTest, UnreadableSettingsAreNamedAndAChangeGoesBackWithTheReason) {
  const QString file =
      platform::Preferences::instance().filePathOf(QString::fromLatin1(SettingsController::kStorageKey));
  const QByteArray stored = R"({"displayName":"Ann"})";
  // The preferences folder need not exist yet in a fresh temporary folder, and opening the file
  // for writing would not create it.
  QDir().mkpath(QFileInfo(file).absolutePath());
  QFile f(file);
  ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  f.write(stored);
  // Closing writes the buffered bytes out, so the file is complete before the load and the later
  // comparison.
  f.close();
  // Fails reads and lets other operations through. If the file is unchanged in the end, that is
  // because the controller held its write back, not because the write failed.
  StoredJson::setFaultForTesting([](StoreError::Op op, const QString &) -> std::optional<std::string> {
    if (op == StoreError::Op::read)
      return std::string("Permission denied");
    return std::nullopt;
  });
  const auto noFault = qScopeGuard([] { StoredJson::setFaultForTesting(nullptr); });
  // The load has to run while the fault is set; this puts the settings into the state in which
  // changes are not saved.
  run(settings().load());
  const QString why = QStringLiteral(
      "Your settings could not be read (permission denied) — changes are not saved until they can be.");

  StoreProblemsBar bar;
  EXPECT_EQ(bar.text(), why) << "made after the store was read, the bar names it all the same";

  show(SettingsSection::privacy);
  // Looks the switch up on each use, because the page may be rebuilt after the click.
  auto typing = [&] { return find<SwitchRow>(QStringLiteral("privacyTyping"))->toggle(); };
  ASSERT_FALSE(typing()->isChecked());
  click(QStringLiteral("privacyTyping"));
  QApplication::processEvents();
  EXPECT_FALSE(typing()->isChecked()) << "the switch goes back";
  EXPECT_FALSE(settings().typingIndicators);
  EXPECT_EQ(barText(), why);
  // Read directly with QFile, so the fault set for the store does not get in the way.
  QFile again(file);
  ASSERT_TRUE(again.open(QIODevice::ReadOnly));
  EXPECT_EQ(again.readAll(), stored);

  settings().resetForTesting();
  EXPECT_TRUE(bar.text().isEmpty()) << "gone once the settings are no longer read-only";

  // The test moves the timers on itself, so the bar's full time can pass without waiting for it.
  Clock::instance().useTimersForTesting(true);
  const auto timersOff = qScopeGuard([] { Clock::instance().useTimersForTesting(false); });
  QStringList seen;
  // The list is declared before the queue, whose callback refers to it, and so outlives it.
  StoreReportQueue queue([&](const QString &text) { seen << text; }, MessageBarHost::kDefaultDurationMs);
  queue.add(QStringLiteral("first"));
  queue.add(QStringLiteral("second"));
  // The first report is shown at once; the second is held until the first has had its time.
  EXPECT_EQ(seen, QStringList({QStringLiteral("first")}));
  // Exactly the display time and no more, so the second report must be due at that moment.
  Clock::instance().advanceTimersForTesting(std::chrono::milliseconds(MessageBarHost::kDefaultDurationMs));
  EXPECT_EQ(seen, QStringList({QStringLiteral("first"), QStringLiteral("second")}));
}

// One name story: without a display name the profile card and row show the active identity's
// name, and the card says which name contacts see, also once a display name is set.
TEST_F(SettingsScreensTest, TheProfileCardShowsTheNameContactsSee) {
  // The identity is added before the menu is built, and the display name is still empty.
  run(IdentityController::instance().addIdentity(QStringLiteral("Lena"), QStringLiteral("personal")));
  SettingsMenu menu(std::nullopt, [](SettingsSection) {});
  auto label = [&](const char *name) {
    // The card built before a change goes once the events are handled.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    auto *l = menu.findChild<QLabel *>(QString::fromLatin1(name));
    return l ? l->text() : QString();
  };
  const QString seen = QString::fromUtf8("Contacts see \u201CLena\u201D");
  EXPECT_EQ(label("profileCardName"), QStringLiteral("Lena"));
  EXPECT_EQ(label("profileCardContactsSee"), seen);
  EXPECT_EQ(menu.findChild<ProfileAvatar *>()->initials(), QStringLiteral("L"));
  show(SettingsSection::profile);
  bool rowShowsLena = false;
  // The row holds more than one label and it does not matter which shows the name, so one match is
  // enough.
  for (QLabel *l : find<QWidget>(QStringLiteral("profileNameRow"))->findChildren<QLabel *>())
    rowShowsLena |= l->text() == QStringLiteral("Lena");
  EXPECT_TRUE(rowShowsLena);

  // The display name replaces the name on the card, but contacts still see the identity's name, so
  // the second line must stay as it was.
  settings().mutate([](SettingsController &s) { s.displayName = QStringLiteral("Lena Park"); });
  EXPECT_EQ(label("profileCardName"), QStringLiteral("Lena Park"));
  EXPECT_EQ(label("profileCardContactsSee"), seen);
}

TEST_F(SettingsScreensTest, DeletingTheOnlyIdentityRemovesItsFolderAndChats) {
  IdentityRecord record;
  record.id = QStringLiteral("0f8fad5b-d9cb-469f-a165-70867728950e");
  record.nickname = QStringLiteral("Ann");
  run(IdentityController::instance().upsertRecord(record));
  const QString folder = IdentityController::instance().dirForId(record.id);
  // Gives the identity a folder with something in it, so the deletion has to remove a tree and not
  // just an empty folder.
  QDir().mkpath(folder + QStringLiteral("/keys"));
  run(MessagingStore::instance().load());
  // The contact is filed under the identity's id. It must be gone afterwards, so that no chats are
  // left for an identity that no longer exists.
  run(MessagingStore::instance().addOrUpdateContact(
      Contact{record.id, QStringLiteral("b2b2"), QString(), true, true}));

  // The page as the first screen of a navigator, as in the main window's wide layout: the set-up
  // screen opens over it.
  detail = new SettingsDetail(SettingsSection::account);
  Navigator navigator(detail);
  navigator.resize(1000, 700);
  navigator.show();
  // The navigator frees the page; the fixture must not.
  const auto forget = qScopeGuard([this] { detail = nullptr; });
  click(QStringLiteral("accountDelete"));
  Dialog *ask = nullptr;
  ASSERT_TRUE(runUntil([&] { return (ask = topLevel<Dialog>(QStringLiteral("deleteAccountDialog"))); }));
  EXPECT_EQ(ask->titleText(), QStringLiteral("Delete account?"));
  EXPECT_EQ(ask->findChild<QLabel *>(QStringLiteral("deleteAccountMessage"))->text(),
            QStringLiteral(
                "This permanently deletes \"Ann\" and all of its keys and data from this device. This cannot "
                "be undone."));
  // Return alone answers Cancel, and Delete waits for the identity's name.
  QTest::keyClick(ask, Qt::Key_Return);
  ASSERT_TRUE(runUntil([&] { return !topLevel<Dialog>(QStringLiteral("deleteAccountDialog")); }));
  QApplication::processEvents();
  EXPECT_EQ(IdentityController::instance().identities().size(), 1);
  EXPECT_TRUE(QDir(folder).exists());
  click(QStringLiteral("accountDelete"));
  ASSERT_TRUE(runUntil([&] { return (ask = topLevel<Dialog>(QStringLiteral("deleteAccountDialog"))); }));
  auto *confirm = ask->findChild<QPushButton *>(QStringLiteral("deleteAccountConfirm"));
  auto *name = ask->findChild<QLineEdit *>(QStringLiteral("deleteAccountName"));
  EXPECT_FALSE(confirm->isEnabled());
  // A beginning of the name is not enough: "An" leaves Delete disabled, and only "Ann" enables it.
  name->setText(QStringLiteral("An"));
  EXPECT_FALSE(confirm->isEnabled());
  name->setText(QStringLiteral("Ann"));
  ASSERT_TRUE(confirm->isEnabled());
  confirm->click();
  // The message reports the finished deletion, so waiting for it makes the checks of the identity,
  // the folder and the contacts meaningful.
  ASSERT_TRUE(runUntil([&] { return barText() == QStringLiteral("Deleted \"Ann\""); }));
  EXPECT_TRUE(IdentityController::instance().identities().isEmpty());
  EXPECT_FALSE(QDir(folder).exists());
  EXPECT_TRUE(MessagingStore::instance().contacts(record.id).isEmpty());
  // With no identity left the set-up screen opens over the settings page, which makes two pages in
  // the navigator.
  ASSERT_TRUE(runUntil([&] { return navigator.depth() == 2; }));
  EXPECT_TRUE(qobject_cast<IdentitySetupPage *>(navigator.top()));
}

TEST_F(SettingsScreensTest, APhotoIsLimitedScaledAndStoredAsPngAndItsRemovalCanBeUndone) {
  show(SettingsSection::profile);
  const QString big = tmp.filePath(QStringLiteral("big.png"));
  {
    // The inner block destroys the file object, which closes the file and writes out its bytes
    // before the page reads it.
    QFile f(big);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(QByteArray(11 * 1024 * 1024, 'x'));
  }
  const QString notImage = tmp.filePath(QStringLiteral("note.png"));
  {
    QFile f(notImage);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    // The name ends in .png but the content is text, so the refusal has to come from reading the
    // data and not from the file name.
    f.write("not a picture");
  }
  const QString wide = tmp.filePath(QStringLiteral("wide.jpg"));
  QImage picture(1200, 800, QImage::Format_RGB32);
  picture.fill(Qt::darkCyan);
  ASSERT_TRUE(picture.save(wide, "JPG"));

  QString picked;
  // Returns what the variable holds at the moment of the click, so the test chooses the next file
  // by assigning to it.
  setPhotoPickerForTesting([&](QWidget *) -> std::optional<QString> { return picked; });
  for (const QString &refused : {big, notImage}) {
    picked = refused;
    click(QStringLiteral("profilePhotoButton"));
    ASSERT_TRUE(runUntil([&] { return barText().startsWith(QStringLiteral("Could not set photo: ")); }));
    EXPECT_FALSE(settings().hasAvatar());
    // Removes the message, so the wait in the next round cannot be satisfied by the one from the
    // round before.
    MessageBarHost::of(detail)->hideBar();
  }
  EXPECT_TRUE(barText().isEmpty());

  picked = wide;
  click(QStringLiteral("profilePhotoButton"));
  ASSERT_TRUE(settings().hasAvatar());
  // The avatar is stored as bare base64. The signature, in contrast, is stored with its
  // data:image/png prefix, so the two texts cannot be read in the same way.
  const QByteArray png = QByteArray::fromBase64(settings().avatarPng.toLatin1());
  EXPECT_TRUE(png.startsWith("\x89PNG"));
  // The longer side is brought to 512 and the proportions are kept: 800 × 512 / 1200 is 341.3, so
  // the height is 341. The source was a JPEG, yet PNG is what is stored.
  EXPECT_EQ(QImage::fromData(png).size(), QSize(512, 341));
  QApplication::processEvents();
  EXPECT_TRUE(find<ProfileAvatar>(QStringLiteral("profileAvatar"))->showsPhoto());
  EXPECT_EQ(find<QPushButton>(QStringLiteral("profilePhotoButton"))->text(), QStringLiteral("Change photo"));

  const QString stored = settings().avatarPng;
  click(QStringLiteral("profileRemovePhoto"));
  EXPECT_FALSE(settings().hasAvatar());
  QApplication::processEvents();
  EXPECT_EQ(find<QPushButton>(QStringLiteral("profilePhotoButton"))->text(), QStringLiteral("Add photo"));
  EXPECT_FALSE(find(QStringLiteral("profileRemovePhoto")));
  QPushButton *undo = MessageBarHost::of(detail)->actionButton();
  EXPECT_TRUE(undo->isVisible());
  EXPECT_EQ(undo->text(), QStringLiteral("Undo"));
  EXPECT_EQ(barText(), QStringLiteral("Photo removed"));
  undo->click();
  // Undo puts the same text back; the picture is not scaled or encoded a second time.
  EXPECT_EQ(settings().avatarPng, stored);
  EXPECT_FALSE(MessageBarHost::of(detail)->isBarShown());
  // A later plain bar carries no action.
  click(QStringLiteral("profileRemovePhoto"));
  showMessageBar(detail, QStringLiteral("Something else"));
  // The bar reuses its action button. A plain message has to hide it, or Undo would appear beside
  // a text it has nothing to do with.
  EXPECT_FALSE(MessageBarHost::of(detail)->actionButton()->isVisible());
}

TEST_F(SettingsScreensTest, AddingASignatureOpensThePadAndStoresWhatItSaves) {
  // The settings page is pushed over an empty first page, so the signature pad can open over it
  // and closing the pad leads back to it.
  auto *nav = new Navigator(new QWidget, &window);
  nav->resize(window.size());
  window.show();
  nav->show();
  detail = new SettingsDetail(SettingsSection::signing);
  auto pushed = nav->push(detail);
  QApplication::processEvents();
  EXPECT_FALSE(find<SignaturePreview>(QStringLiteral("signaturePreview"))->showsImage());
  // Puts a signature in place first, so that leaving the pad with Escape has something it could
  // wrongly erase.
  settings().mutate(
      [](SettingsController &s) { s.signaturePng = QStringLiteral("data:image/png;base64,AAAA"); });
  QApplication::processEvents();
  click(QStringLiteral("signingAdopt"));
  ASSERT_TRUE(QTest::qWaitFor([nav] { return qobject_cast<SignaturePadPage *>(nav->top()); }, 3000));
  QTest::keyClick(nav->top(), Qt::Key_Escape);
  // The pad closes asynchronously, so the test waits until the settings page is on top again.
  ASSERT_TRUE(QTest::qWaitFor([nav, this] { return nav->top() == detail; }, 3000));
  EXPECT_EQ(settings().signaturePng, QStringLiteral("data:image/png;base64,AAAA"))
      << "Esc keeps the signature";
  // Cleared so that a signature found after saving can only come from the pad.
  settings().mutate([](SettingsController &s) { s.signaturePng.clear(); });
  QApplication::processEvents();
  click(QStringLiteral("signingAdopt"));
  ASSERT_TRUE(QTest::qWaitFor([nav] { return qobject_cast<SignaturePadPage *>(nav->top()); }, 3000));
  auto *pad = qobject_cast<SignaturePadPage *>(nav->top());
  // Typing a name is enough to save; nothing has to be drawn.
  QTest::keyClicks(pad->findChild<QLineEdit *>(QStringLiteral("padName")), QStringLiteral("Ada"));
  pad->findChild<QPushButton *>(QStringLiteral("padSave"))->click();
  ASSERT_TRUE(QTest::qWaitFor([] { return settings().hasSignature(); }, 3000));
  EXPECT_TRUE(settings().signaturePng.startsWith(QStringLiteral("data:image/png;base64,")));
  // The message appears on the settings page's own bar, not on the pad, which is closed by then.
  ASSERT_TRUE(QTest::qWaitFor([&] { return barText() == QStringLiteral("Signature saved"); }, 3000));
  QApplication::processEvents();
  EXPECT_TRUE(find<SignaturePreview>(QStringLiteral("signaturePreview"))->showsImage());
  detail = nullptr; // the navigator owns it
  // Frees the settings page together with the navigator, which is why the fixture's pointer is
  // cleared first. TearDown would otherwise delete a page that is already gone.
  delete nav;
}

// The text must come back exactly as it was, and the row for removing is gone while there is no
// signature.
TEST_F(SettingsScreensTest, RemovingTheSignatureCanBeUndone) {
  settings().mutate(
      [](SettingsController &s) { s.signaturePng = QStringLiteral("data:image/png;base64,AAAA"); });
  show(SettingsSection::signing);
  click(QStringLiteral("signingRemove"));
  EXPECT_FALSE(settings().hasSignature());
  QApplication::processEvents();
  EXPECT_FALSE(find(QStringLiteral("signingRemove")));
  MessageBarHost::of(detail)->actionButton()->click();
  EXPECT_EQ(settings().signaturePng, QStringLiteral("data:image/png;base64,AAAA"));
}

// The menu and the page are built anew after each choice: a keyboard user keeps the focus on
// the row just chosen instead of losing it to the top of the window.
TEST_F(SettingsScreensTest, KeyboardFocusStaysOnTheChosenRowAcrossRebuilds) {
  // Declared before the menu is made because the callback uses it. The callback holds a reference
  // to the pointer, so it sees the finished menu when a row is chosen.
  SettingsMenu *menu = nullptr;
  auto *holder = new QWidget(&window);
  auto *row = new QHBoxLayout(holder);
  menu = new SettingsMenu(SettingsSection::signing, [&](SettingsSection s) { menu->setSelected(s); });
  row->addWidget(menu);
  holder->resize(300, 700);
  show(SettingsSection::dataUsage);
  // Places the page to the right of the menu, which is 300 wide. Both are in one window, as in the
  // wide layout, so they compete for the same focus.
  detail->move(300, 0);
  holder->show();
  QApplication::setActiveWindow(&window);
  // Qt reports a focus widget only for the active window, so the checks below would fail before
  // activation.
  ASSERT_TRUE(QTest::qWaitForWindowActive(&window));

  // Finds the row by its section property. Rows from before a rebuild may still be children of the
  // menu for a while, so hidden ones are passed over.
  auto tile = [&](const QString &section) -> QAbstractButton * {
    for (auto *t : menu->findChildren<QAbstractButton *>(QStringLiteral("settingsMenuRow")))
      if (t->property("section").toString() == section && t->isVisible())
        return t;
    return nullptr;
  };
  const QString privacy = settingsSectionName(SettingsSection::privacy);
  tile(privacy)->setFocus(Qt::TabFocusReason);
  QTest::keyClick(tile(privacy), Qt::Key_Space);
  QApplication::processEvents();
  // The rebuilt row must be marked as selected before the focus is compared, so the check does not
  // look at the old row.
  ASSERT_EQ(tile(privacy)->accessibleDescription(), QStringLiteral("Selected"));
  EXPECT_EQ(QApplication::focusWidget(), tile(privacy));

  auto lowData = [&] { return find<SwitchRow>(QStringLiteral("dataLowData"))->toggle(); };
  lowData()->setFocus(Qt::TabFocusReason);
  QTest::keyClick(lowData(), Qt::Key_Space);
  // Waits for both the setting and the new switch, since the page is rebuilt after the value
  // changes.
  ASSERT_TRUE(runUntil([&] { return settings().lowDataMode && lowData()->isChecked(); }));
  EXPECT_EQ(QApplication::focusWidget(), lowData()) << "the rebuilt page's own switch";
}

// The menu from the keyboard alone: Tab reaches the profile card, the arrows go down the rows in
// the order shown, Return and Space open the row that has the keyboard.
TEST_F(SettingsScreensTest, MenuWorksFromTheKeyboard) {
  QList<SettingsSection> chosen;
  SettingsMenu *menu = nullptr;
  menu = new SettingsMenu(
      SettingsSection::signing,
      [&](SettingsSection s) {
        chosen.append(s);
        menu->setSelected(s);
      },
      &window);
  menu->resize(300, 700);
  window.show();
  menu->show();
  QApplication::setActiveWindow(&window);
  ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
  // Names the widget that has the focus, or gives an empty text if none has it, so a lost focus
  // fails the comparison instead of crashing.
  auto focused = [] {
    return QApplication::focusWidget() ? QApplication::focusWidget()->accessibleName() : QString();
  };
  // Starts on the card, so the first Down must lead to the first row.
  menu->findChild<QAbstractButton *>(QStringLiteral("profileCard"))->setFocus(Qt::TabFocusReason);
  // One key, the row that must have the focus afterwards, and the section it must open. No section
  // means that the key may only move the focus.
  struct Step {
    Qt::Key key;
    const char *focused;
    std::optional<SettingsSection> opened;
  };
  // Return opens Account and rebuilds the menu, and the next Down must go on to Browsers: a focus
  // lost in the rebuild would show here. Tab moves from Browsers to the next row like Down.
  const Step steps[] = {{Qt::Key_Down, "Signing", std::nullopt},
                        {Qt::Key_Down, "Account", std::nullopt},
                        {Qt::Key_Return, "Account", SettingsSection::account},
                        {Qt::Key_Down, "Browsers", std::nullopt},
                        {Qt::Key_Down, "General", std::nullopt},
                        {Qt::Key_Up, "Browsers", std::nullopt},
                        {Qt::Key_Space, "Browsers", SettingsSection::browsers},
                        {Qt::Key_Tab, "General", std::nullopt}};
  for (const Step &s : steps) {
    SCOPED_TRACE(s.focused);
    // Each step is compared with its own choice alone, so a key that opens something it should not
    // is noticed in that step.
    chosen.clear();
    // Sent to whichever widget has the focus now, since an opened section replaces the row that
    // had it before.
    QTest::keyClick(QApplication::focusWidget(), s.key);
    QApplication::processEvents();
    EXPECT_EQ(focused(), QLatin1String(s.focused));
    EXPECT_EQ(chosen, s.opened ? QList<SettingsSection>{*s.opened} : QList<SettingsSection>{});
  }
}
