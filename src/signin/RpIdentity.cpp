/*
 * Finds or makes the identity used for one relying party and hands back its directory and id. The
 * record in the identity store comes first, then the log and keys in that record's directory, then
 * the record's vlad fields, and last the optional publication. The identity counts as complete
 * only when both its log and a primary key file exist.
 */
#include "RpIdentity.h"

#include "base/ErrorText.h"
#include "identity/IdentityController.h"
#include "identity/TmServerClient.h"
#include "settings/SettingsController.h"

#include "ambrel/bindings/Operations.h"
#include "ambrel/keys/KeyVault.h"

#include <QDebug>
#include <QFileInfo>

#include <exception>
#include <optional>

namespace tallowmark {

namespace {

// Tests only that a key file exists, wrapped or legacy; the key itself is not read.
bool hasPrimaryKey(const QString &dir) {
  const QString name = QStringLiteral("primary");
  return QFileInfo::exists(ambrel::KeyVault::wrappedPath(dir, name)) ||
         QFileInfo::exists(ambrel::KeyVault::legacyPath(dir, name));
}

QCoro::Task<IdentityRecord> addRpRecord() {
  const QString nickname = QString::fromLatin1(kRpNickname);
  const QString purpose = QString::fromLatin1(kRpPurpose);
  IdentityRecord record = co_await IdentityController::instance().addIdentity(nickname, purpose, false);
  co_return record;
}

// Both strings are taken by value, so the coroutine owns them across its awaits. A standard
// exception ends here in the log, and the caller still gets its identity.
QCoro::Task<void> publish(QString dir, QString bootstrap) {
  try {
    co_await ambrel::net::netConnect(dir, bootstrap);
    co_await ambrel::net::netPublishIdentity(dir);
  } catch (const std::exception &e) {
    qDebug().noquote() << QStringLiteral("signing: publishing the relying-party identity failed: ") +
                              errorText(e);
  }
}

} // namespace

QCoro::Task<RpIdentity> ensureRpIdentity() {
  IdentityController &identities = IdentityController::instance();
  std::optional<IdentityRecord> record = identities.firstWithPurpose(QString::fromLatin1(kRpPurpose));
  if (!record)
    record = co_await addRpRecord();
  QString dir = identities.dirForId(record->id);

  // Log and key present: done. Log without key: the record is replaced below. No log: the record
  // found or just added is kept and generated into.
  std::optional<ambrel::PlogInfo> plog = co_await ambrel::identity::plogInfo(dir);
  if (plog && hasPrimaryKey(dir))
    co_return RpIdentity{dir, record->id};

  if (plog) {
    // A log without its keys: the core will not generate over it and nothing can sign with it.
    const QString stale = record->id;
    co_await identities.remove(stale);
    record = co_await addRpRecord();
    // The replacement has an id of its own, so the directory must be looked up again before
    // generating.
    dir = identities.dirForId(record->id);
  }

  // co_await is not allowed inside a catch handler, so the exception is kept and the removal runs
  // after the handler.
  std::exception_ptr failure;
  try {
    const ambrel::GeneratedIdentity generated = co_await ambrel::identity::generateIdentity(dir);
    co_await ambrel::KeyVault::storeGenerated(dir, generated);
    IdentityChanges changes;
    changes.vlad = generated.plog.vlad;
    changes.vladHex = TmServerClient::vladHex(dir);
    const QString id = record->id;
    co_await identities.updateIdentity(id, changes);
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) {
    // A failed removal is only logged; the caller gets the error that stopped the generation.
    try {
      const QString id = record->id;
      co_await identities.remove(id);
    } catch (const std::exception &e) {
      qDebug().noquote() << QStringLiteral("signing: could not remove the half-made identity: ") +
                                errorText(e);
    }
    std::rethrow_exception(failure);
  }

  // Stands outside the try block above, so a failing network cannot remove a finished identity.
  const QString bootstrap = SettingsController::instance().defaultPeer.trimmed();
  if (!bootstrap.isEmpty())
    co_await publish(dir, bootstrap);
  co_return RpIdentity{dir, record->id};
}

QCoro::Task<bool> hasRpLog(QString dir) {
  const std::optional<ambrel::PlogInfo> plog = co_await ambrel::identity::plogInfo(dir);
  co_return plog.has_value();
}

} // namespace tallowmark
