/*
 * Runs a key rotation as one coroutine: explanation dialog, owner confirmation, rotation behind a
 * progress dialog, then a result dialog. The nickname and folder are read once at the start, so a
 * later change of the active identity does not redirect the rotation. The context widget can be
 * destroyed at each suspension, so it is held by a guarded pointer and tested again after each
 * wait that is followed by more work.
 */
#include "RotateKeysFlow.h"

#include "base/ErrorText.h"
#include "identity/IdentityController.h"
#include "identity/flows/IdentityKeyRotation.h"
#include "lock/ConfirmActionAuth.h"
#include "ui/Dialog.h"
#include "ui/Icons.h"
#include "ui/Palette.h"
#include "ui/Style.h"
#include "ui/Theme.h"
#include "ui/widgets/BusyIndicator.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>

#include <exception>
#include <optional>

namespace tallowmark {

namespace {

QLabel *dialogText(const QString &text, QWidget *parent) {
  auto *label = new QLabel(text, parent);
  label->setObjectName(QStringLiteral("dialogText"));
  // Nicknames and error texts end up in this label; plain text keeps markup characters in them
  // from being interpreted.
  label->setTextFormat(Qt::PlainText);
  label->setWordWrap(true);
  label->setTextInteractionFlags(Qt::TextSelectableByMouse);
  setTextRole(label, TextRole::body);
  return label;
}

QString explanation(const QString &nickname) {
  return QLatin1Char('"') + nickname + QLatin1Char('"') +
         QStringLiteral(
             " gets new signing and encryption keys. Your address, contacts, and history stay the same.\n\n"
             "Afterwards:\n"
             "• Browsers you paired for passwords must be paired again.\n"
             "• Contacts pick up your new keys automatically. Messages already on their way to you still "
             "open for 7 days.\n"
             "• Backups made before now restore your OLD keys. Make a new backup right after.\n\n"
             "Do this if you think your keys may have been exposed, or as routine hygiene.");
}

// Shown without waiting: no buttons, and neither Escape nor the window's close ends it.
Dialog *openProgress(QWidget *context) {
  // Created without a parent because the context may be null. When there is a window, the later
  // setParent call passes the existing flags together with Qt::Dialog, since reparenting resets
  // the flags and would otherwise embed the dialog as a child widget.
  auto *progress = new Dialog(QString());
  progress->setObjectName(QStringLiteral("rotateKeysProgress"));
  progress->setDismissible(false);
  progress->setWindowFlag(Qt::WindowCloseButtonHint, false);
  auto *row = new QHBoxLayout;
  row->setSpacing(14);
  row->addWidget(new BusyIndicator(22, Tone::accent, progress));
  row->addWidget(dialogText(QStringLiteral("Rotating keys…"), progress), 1);
  progress->content()->addLayout(row);
  if (context && context->window())
    progress->setParent(context->window(), progress->windowFlags() | Qt::Dialog);
  // Set before show(), because Qt does not apply a modality change to a window that is already
  // visible. With a context only its window is blocked, without one the whole application.
  progress->setWindowModality(context ? Qt::WindowModal : Qt::ApplicationModal);
  progress->show();
  progress->raise();
  return progress;
}

} // namespace

QCoro::Task<void> showRotateKeysFlow(QWidget *contextArg) {
  // The raw argument could dangle after the first co_await; the guarded pointer turns null when
  // the widget is destroyed.
  QPointer<QWidget> context(contextArg);
  auto &identities = IdentityController::instance();
  const std::optional<IdentityRecord> record = identities.active();
  const std::optional<QString> dir = identities.activeDir();
  if (!record || !dir)
    co_return;

  auto *ask = new Dialog(QStringLiteral("Rotate keys?"));
  ask->setObjectName(QStringLiteral("rotateKeysDialog"));
  ask->setMinimumWidth(440);
  // The dialog's own body shows the whole text and scrolls only on a screen too short for it.
  ask->content()->addWidget(dialogText(explanation(record->nickname), ask));
  ask->addAction(QStringLiteral("Cancel"), QStringLiteral("cancel"));
  QPushButton *confirm =
      ask->addAction(QStringLiteral("Rotate keys"), QStringLiteral("rotate"), Dialog::ActionRole::primary);
  confirm->setObjectName(QStringLiteral("rotate-keys-confirm"));
  const QVariant answer = co_await ask->open(context);
  // Only the exact answer "rotate" goes on; "cancel", an empty answer or a vanished context ends
  // the flow before anything is touched.
  if (!context || answer.toString() != QLatin1String("rotate"))
    co_return;

  const QString reason = QStringLiteral("Rotate keys for ") + record->nickname;
  // Asked after the explanation, so the owner knows what is being confirmed. This returns true at
  // once when per-action confirmation is switched off.
  const bool confirmed = co_await confirmActionAuth(context, reason);
  if (!confirmed || !context)
    co_return;

  // Parented to the context's window, the dialog can be destroyed together with it during the
  // rotation, hence the guarded pointer.
  QPointer<Dialog> progress = openProgress(context);
  // A normal return fills outcome and a caught exception fills failure, so the code below can tell
  // the two cases apart by failure alone.
  std::optional<KeyRotationOutcome> outcome;
  std::optional<QString> failure;
  try {
    const QString folder = *dir;
    outcome = co_await rotateIdentityKeys(folder);
  } catch (const std::exception &e) {
    // Only the text is kept here: C++ forbids co_await inside a catch handler, so the failure
    // dialog has to be opened after it.
    failure = errorText(e);
  }
  if (progress) {
    progress->setDismissible(true);
    progress->finish({});
    // Deletion is left to the event loop, so events still pending for the dialog do not reach a
    // freed object.
    progress->deleteLater();
  }
  // By now the rotation has already ended; losing the context only means that its result is not
  // shown.
  if (!context)
    co_return;

  Dialog *result = nullptr;
  if (failure) {
    result = new Dialog(QStringLiteral("Keys not changed"));
    result->setObjectName(QStringLiteral("rotateKeysFailed"));
    result->content()->addWidget(dialogText(
        QStringLiteral("Nothing was changed; your current keys still work.\n\n") + *failure, result));
  } else {
    result = new Dialog(QStringLiteral("Keys rotated"));
    result->setObjectName(QStringLiteral("rotateKeysResult"));
    // Dereferencing outcome is valid in this branch alone, where no failure was recorded.
    result->content()->addWidget(dialogText(keyRotationNotes(*outcome), result));
  }
  result->setMinimumWidth(420);
  QPushButton *ok =
      result->addAction(QStringLiteral("OK"), QStringLiteral("ok"), Dialog::ActionRole::primary);
  if (!failure)
    ok->setObjectName(QStringLiteral("rotate-keys-done"));
  co_await result->open(context);
}

} // namespace tallowmark
