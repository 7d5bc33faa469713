// The pages Profile, General, Appearance, Notifications, Chats and Data usage, and the choice of
// page by section.
#include "SettingsPages.h"

#include "EditDialog.h"
#include "ProfileAvatar.h"
#include "SettingsActions.h"
#include "SettingsBoolRow.h"
#include "SettingsChange.h"

#include "identity/IdentityController.h"
#include "settings/SettingsController.h"
#include "ui/Icons.h"
#include "ui/Palette.h"
#include "ui/Style.h"
#include "ui/Theme.h"
#include "ui/widgets/EmptyState.h"
#include "ui/widgets/SectionLabel.h"
#include "update/AppUpdateController.h"
#include "update/AppUpdater.h"

#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

#include <map>
#include <memory>

namespace tallowmark {

namespace {

// The button gets a parent but no place in a layout and no click handler; the caller adds both.
QPushButton *pillButton(const QString &text, const QString &name, bool danger, QWidget *parent) {
  auto *b = new QPushButton(text, parent);
  b->setObjectName(name);
  b->setCursor(Qt::PointingHandCursor);
  setButtonKind(b, danger ? ButtonKind::dangerText : ButtonKind::tonal);
  return b;
}

// The map is made at the first call, so a page can be registered while other static objects are
// still being set up, whatever their order.
std::map<SettingsSection, SettingsPageFactory> &registeredPages() {
  static std::map<SettingsSection, SettingsPageFactory> pages;
  return pages;
}

// Runs on after generalPage has returned when the answer is not at hand at once. The card comes as
// a QPointer because the user may leave the page in the meantime and delete it.
QCoro::Task<void> addUpdateRowWhenSupported(QPointer<SettingsCard> into) {
  const bool supported = co_await AppUpdater::isSupported();
  // The card is tested after the wait, not before it, since it can only go away while this is
  // suspended. Without support the card stays as generalPage built it.
  if (!supported || !into)
    co_return;
  // The card's layout has to be a QVBoxLayout: for another kind the cast gives null, and the next
  // line uses the result as it is.
  auto *layout = qobject_cast<QVBoxLayout *>(into->layout());
  // The divider is added together with the row, so a card without the update row does not end in a
  // stray line.
  layout->addWidget(settingsDivider());
  // While a check runs the row says so, and a tap on it cancels the check. The controller may be
  // made by the first check, so the row starts following it then.
  struct Follow {
    // Null until the row exists: the row's tap handler needs the Follow first, so the pointer is
    // filled in afterwards.
    QPointer<NavRow> row;
    // What update() saw last; the tap handler reads it to choose between cancelling a check and
    // starting one.
    bool checking = false;
    // Only compared, never dereferenced. It keeps a later tap from connecting the same controller
    // again, which would run update() twice for each change.
    AppUpdateController *followed = nullptr;
    // Asks the updater for the state afresh instead of relying on the signal, so it can also be
    // called by hand. No controller counts as no check running.
    void update() {
      const std::shared_ptr<AppUpdateController> c = AppUpdater::controller();
      checking = c && c->state().kind == UpdateStateKind::checking;
      if (row)
        row->setText(checking ? QStringLiteral("Checking for updates…")
                              : QStringLiteral("Check for updates"));
    }
    // Static, with the shared pointer passed in, because the connection has to hold its own share
    // of the Follow. Calling it again is harmless: it does nothing without a controller, with the
    // one already followed, or once the row is gone.
    static void attach(const std::shared_ptr<Follow> &self) {
      const std::shared_ptr<AppUpdateController> c = AppUpdater::controller();
      if (!c || c.get() == self->followed || !self->row)
        return;
      self->followed = c.get();
      // The row is the context object, so the connection ends with the row and gives up its share
      // of the Follow.
      QObject::connect(c.get(), &AppUpdateController::changed, self->row, [self] { self->update(); });
    }
  };
  // Shared because it has to outlast this coroutine: the row's tap handler and the connection made
  // in attach() keep it alive.
  auto follow = std::make_shared<Follow>();
  auto *row = new NavRow(QStringLiteral("generalCheckUpdates"), IconKind::refresh,
                         QStringLiteral("Check for updates"), [follow] {
                           // This branch does not call update(), so a new label after a cancel
                           // comes through the controller's changed signal.
                           if (follow->checking) {
                             AppUpdater::cancelCheck();
                             return;
                           }
                           // The order matters. The controller may exist only after
                           // checkForUpdates(), so attach() comes second, and update() last picks
                           // up a state that was set before the connection was there.
                           AppUpdater::checkForUpdates();
                           Follow::attach(follow);
                           follow->update();
                         });
  // Has to come before attach(), which gives up while the row is null.
  follow->row = row;
  layout->addWidget(row);
  Follow::attach(follow);
  // Gives the right label when a check was already running as the page opened.
  follow->update();
}

// The running build's version, as the host reports it; the row waits for the answer.
QCoro::Task<void> fillVersion(QPointer<QLabel> value) {
  // The label may be deleted during this wait, so it is tested again before it is written to. When
  // no version comes back the row says "Unknown".
  const std::optional<QString> version = co_await AppUpdater::runningVersionText();
  if (value)
    value->setText(version.value_or(QStringLiteral("Unknown")));
}

} // namespace

// Sections with a page in the switch always get that page; a factory registered for one of them is
// never asked. The switch has no default, so a compiler can warn when a new section is added
// without a case.
QWidget *buildSettingsPage(SettingsSection section, QWidget *host) {
  switch (section) {
  case SettingsSection::profile:
    return profilePage(host);
  case SettingsSection::signing:
    return signingPage(host);
  case SettingsSection::account:
    return accountPage(host);
  case SettingsSection::general:
    return generalPage(host);
  case SettingsSection::appearance:
    return appearancePage(host);
  case SettingsSection::notifications:
    return notificationsPage(host);
  case SettingsSection::privacy:
    return privacyPage(host);
  case SettingsSection::chats:
    return chatsPage(host);
  case SettingsSection::dataUsage:
    return dataUsagePage(host);
  case SettingsSection::advanced:
    return advancedPage(host);
  // These two leave the switch and take the page registered for them, or the placeholder when
  // there is none.
  case SettingsSection::browsers:
  case SettingsSection::backups:
    break;
  }
  if (const auto it = registeredPages().find(section); it != registeredPages().end())
    return it->second(host);
  return notBuiltPage(section);
}

// A second factory for the same section replaces the first. The map is read when a page is built,
// so registering has to happen before the section is opened; a placeholder already on screen
// stays.
void registerSettingsPage(SettingsSection section, SettingsPageFactory factory) {
  registeredPages()[section] = std::move(factory);
}

// The text tells just two cases apart: backups, and everything else, which reads "Paired
// browsers". Give a further section without a page its own wording here.
QWidget *notBuiltPage(SettingsSection section) {
  auto *body = new SettingsPageBody;
  body->setObjectName(QStringLiteral("settingsNotBuiltPage"));
  const QString what = section == SettingsSection::backups ? QStringLiteral("Backup and restore")
                                                           : QStringLiteral("Paired browsers");
  auto *empty = new EmptyState(IconKind::infoOutline, what + QStringLiteral(" not built yet"),
                               QStringLiteral("This version of Tallowmark does not have this feature yet."));
  empty->setObjectName(QStringLiteral("settingsNotBuilt"));
  body->add(empty);
  // The stretch takes up the spare height, so the content stays at the top; the other pages end
  // the same way.
  body->addStretch();
  return body;
}

// Labels and buttons show the settings as they are while the page is being built. The handlers
// read SettingsController again when they run, so they work on the current values and not on this
// snapshot.
QWidget *profilePage(QWidget *host) {
  SettingsController &s = SettingsController::instance();
  // The handlers hold the host as a QPointer, so one that runs after the host was deleted finds
  // null instead of a dangling pointer.
  QPointer<QWidget> ctx(host);
  auto *body = new SettingsPageBody;
  body->setObjectName(QStringLiteral("profilePage"));
  // The second argument is the radius: 52 gives a widget of 104 by 104.
  auto *avatar = new ProfileAvatar(s.initials(), 52);
  auto *avatarRow = new QWidget;
  auto *ar = new QVBoxLayout(avatarRow);
  ar->setContentsMargins(0, 8, 0, 8);
  ar->setSpacing(10);
  avatar->setParent(avatarRow);
  ar->addWidget(avatar, 0, Qt::AlignHCenter);
  QPushButton *photo =
      pillButton(s.hasAvatar() ? QStringLiteral("Change photo") : QStringLiteral("Add photo"),
                 QStringLiteral("profilePhotoButton"), false, avatarRow);
  QObject::connect(photo, &QPushButton::clicked, photo, [ctx] {
    if (ctx)
      editPhoto(ctx);
  });
  ar->addWidget(photo, 0, Qt::AlignHCenter);
  if (s.hasAvatar()) {
    QPushButton *remove =
        pillButton(QStringLiteral("Remove photo"), QStringLiteral("profileRemovePhoto"), true, avatarRow);
    QObject::connect(remove, &QPushButton::clicked, remove, [ctx] {
      // Taken before the photo is cleared, as the undo below has no other source for it. The copy
      // lives as long as the undo handler does.
      const QString before = SettingsController::instance().avatarPng;
      // When the change does not go through there is nothing to undo, so no bar is shown.
      if (!changeSettings(ctx, [](SettingsController &c) { c.avatarPng.clear(); }))
        return;
      showUndoBar(ctx, QStringLiteral("Photo removed"), [ctx, before] {
        changeSettings(ctx, [before](SettingsController &c) { c.avatarPng = before; });
      });
    });
    ar->addWidget(remove, 0, Qt::AlignHCenter);
  }
  body->add(avatarRow);
  const bool noName = s.displayName.isEmpty();
  // Without a name of its own the row offers the active identity's, the one contacts see.
  const std::optional<IdentityRecord> active = IdentityController::instance().active();
  const QString identityName = active ? active->nickname.trimmed() : QString();
  // With displayName "Bo" the row shows "Bo", whatever the identity is called. With no displayName
  // and the nickname " Ann " it shows "Ann"; with a blank nickname or no active identity it shows
  // "Your name".
  const QString shownName = !noName                  ? s.displayName
                            : identityName.isEmpty() ? QStringLiteral("Your name")
                                                     : identityName;
  auto *name =
      new EditRow(QStringLiteral("profileNameRow"), IconKind::person, shownName, noName, false, [ctx] {
        if (!ctx)
          return;
        // The dialog trims the text, so a name made only of spaces arrives here as an empty one.
        std::function<void(QString)> saved = [ctx](QString text) {
          // A blank name keeps the one there is.
          if (text.isEmpty())
            return;
          changeSettings(ctx, [text](SettingsController &c) { c.displayName = text; });
        };
        // Opens with the stored name, not the one the row shows. A nickname offered by the row is
        // therefore not turned into the user's own name by pressing Save: the field is empty then,
        // and an empty text changes nothing.
        editText(ctx, SettingsController::instance().displayName, saved, QStringLiteral("Your name"), {},
                 SettingsController::kMaxDisplayNameLength);
      });
  body->add(new SettingsCard({name}));
  body->add(new SettingsCaption(QStringLiteral("Your name and photo are kept on this device. Contacts see "
                                               "the nickname of the identity you message them from.")));
  body->addStretch();
  return body;
}

// The page is returned at once with an empty version; two coroutines started here complete it
// later. Neither task is kept, as a QCoro task runs on without its handle.
QWidget *generalPage(QWidget *) {
  auto *body = new SettingsPageBody;
  body->setObjectName(QStringLiteral("generalPage"));
  auto *version = new InfoRow(QStringLiteral("generalVersion"), IconKind::infoOutline,
                              QStringLiteral("Version"), QString());
  auto *card = new SettingsCard({version});
  body->add(card);
  // The value label is found by its object name, so "rowValue" has to match the name InfoRow gives
  // it. If it is not found, fillVersion gets null and the version stays blank.
  fillVersion(version->findChild<QLabel *>(QStringLiteral("rowValue")));
  body->add(new SettingsCaption(
      QStringLiteral("Tallowmark signs documents and sign-in requests with an identity that "
                     "lives on this device. Network options are under Advanced.")));
  body->addStretch();
  // The update row appears only once updating is known to be possible.
  addUpdateRowWhenSupported(card);
  return body;
}

QWidget *appearancePage(QWidget *host) {
  SettingsController &s = SettingsController::instance();
  QPointer<QWidget> ctx(host);
  auto *body = new SettingsPageBody;
  body->setObjectName(QStringLiteral("appearancePage"));
  body->add(new SectionLabel(QStringLiteral("Theme")));
  // ChoiceRow hands values around as QVariant, so the enum goes in as an int and the handler casts
  // it back. Each option has to use the same cast as the current value, or none would match it.
  body->add(new SettingsCard({new ChoiceRow(QStringLiteral("appearanceTheme"), static_cast<int>(s.themeMode),
                                            {{static_cast<int>(ThemeMode::system), QStringLiteral("System")},
                                             {static_cast<int>(ThemeMode::light), QStringLiteral("Light")},
                                             {static_cast<int>(ThemeMode::dark), QStringLiteral("Dark")}},
                                            [ctx](QVariant v) {
                                              const auto mode = static_cast<ThemeMode>(v.toInt());
                                              changeSettings(
                                                  ctx, [mode](SettingsController &c) { c.themeMode = mode; });
                                            })}));
  body->add(new SettingsCaption(QStringLiteral("\"System\" follows your device's light or dark setting.")));
  body->add(new SectionLabel(QStringLiteral("Contrast")));
  body->add(new SettingsCard({new ChoiceRow(
      QStringLiteral("appearanceContrast"), static_cast<int>(s.contrastMode),
      {{static_cast<int>(ContrastMode::system), QStringLiteral("System")},
       {static_cast<int>(ContrastMode::standard), QStringLiteral("Standard")},
       {static_cast<int>(ContrastMode::high), QStringLiteral("High")}},
      [](QVariant v) {
        const auto mode = static_cast<ContrastMode>(v.toInt());
        SettingsController::instance().mutate([mode](SettingsController &c) { c.contrastMode = mode; });
      })}));
  body->add(new SettingsCaption(
      QStringLiteral("\"High\" sets text and controls apart from their ground as strongly as it can; "
                     "\"System\" follows your desktop's contrast setting.")));
  body->add(new SectionLabel(QStringLiteral("Message text size")));
  // The labels rely on the order of kMessageTextScales: index 0 is small, 1 the default and 2
  // large. The scale itself is stored, not the index.
  body->add(new SettingsCard(
      {new ChoiceRow(QStringLiteral("appearanceTextSize"), s.messageTextScale,
                     {{SettingsValues::kMessageTextScales[0], QStringLiteral("Small")},
                      {SettingsValues::kMessageTextScales[1], QStringLiteral("Default")},
                      {SettingsValues::kMessageTextScales[2], QStringLiteral("Large")}},
                     [ctx](QVariant v) {
                       const double scale = v.toDouble();
                       changeSettings(ctx, [scale](SettingsController &c) { c.messageTextScale = scale; });
                     })}));
  body->add(new SectionLabel(QStringLiteral("Chat list")));
  // boolRow is given the setting as a pointer to member, so this page needs no handler for it.
  body->add(new SettingsCard({boolRow(
      QStringLiteral("appearanceCompact"), IconKind::chatBubbleOutline, QStringLiteral("Compact rows"),
      QStringLiteral("Fit more conversations on screen"), &SettingsController::compactChatList)}));
  body->addStretch();
  return body;
}

// The rows for signature and sign-in requests are also on signingPage, with the same names and the
// same settings behind them. A change to their wording belongs in both places.
QWidget *notificationsPage(QWidget *) {
  auto *body = new SettingsPageBody;
  body->setObjectName(QStringLiteral("notificationsPage"));
  body->add(new SectionLabel(QStringLiteral("Notify me about")));
  body->add(new SettingsCard(
      withDividers({boolRow(QStringLiteral("notifySign"), IconKind::pen, QStringLiteral("Signature requests"),
                            {}, &SettingsController::notifySign),
                    boolRow(QStringLiteral("notifyAuth"), IconKind::verifiedUser,
                            QStringLiteral("Sign-in requests"), {}, &SettingsController::notifyAuth),
                    boolRow(QStringLiteral("notifyMessages"), IconKind::chatBubbleOutline,
                            QStringLiteral("Messages"), {}, &SettingsController::notifyMessages)})));
  body->add(new SectionLabel(QStringLiteral("Style")));
  body->add(new SettingsCard(withDividers(
      {boolRow(QStringLiteral("notificationSound"), IconKind::speaker, QStringLiteral("Sound"), {},
               &SettingsController::notificationSound),
       boolRow(QStringLiteral("notificationPreview"), IconKind::bell, QStringLiteral("Show message preview"),
               QStringLiteral("Display message text in notifications"),
               &SettingsController::notificationPreview)})));
  body->addStretch();
  return body;
}

QWidget *chatsPage(QWidget *) {
  auto *body = new SettingsPageBody;
  body->setObjectName(QStringLiteral("chatsPage"));
  body->add(new SettingsCard(withDividers(
      {boolRow(QStringLiteral("chatsEnterToSend"), IconKind::keyboard, QStringLiteral("Enter key sends"),
               QStringLiteral("Press Enter to send, Shift+Enter for a new line"),
               &SettingsController::enterToSend),
       boolRow(QStringLiteral("chatsLinkPreviews"), IconKind::link, QStringLiteral("Generate link previews"),
               QStringLiteral("Fetch a title and image for links in your chats"),
               &SettingsController::linkPreviews),
       boolRow(QStringLiteral("chatsMedia"), IconKind::download, QStringLiteral("Auto-download media"),
               QStringLiteral("Include preview thumbnails and other media"),
               &SettingsController::mediaAutoDownload)})));
  // The settings this text refers to are the two on dataUsagePage, lowDataMode and
  // downloadOnWifiOnly.
  body->add(new SettingsCaption(QStringLiteral("Link previews are fetched by this device from the linked "
                                               "site, which can see your IP address. Data usage "
                                               "settings can limit when this happens.")));
  body->addStretch();
  return body;
}

// The rows are tied to two flags and limit nothing by themselves; code that fetches data has to
// look at the flags.
QWidget *dataUsagePage(QWidget *) {
  auto *body = new SettingsPageBody;
  body->setObjectName(QStringLiteral("dataUsagePage"));
  body->add(new SettingsCard(withDividers(
      {boolRow(QStringLiteral("dataLowData"), IconKind::download, QStringLiteral("Low data mode"),
               QStringLiteral("Reduce network usage where possible"), &SettingsController::lowDataMode),
       boolRow(QStringLiteral("dataWifiOnly"), IconKind::hub, QStringLiteral("Download over Wi-Fi only"), {},
               &SettingsController::downloadOnWifiOnly)})));
  body->addStretch();
  return body;
}

} // namespace tallowmark
