/*
 * Chains the PIN dialogs and the settings store into complete flows. Changing or removing a PIN
 * first asks for the current one, then offers a sheet with both choices, while a first PIN goes
 * straight to setNewPin(). Each dialog is awaited, so the flows that go on to use the context
 * widget hold it in a QPointer and test it after waiting. Store failures appear as an error
 * message over that widget.
 */
#include "PinFlows.h"

#include "DevicePasswordDialog.h"
#include "NewPinDialog.h"
#include "VerifyPinDialog.h"

#include "lock/ConfirmActionAuth.h"
#include "lock/DeviceAuth.h"
#include "settings/SettingsController.h"
#include "ui/ErrorSnack.h"
#include "ui/Icons.h"
#include "ui/MessageBarHost.h"
#include "ui/Palette.h"
#include "ui/Sheet.h"
#include "ui/Style.h"
#include "ui/Theme.h"

#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>

namespace tallowmark {

namespace {

// A context that was destroyed during a flow arrives as null, and the message is then skipped.
void snack(QWidget *context, const QString &text) {
  if (context)
    showMessageBar(context, text);
}

// Adds one choice to the sheet; a click finishes the sheet with the choice string, which the
// caller compares. Any choice other than "change" gets the object name of the remove row, so a
// third row needs a case of its own.
QPushButton *sheetRow(Sheet *sheet, IconKind icon, const QString &text, const QString &choice, bool danger) {
  auto *b = new QPushButton(text, sheet);
  b->setObjectName(choice == QLatin1String("change") ? QStringLiteral("pinSheetChange")
                                                     : QStringLiteral("pinSheetRemove"));
  setButtonKind(b, ButtonKind::row);
  setTone(b, danger ? Tone::danger : Tone::primary);
  b->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  b->setIconSize(QSize(22, 22));
  b->setIcon(glyphIcon(icon, danger ? Tone::danger : Tone::secondary, 22));
  QObject::connect(b, &QPushButton::clicked, sheet, [sheet, choice] { sheet->finish(choice); });
  sheet->content()->addWidget(b);
  return b;
}

} // namespace

// The result tells whether a PIN exists, not whether it was changed: cancelling while an old PIN
// is stored still gives true.
QCoro::Task<bool> setNewPin(QWidget *context) {
  QPointer<QWidget> alive(context);
  SettingsController &settings = SettingsController::instance();
  const std::optional<QString> pin = co_await NewPinDialog::ask(context);
  // If the context is gone, the PIN just typed is dropped and nothing is stored.
  if (!pin || !alive)
    co_return settings.hasPin();
  const QString chosen = *pin;
  // A PIN the disk did not take would be gone after a restart: it is not reported as set.
  if (const std::optional<StoreError> failed = co_await settings.setPin(chosen)) {
    if (alive)
      showErrorSnack(alive, failed->userText());
    co_return settings.hasPin();
  }
  snack(alive, QStringLiteral("PIN updated"));
  co_return true;
}

QCoro::Task<std::optional<bool>> verifyExisting(QWidget *context) {
  const std::optional<QString> noReason;
  const std::optional<bool> result = co_await VerifyPinDialog::ask(context, noReason);
  co_return result;
}

// Goes from the cheapest check to the most intrusive. A stored PIN answers at once, device
// authentication needs a wait, and the user is asked for a new PIN only when both are lacking.
// Cancelling that dialog gives false, as no PIN exists.
QCoro::Task<bool> ensureScreenLockCanEnable(QWidget *context) {
  QPointer<QWidget> alive(context);
  if (SettingsController::instance().hasPin())
    co_return true;
  const bool available = co_await isDeviceAuthAvailable();
  if (available)
    co_return true;
  if (!alive)
    co_return false;
  const bool set = co_await setNewPin(alive);
  co_return set;
}

// With no PIN stored there is nothing to verify or remove, so the flow shrinks to setting one.
QCoro::Task<bool> showChangePinFlow(QWidget *context) {
  QPointer<QWidget> alive(context);
  SettingsController &settings = SettingsController::instance();
  if (!settings.hasPin()) {
    const bool set = co_await setNewPin(context);
    co_return set;
  }
  const std::optional<bool> verified = co_await verifyExisting(context);
  // The first test covers a dismissed dialog, the second a cancelled one. Both end the flow with
  // the stored PIN untouched.
  if (!verified || !*verified || !alive)
    co_return settings.hasPin();

  auto *sheet = new Sheet(QString(), 420);
  sheet->setObjectName(QStringLiteral("pinSheet"));
  // A bottom sheet as wide as it may be, its rows across it.
  sheet->setMinimumWidth(std::min(sheet->maximumWidth(), alive->window()->width() - 32));
  sheetRow(sheet, IconKind::key, QStringLiteral("Change PIN"), QStringLiteral("change"), false);
  sheetRow(sheet, IconKind::deleteOutline, QStringLiteral("Remove PIN"), QStringLiteral("remove"), true);
  // A sheet dismissed without a choice is expected to match neither string below, so the flow ends
  // at the last return with nothing changed.
  const QVariant choice = co_await sheet->open(alive);
  if (!alive)
    co_return settings.hasPin();
  if (choice.toString() == QLatin1String("change")) {
    const bool set = co_await setNewPin(alive);
    co_return set;
  }
  if (choice.toString() == QLatin1String("remove")) {
    // Taken before the PIN goes: a lock left without one is turned off by the gate at once.
    const bool wasLocking = settings.screenLock;
    if (const std::optional<StoreError> failed = settings.clearPin()) {
      showErrorSnack(alive, failed->userText());
      co_return false;
    }
    // The lock is switched off and mentioned in the message just for users who had it on; for the
    // others the setting is not written.
    if (wasLocking) {
      if (const std::optional<StoreError> failed =
              settings.mutate([](SettingsController &s) { s.screenLock = false; })) {
        showErrorSnack(alive, failed->userText());
        co_return false;
      }
      snack(alive, QStringLiteral("PIN removed. Screen lock turned off."));
    } else {
      snack(alive, QStringLiteral("PIN removed"));
    }
    co_return false;
  }
  co_return settings.hasPin();
}

// Connects the dialogs of this directory to the authentication code, which reaches them through
// the installed callback and object and so needs no knowledge of the widgets.
void installLockPrompts() {
  setPinPrompt([](QObject *context, QString reason) -> QCoro::Task<bool> {
    // The cast gives null when the context is not a widget, and the dialog is then asked for
    // without one.
    QWidget *over = qobject_cast<QWidget *>(context);
    const std::optional<QString> why = reason;
    const std::optional<bool> result = co_await VerifyPinDialog::ask(over, why);
    // The caller expects yes or no, so a dismissed dialog counts as not confirmed.
    co_return result.value_or(false);
  });
  setDeviceAuth(std::make_shared<PamDeviceAuth>());
}

} // namespace tallowmark
