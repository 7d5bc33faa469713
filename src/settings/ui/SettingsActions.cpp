/*
 * Runs the settings flows that may need a picker, another page or a dialog before anything
 * changes. Input comes first; the result is then stored through changeSettings() or
 * SettingsController::mutate(), or, for a deletion, removed from the identity and messaging
 * stores, and the outcome is told on a bar found from context. Widgets can go away while a flow
 * waits, so each flow that waits keeps context in a QPointer and tests it before showing anything
 * there. The replaceable photo picker is the only state the flows share.
 */
#include "SettingsActions.h"

#include "SettingsChange.h"

#include "base/ErrorText.h"
#include "signin/ui/SignaturePadPage.h"

#include "identity/IdentityController.h"
#include "identity/ui/IdentitySetupPage.h"
#include "lock/ui/PinFlows.h"
#include "messaging/Messaging.h"
#include "messaging/MessagingStore.h"
#include "settings/SettingsController.h"
#include "ui/Dialog.h"
#include "ui/ErrorSnack.h"
#include "ui/MessageBarHost.h"
#include "ui/Navigator.h"
#include "ui/Palette.h"
#include "ui/Style.h"
#include "ui/Theme.h"

#include <QBuffer>
#include <QFileDialog>
#include <QFileInfo>
#include <QImageReader>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

#include <exception>
#include <stdexcept>

namespace tallowmark {

namespace {

// Built at the first call and returned by reference, so setPhotoPickerForTesting() can replace it
// in place. An empty function tests false, which sends pickPhoto() to the file dialog.
PhotoPicker &photoPicker() {
  static PhotoPicker picker;
  return picker;
}

std::optional<QString> pickPhoto(QWidget *context) {
  if (photoPicker())
    return photoPicker()(context);
  const QString path =
      QFileDialog::getOpenFileName(context, QStringLiteral("Choose a photo"), QString(),
                                   QStringLiteral("Images (*.png *.jpg *.jpeg *.gif *.bmp *.webp)"));
  // The file dialog returns an empty path when the user cancels.
  if (path.isEmpty())
    return std::nullopt;
  return path;
}

QString quoted(const QString &s) {
  return QStringLiteral("\"") + s + QStringLiteral("\"");
}

} // namespace

// The cheap checks, existence and byte size, come before any decoding. Failures are thrown, and
// editPhoto() appends their text to its own message.
QString readProfilePhoto(const QString &path) {
  const QFileInfo info(path);
  if (!info.exists())
    throw std::runtime_error("the file does not exist");
  // A file of exactly 10,485,760 bytes still passes.
  if (info.size() > kMaxPhotoFileBytes)
    throw std::runtime_error("the file is larger than 10 MB");
  // A small file can still claim huge dimensions: the reader refuses to allocate past the limit.
  QImageReader::setAllocationLimit(128);
  // The limit above is static in QImageReader and counted in megabytes, so it also holds for
  // readers made elsewhere in the process.
  QImageReader reader(path);
  // Applies the orientation stored in the file, so a photo taken sideways is upright before its
  // sides are measured and scaled.
  reader.setAutoTransform(true);
  QImage image = reader.read();
  if (image.isNull())
    throw std::runtime_error(reader.errorString().toStdString());
  // Only shrinks: 4000 × 3000 becomes 512 × 384, while 300 × 200 stays as it is.
  if (image.width() > kMaxPhotoSide || image.height() > kMaxPhotoSide)
    image = image.scaled(kMaxPhotoSide, kMaxPhotoSide, Qt::KeepAspectRatio, Qt::SmoothTransformation);
  QByteArray png;
  QBuffer buffer(&png);
  buffer.open(QIODevice::WriteOnly);
  if (!image.save(&buffer, "PNG"))
    throw std::runtime_error("the photo could not be encoded");
  // Base64 is plain ASCII, so the Latin-1 conversion loses nothing.
  return QString::fromLatin1(png.toBase64());
}

QCoro::Task<void> editPhoto(QWidget *context) {
  QPointer<QWidget> alive(context);
  try {
    const std::optional<QString> path = pickPhoto(context);
    if (!path)
      co_return;
    const QString encoded = readProfilePhoto(*path);
    // If context went away while the dialog was open, alive is null here. changeSettings() accepts
    // that: the change is still attempted, and only the report of a failure is lost.
    changeSettings(alive, [&](SettingsController &s) { s.avatarPng = encoded; });
  } catch (const std::exception &e) {
    if (alive)
      showMessageBar(alive, QStringLiteral("Could not set photo: ") + errorText(e));
  }
}

QCoro::Task<void> adoptSignature(QWidget *context) {
  QPointer<QWidget> alive(context);
  const std::optional<QString> data = co_await captureSignature(context);
  if (!data)
    co_return;
  const QString value = *data;
  // Comes before the test of alive on purpose of order: a captured signature is handed to the
  // settings even when there is no longer a widget to report on.
  const std::optional<StoreError> failed =
      SettingsController::instance().mutate([value](SettingsController &s) { s.signaturePng = value; });
  if (!alive)
    co_return;
  if (failed)
    showErrorSnack(alive, failed->userText());
  else
    showMessageBar(alive, QStringLiteral("Signature saved"));
}

namespace {

// Turns the setting off at once; on only once a PIN or biometrics can unlock, else says why not.
QCoro::Task<void> toggleNeedingUnlock(QWidget *context, bool on, bool SettingsController::*setting,
                                      QString refusal) {
  if (!on) {
    changeSettings(context, [setting](SettingsController &s) { s.*setting = false; });
    co_return;
  }
  QPointer<QWidget> alive(context);
  const bool ok = co_await ensureScreenLockCanEnable(context);
  // Unlike adoptSignature(), this gives up when context is gone: the setting keeps its old value
  // even if ok is true.
  if (!alive)
    co_return;
  if (ok)
    changeSettings(alive, [setting](SettingsController &s) { s.*setting = true; });
  else
    showMessageBar(alive, refusal);
}

} // namespace

// Not a coroutine itself: it returns the task of toggleNeedingUnlock(), which takes its arguments
// by value and so keeps the refusal text across the wait.
QCoro::Task<void> toggleBiometricPerAction(QWidget *context, bool on) {
  return toggleNeedingUnlock(context, on, &SettingsController::biometricPerAction,
                             QStringLiteral("Set a PIN or enable biometrics to confirm each signature."));
}

QCoro::Task<void> toggleScreenLock(QWidget *context, bool on) {
  // Turning it on does not lock now: only the next start or a return after 60 s away does.
  return toggleNeedingUnlock(context, on, &SettingsController::screenLock,
                             QStringLiteral("Set a PIN or enable biometrics to use screen lock."));
}

QCoro::Task<void> deleteActiveIdentity(QWidget *context) {
  QPointer<QWidget> alive(context);
  const std::optional<IdentityRecord> active = IdentityController::instance().active();
  if (!active)
    co_return;
  // A copy of its own, so the id and nickname stay usable in the steps and messages that follow
  // the removal.
  const IdentityRecord record = *active;
  auto *dialog = new Dialog(QStringLiteral("Delete account?"));
  dialog->setObjectName(QStringLiteral("deleteAccountDialog"));
  auto *message =
      new QLabel(QStringLiteral("This permanently deletes ") + quoted(record.nickname) +
                     QStringLiteral(" and all of its keys and data from this device. This cannot be undone."),
                 dialog);
  message->setObjectName(QStringLiteral("deleteAccountMessage"));
  // The nickname is free text; without this, QLabel could take markup in it for rich text.
  message->setTextFormat(Qt::PlainText);
  message->setWordWrap(true);
  dialog->content()->addWidget(message);
  // One deliberate step more than a key press: the identity's name, typed.
  auto *typeLabel =
      new QLabel(QStringLiteral("Type ") + quoted(record.nickname) + QStringLiteral(" to confirm"), dialog);
  typeLabel->setTextFormat(Qt::PlainText);
  typeLabel->setWordWrap(true);
  setTextRole(typeLabel, TextRole::caption);
  auto *typed = new QLineEdit(dialog);
  typed->setObjectName(QStringLiteral("deleteAccountName"));
  typeLabel->setBuddy(typed);
  typed->setAccessibleName(typeLabel->text());
  setFieldRole(typed, FieldRole::standard);
  dialog->content()->addWidget(typeLabel);
  dialog->content()->addWidget(typed);
  dialog->addAction(QStringLiteral("Cancel"), false)->setObjectName(QStringLiteral("deleteAccountCancel"));
  QPushButton *del = dialog->addAction(QStringLiteral("Delete"), true, Dialog::ActionRole::destructive);
  del->setObjectName(QStringLiteral("deleteAccountConfirm"));
  // textChanged fires only on an edit, so the button has to start disabled.
  del->setEnabled(false);
  // Outer spaces in the typed text are ignored but case counts: for the nickname "Ana", " Ana "
  // enables the button and "ana" does not.
  QObject::connect(typed, &QLineEdit::textChanged, del,
                   [del, name = record.nickname](const QString &t) { del->setEnabled(t.trimmed() == name); });
  const QVariant answer = co_await dialog->open(context);
  if (!answer.toBool() || !alive)
    co_return;
  // Taken before anything goes: the page that holds them may be rebuilt meanwhile.
  QPointer<Navigator> navigator(Navigator::of(alive));
  if (!navigator)
    navigator = navigatorKey().navigator();
  QPointer<QWidget> bars(alive);
  try {
    // The connection belongs to the identity that goes; it is not waited for.
    Messaging::disconnect();
    // The order matters on failure: if remove() throws, removeOwner() is not reached and the
    // messages stay with the identity.
    co_await IdentityController::instance().remove(record.id);
    co_await MessagingStore::instance().removeOwner(record.id);
  } catch (const std::exception &e) {
    // What was done stays done; a chat left behind by a failed step is dropped at the next load.
    if (bars)
      showErrorSnack(bars, QStringLiteral("Could not delete ") + quoted(record.nickname) +
                               QStringLiteral(": ") + errorText(e));
    // After a failure the open pages stay where they are.
    co_return;
  }
  if (bars)
    showMessageBar(bars, QStringLiteral("Deleted ") + quoted(record.nickname));
  // Tested again because the navigator may have gone during the two waits.
  if (navigator) {
    navigator->popToRoot();
    // Nothing works without an identity: the set-up screen opens over the first screen.
    if (IdentityController::instance().identities().isEmpty())
      navigator->push(new IdentitySetupPage(QStringLiteral("personal"), false));
  }
}

// Without a bar host for context nothing is shown and undo is dropped without being run, so the
// caller's change stands.
void showUndoBar(QWidget *context, const QString &text, std::function<void()> undo) {
  if (MessageBarHost *host = MessageBarHost::of(context))
    host->showBarWithAction(text, QStringLiteral("Undo"), std::move(undo));
}

// Passing an empty function brings the file dialog back.
void setPhotoPickerForTesting(PhotoPicker picker) {
  photoPicker() = std::move(picker);
}

} // namespace tallowmark
