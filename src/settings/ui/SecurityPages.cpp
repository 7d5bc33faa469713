// The pages Signing, Account, Privacy and Advanced.
#include "SettingsPages.h"

#include "EditDialog.h"
#include "SettingsActions.h"
#include "SettingsBoolRow.h"
#include "SettingsChange.h"

#include "identity/ui/RotateKeysFlow.h"
#include "lock/AppLock.h"
#include "lock/ui/PinFlows.h"
#include "peers/PeerNodeController.h"
#include "settings/BootstrapAddress.h"
#include "settings/SettingsController.h"
#include "signin/ui/SignaturePreview.h"
#include "ui/Icons.h"
#include "ui/widgets/SectionLabel.h"

#include <QPointer>
#include <QSignalBlocker>

#include <QVBoxLayout>
#include <memory>

namespace tallowmark {

namespace {

// A switch whose change must pass a check first: it shows the stored value while the check runs
// (a PIN dialog, say) and takes the new one only once the setting has it.
QCoro::Task<void> runGuarded(QPointer<QWidget> ctx, QCoro::Task<void> (*toggle)(QWidget *, bool), bool on,
                             QPointer<ToggleSwitch> shown, bool SettingsController::*field) {
  if (!ctx)
    co_return;
  // The tap has already flipped the switch, so it is put back first. With the setting off, a tap
  // gives on = true and a switch that shows on; it returns to off here and goes on again below
  // only if toggle has changed the setting.
  if (shown && shown->isChecked() != SettingsController::instance().*field) {
    // Without the blocker setChecked() would signal a change and start this whole check again.
    const QSignalBlocker quiet(shown.data());
    shown->setChecked(SettingsController::instance().*field);
  }
  QWidget *context = ctx.data();
  // toggle has to write the setting itself; this function only shows the outcome.
  co_await toggle(context, on);
  // The setting is read afresh after the wait. The switch may have been deleted with its page by
  // then, which the QPointer shows.
  if (shown && shown->isChecked() != SettingsController::instance().*field) {
    const QSignalBlocker quiet(shown.data());
    shown->setChecked(SettingsController::instance().*field);
  }
}

// field and toggle have to belong together: the row shows field, and toggle is what changes it.
SwitchRow *guardedRow(const QString &name, IconKind icon, const QString &title, const QString &subtitle,
                      bool SettingsController::*field, QPointer<QWidget> ctx,
                      QCoro::Task<void> (*toggle)(QWidget *, bool)) {
  // The handler needs the switch, but the switch exists only once the row is constructed with that
  // handler. The shared box is filled right after and read at the tap.
  auto shown = std::make_shared<QPointer<ToggleSwitch>>();
  auto *row =
      new SwitchRow(name, icon, title, subtitle, SettingsController::instance().*field,
                    [ctx, toggle, shown, field](bool on) { runGuarded(ctx, toggle, on, *shown, field); });
  *shown = row->toggle();
  return row;
}

} // namespace

// The preview, the row titles and the choice of rows follow the settings as they are at this
// moment; the handlers read the current ones when they run.
QWidget *signingPage(QWidget *host) {
  SettingsController &s = SettingsController::instance();
  QPointer<QWidget> ctx(host);
  auto *body = new SettingsPageBody;
  body->setObjectName(QStringLiteral("signingPage"));
  body->add(new SectionLabel(QStringLiteral("Your signature")));
  auto *preview = new QWidget;
  auto *previewBox = new QVBoxLayout(preview);
  previewBox->setContentsMargins(16, 12, 16, 4);
  previewBox->addWidget(new SignaturePreview(s.signaturePng, 96));
  // The preview is the first entry of the same card as the actions; the row for removing is added
  // only when there is a signature.
  QList<QWidget *> rows{preview};
  rows.append(new NavRow(
      QStringLiteral("signingAdopt"), IconKind::gesture,
      s.hasSignature() ? QStringLiteral("Replace signature") : QStringLiteral("Add your signature"), [ctx] {
        if (ctx)
          adoptSignature(ctx);
      }));
  if (s.hasSignature())
    rows.append(new NavRow(
        QStringLiteral("signingRemove"), IconKind::deleteOutline, QStringLiteral("Remove signature"),
        [ctx] {
          // Kept for the undo, so it has to be read before the signature is cleared. If the change
          // does not go through, no undo is offered.
          const QString before = SettingsController::instance().signaturePng;
          if (!changeSettings(ctx, [](SettingsController &c) { c.signaturePng.clear(); }))
            return;
          showUndoBar(ctx, QStringLiteral("Signature removed"), [ctx, before] {
            changeSettings(ctx, [before](SettingsController &c) { c.signaturePng = before; });
          });
        },
        true));
  body->add(new SettingsCard(withDividers(rows)));
  body->add(new SettingsCaption(
      QStringLiteral("Draw or type your signature once. It stays on this device and is placed "
                     "into the document field when you approve a signing request.")));
  body->add(new SectionLabel(QStringLiteral("Approval")));
  // Goes through guardedRow, so the switch moves only after toggleBiometricPerAction has changed
  // biometricPerAction.
  body->add(new SettingsCard({guardedRow(
      QStringLiteral("signingConfirmEvery"), IconKind::lockOutline, QStringLiteral("Confirm every signature"),
      QStringLiteral("Require biometrics or your PIN before each signature or sign-in"),
      &SettingsController::biometricPerAction, ctx, &toggleBiometricPerAction)}));
  // Decided while the page is built, from the stored value and not from the switch.
  if (s.biometricPerAction)
    body->add(new SettingsCaption(
        QStringLiteral("Messages are confirmed once per conversation, not per message.")));
  body->add(new SectionLabel(QStringLiteral("Notify me about")));
  // These two rows are on notificationsPage as well, tied to the same settings, so keep both
  // places alike.
  body->add(new SettingsCard(
      withDividers({boolRow(QStringLiteral("notifySign"), IconKind::pen, QStringLiteral("Signature requests"),
                            {}, &SettingsController::notifySign),
                    boolRow(QStringLiteral("notifyAuth"), IconKind::verifiedUser,
                            QStringLiteral("Sign-in requests"), {}, &SettingsController::notifyAuth)})));
  body->addStretch();
  return body;
}

// The page changes nothing itself: each row starts a flow of its own, and only while the host
// still exists.
QWidget *accountPage(QWidget *host) {
  SettingsController &s = SettingsController::instance();
  QPointer<QWidget> ctx(host);
  auto *body = new SettingsPageBody;
  body->setObjectName(QStringLiteral("accountPage"));
  // The title depends on whether there is a PIN, but both cases start the same flow.
  auto *pin = new NavRow(QStringLiteral("accountPin"), IconKind::lockOutline,
                         s.hasPin() ? QStringLiteral("Change PIN") : QStringLiteral("Set PIN"), [ctx] {
                           if (ctx)
                             showChangePinFlow(ctx);
                         });
  auto *rotate =
      new NavRow(QStringLiteral("accountRotate"), IconKind::key, QStringLiteral("Rotate keys"), [ctx] {
        if (ctx)
          showRotateKeysFlow(ctx);
      });
  auto *del = new NavRow(
      QStringLiteral("accountDelete"), IconKind::deleteOutline, QStringLiteral("Delete account"),
      [ctx] {
        if (ctx)
          deleteActiveIdentity(ctx);
      },
      true);
  body->add(new SettingsCard(withDividers({pin, rotate, del})));
  body->addStretch();
  return body;
}

QWidget *privacyPage(QWidget *host) {
  const SettingsController &settings = SettingsController::instance();
  QPointer<QWidget> ctx(host);
  auto *body = new SettingsPageBody;
  body->setObjectName(QStringLiteral("privacyPage"));
  body->add(new SettingsCard(
      {guardedRow(QStringLiteral("privacyAppLock"), IconKind::lockOutline, QStringLiteral("App lock"),
                  QStringLiteral("Require biometrics or your PIN to open Tallowmark"),
                  &SettingsController::screenLock, ctx, &toggleScreenLock)}));
  // Explains a lock that is off without the user having chosen so here: it needs both the setting
  // to be off and AppLockState to report the reason. The wording comes from AppLockState too.
  if (!settings.screenLock && AppLockState::instance().turnedOffWithoutKey()) {
    auto *why = new SettingsCaption(AppLockState::turnedOffWithoutKeyText());
    why->setObjectName(QStringLiteral("privacyAppLockOff"));
    body->add(why);
  }
  body->add(new SettingsCaption(
      QStringLiteral("To confirm each signature as well, see Signing → Confirm every signature.")));
  body->add(new SectionLabel(QStringLiteral("Lock after idle")));
  QList<std::pair<QVariant, QString>> idleChoices;
  // The choices follow kIdleLockMinutes, so a value added there gets its label here. 0 reads
  // "Off", 1 "1 minute", 60 "1 hour" and the rest are counted in minutes: 5 would read "5 minutes"
  // and 120 "120 minutes".
  for (int minutes : SettingsValues::kIdleLockMinutes)
    idleChoices.append({minutes, minutes == 0    ? QStringLiteral("Off")
                                 : minutes == 60 ? QStringLiteral("1 hour")
                                 : minutes == 1  ? QStringLiteral("1 minute")
                                                 : QStringLiteral("%1 minutes").arg(minutes)});
  // The time is saved whether App lock is on or off; the caption below tells the user that it
  // counts only with the lock on.
  body->add(new SettingsCard({new ChoiceRow(
      QStringLiteral("privacyIdleLock"), settings.lockAfterIdleMinutes, idleChoices, [ctx](QVariant v) {
        const int minutes = v.toInt();
        changeSettings(ctx, [minutes](SettingsController &c) { c.lockAfterIdleMinutes = minutes; });
      })}));
  body->add(new SettingsCaption(QStringLiteral(
      "With App lock on, Tallowmark locks after this long without a key press or a click, even while its "
      "window is in front. Lock it at once with Ctrl+L.")));
  body->add(new SectionLabel(QStringLiteral("Messaging")));
  body->add(new SettingsCard(withDividers(
      {boolRow(QStringLiteral("privacyReadReceipts"), IconKind::checkCircle, QStringLiteral("Read receipts"),
               QStringLiteral("Let contacts know when you've read their messages"),
               &SettingsController::readReceipts),
       boolRow(QStringLiteral("privacyTyping"), IconKind::chatBubbleOutline,
               QStringLiteral("Typing indicators"), QStringLiteral("Show contacts when you're typing"),
               &SettingsController::typingIndicators)})));
  // Fixed text, not worked out from the settings: it has to be changed along with the defaults of
  // readReceipts and typingIndicators.
  body->add(new SettingsCaption(QStringLiteral("Both are off by default.")));
  body->addStretch();
  return body;
}

QWidget *advancedPage(QWidget *host) {
  SettingsController &s = SettingsController::instance();
  QPointer<QWidget> ctx(host);
  auto *body = new SettingsPageBody;
  body->setObjectName(QStringLiteral("advancedPage"));
  body->add(new SectionLabel(QStringLiteral("Network")));
  // There is no separate offline setting: an empty defaultPeer is what being offline means here.
  const bool offline = s.defaultPeer.isEmpty();
  QList<QWidget *> rows;
  rows.append(new EditRow(
      QStringLiteral("advancedDefaultPeer"), IconKind::hub,
      offline ? QStringLiteral("Offline (no default peer)") : s.defaultPeer, offline, !offline, [ctx] {
        if (!ctx)
          return;
        // Unlike the name on profilePage, an empty text is saved, since clearing the field is how
        // the user goes offline.
        std::function<void(QString)> saved = [ctx](QString text) {
          changeSettings(ctx, [text](SettingsController &c) { c.defaultPeer = text; });
        };
        // Runs on the trimmed text before it is saved. An error text keeps the dialog open, so
        // saved gets only a list that passed.
        EditDialog::Check check = [](const QString &text) { return bootstrapListError(text); };
        editText(ctx, SettingsController::instance().defaultPeer, saved,
                 QStringLiteral("Default peers (bootstrap multiaddrs, comma-separated)"), check);
      }));
  // Offered for whatever differs from the default, so an empty value, meaning offline, can be
  // reset as well.
  if (s.defaultPeer != QLatin1String(SettingsController::kDefaultBootstrapPeer))
    rows.append(new NavRow(QStringLiteral("advancedResetPeer"), IconKind::refresh,
                           QStringLiteral("Reset to default peer"), [ctx] {
                             changeSettings(ctx, [](SettingsController &c) {
                               c.defaultPeer = QString::fromLatin1(SettingsController::kDefaultBootstrapPeer);
                             });
                           }));
  rows.append(new SwitchRow(QStringLiteral("advancedFullPeer"), IconKind::settings,
                            QStringLiteral("Run as full peer"),
                            QStringLiteral("Listen on QUIC, join the DHT, and serve/relay for other peers"),
                            s.runFullPeer, [ctx](bool on) {
                              // The setting is changed first, and the peer is started or stopped
                              // only if that went through. A failed change therefore leaves the
                              // peer running or stopped as it was.
                              if (!changeSettings(ctx, [on](SettingsController &c) { c.runFullPeer = on; }))
                                return;
                              // Not waited for: the peer reports its own outcome.
                              if (on)
                                PeerNodeController::instance().start();
                              else
                                PeerNodeController::instance().stop();
                            }));
  body->add(new SettingsCard(withDividers(rows)));
  body->add(new SettingsCaption(QStringLiteral(
      "The Tallowmark peer the app bootstraps to for publishing and resolving identities and for messaging. "
      "Clear it to "
      "run offline — online steps (publish/resolve) are skipped and no connection is required.")));
  body->addStretch();
  return body;
}

} // namespace tallowmark
