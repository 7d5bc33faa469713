/*
 * Goes through the identities' folders one at a time, wraps the key files still stored plain, and
 * shows at most one message about a failure. Each wrap is awaited before the next folder, and
 * problemText() turns the failure into the words shown.
 */
#include "KeyringMigration.h"

#include "ambrel/keys/KeyFiles.h"
#include "ambrel/keys/SecureKeyStore.h"
#include "base/ErrorText.h"
#include "identity/IdentityController.h"
#include "platform/MethodChannel.h"
#include "ui/ErrorSnack.h"
#include "ui/MessageBarHost.h"

#include <QDebug>
#include <QFileInfo>

namespace tallowmark {

namespace {

// Both forms of a cancelled unlock, the exception type and the auth_cancelled code, fall out of
// their handlers to the locked-keyring text at the end; the other handlers return their own text.
QString problemText(std::exception_ptr error) {
  try {
    std::rethrow_exception(error);
  } catch (const ambrel::SecureKeyMissing &) {
    return ambrel::SecureKeyMissing::text;
  } catch (const ambrel::SecureKeyAuthCancelled &) {
  } catch (const platform::PlatformException &e) {
    if (e.code() != QLatin1String("auth_cancelled"))
      return QStringLiteral("Your keys could not be wrapped with your keyring: ") + e.message();
  } catch (const ambrel::SecureKeyException &e) {
    return QStringLiteral("Your keys could not be wrapped with your keyring: ") + e.message();
  } catch (const std::exception &e) {
    return QStringLiteral("Your keys could not be wrapped with your keyring: ") + errorText(e);
  }
  return QStringLiteral("Your keyring is locked, so your keys are still stored unwrapped. Unlock it and "
                        "start Tallowmark again to wrap them.");
}

} // namespace

QCoro::Task<void> wrapKeysWithKeyring(QPointer<QWidget> root) {
  IdentityController &ids = IdentityController::instance();
  // Held by value, so the loop keeps valid records if the identities change during an await.
  const QList<IdentityRecord> records = ids.identities();
  for (const IdentityRecord &record : records) {
    const QString dir = ids.dirForId(record.id);
    std::exception_ptr error;
    try {
      const int wrapped = co_await ambrel::keyfiles::wrapPlainSecrets(dir);
      if (wrapped > 0)
        qDebug().noquote() << "Keys: wrapped" << wrapped << "key files with the keyring";
    } catch (...) {
      error = std::current_exception();
    }
    // A folder removed meanwhile has nothing left to wrap.
    if (!error || !QFileInfo(dir).isDir())
      continue;
    // The root holds no bar of its own: the one of the screen it shows tells it.
    if (MessageBarHost *bar = root ? MessageBarHost::onScreen(root) : nullptr)
      showErrorSnack(bar, problemText(error));
    // The first failure in a folder that still exists ends the run, with or without a bar to show
    // it; later folders wait for the next start.
    co_return;
  }
}

} // namespace tallowmark
