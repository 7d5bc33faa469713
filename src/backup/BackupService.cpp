#include "BackupService.h"

#include "BackupCrypto.h"
#include "BackupFormat.h"
#include "ChatMerge.h"
#include "RestoreFolder.h"
#include "RestoreJournal.h"
#include "RestoreWriter.h"
#include "StoredBytes.h"

#include "ambrel/keys/KeyFiles.h"
#include "ambrel/keys/KeyVault.h"
#include "base/store/StoreError.h"
#include "identity/IdentityController.h"
#include "messaging/MessagingStore.h"
#include "platform/AtomicFile.h"
#include "platform/Clock.h"
#include "settings/SettingsController.h"

#include <QDebug>
#include <QDir>
#include <QDirIterator>
#include <QFileInfo>

#include <qcoro/qcorofuture.h>

#include <map>

namespace tallowmark {

BackupService &BackupService::instance() {
  static BackupService service;
  return service;
}

void BackupService::step(const QString &name) const {
  if (m_stepHook)
    m_stepHook(name);
}

QString BackupService::fileNameFor(const QString &id, const QDateTime &utc) {
  return QStringLiteral("tallowmark-backup-%1-%2.tmbackup")
      .arg(id.left(8), utc.toUTC().toString(QStringLiteral("yyyyMMdd-HHmm")));
}

std::optional<RestoreNotice> BackupService::settleInterruptedRestore() {
  std::optional<bool> restored;
  try {
    restored = restorejournal::settle();
    restorefolder::recoverAll(IdentityController::instance().identitiesDir());
  } catch (const std::exception &e) {
    qDebug().noquote() << "Backup: cannot settle an interrupted restore:" << e.what();
    return RestoreNotice{false,
                         QStringLiteral("Restore failed: The restore did not finish, and not everything "
                                        "could be put back yet. This is tried again at the next start.")};
  }
  if (!restored)
    return std::nullopt;
  if (*restored)
    return RestoreNotice{true, QStringLiteral("Backup restored.")};
  return RestoreNotice{false,
                       QStringLiteral("Restore failed: The restore did not finish, so everything was put "
                                      "back as it was before.")};
}

// ---- backup

namespace {

// A chat store's text (an object or "null") with only the owner's contacts, messages, groups
// and last-read times.
std::string ownerChatsText(const std::string &stored, const QString &owner) {
  if (stored == "null")
    return stored;
  const ChatIndex all = ChatIndex::of(stored);
  return mergeOwnerChats(nullptr, all, owner.toStdString()).text();
}

} // namespace

QCoro::Task<QString> BackupService::createBackup(QString passphraseArg) {
  const QString passphrase = passphraseArg;
  if (passphrase.isEmpty())
    throw BackupException(QStringLiteral("A passphrase is required to encrypt the backup."));
  try {
    IdentityController &ids = IdentityController::instance();
    const std::optional<IdentityRecord> active = ids.active();
    if (!active)
      throw BackupException(QStringLiteral("No active identity to back up."));
    const QString id = active->id;
    const QString dir = ids.dirForId(id);

    // The derivation runs on its worker while the payload is gathered here.
    const QByteArray salt = backupcrypto::randomBytes(backupcrypto::kSaltBytes);
    const QByteArray nonce = backupcrypto::randomBytes(backupcrypto::kNonceBytes);
    QFuture<QByteArray> deriving = backupcrypto::startDeriveKey(passphrase, salt, kIterations);

    // The keys and the log must agree: a staged rotation is settled before anything of the
    // folder is read. One staged again while the keys were read is settled in another round.
    ambrel::ExportedKeys keys;
    for (int round = 0;; ++round) {
      co_await ambrel::KeyVault::settleRotation(dir);
      keys = co_await ambrel::KeyVault::exportAll(dir);
      if (!ambrel::KeyVault::hasStagedRotation(dir))
        break;
      if (round == 2)
        throw std::runtime_error("a key rotation is under way; try again once it has finished");
    }

    // Read at once after the keys, with no wait between. Sorted, so two backups of the same
    // folder list it alike.
    std::map<QString, QString> files;
    if (QFileInfo(dir).isDir()) {
      QDirIterator it(dir, QDir::Files | QDir::Hidden | QDir::NoSymLinks, QDirIterator::Subdirectories);
      while (it.hasNext()) {
        const QString path = it.next();
        QString rel = path.mid(dir.size()).replace(QLatin1Char('\\'), QLatin1Char('/'));
        while (rel.startsWith(QLatin1Char('/')))
          rel.remove(0, 1);
        if (rel.startsWith(QStringLiteral("keys/")))
          continue; // the secrets travel in "keyMaterial" only
        QByteArray bytes = platform::readFileBytes(path);
        // The vault's key, like the keys, is in the clear only inside the encrypted payload,
        // so that another machine's keyring can wrap it again.
        if (rel == QLatin1String("fill/vault.key.wrapped"))
          bytes = co_await ambrel::keyfiles::portableForm(bytes);
        files[rel] = QString::fromLatin1(bytes.toBase64());
      }
    }

    // Changes still on their way to the disk belong in the backup.
    if (!MessagingStore::instance().flush())
      throw std::runtime_error("the chats could not be saved before the backup");
    const std::string settingsText =
        backupformat::objectTextOrNull(storedbytes::read(SettingsController::kStorageKey));
    // Only this identity's chats: the other identities' are not the backup's to carry.
    const std::string messagingText =
        ownerChatsText(backupformat::objectTextOrNull(storedbytes::read(MessagingStore::kStorageKey)), id);

    const QDateTime created = Clock::instance().now().toUTC();
    const QString createdAt = created.toString(Qt::ISODateWithMs);
    const std::string payload =
        backupformat::writePayload(createdAt, *active, files, keys, settingsText, messagingText);

    const QByteArray key = co_await deriving;
    const QByteArray sealed = backupcrypto::seal(
        key, nonce, QByteArray::fromRawData(payload.data(), static_cast<qsizetype>(payload.size())));
    const std::string envelope = backupformat::writeEnvelope(createdAt, kIterations, salt, nonce, sealed);

    const std::optional<QString> base = ids.baseDir();
    if (!base)
      throw BackupException(QStringLiteral("Could not resolve a location for the backup."));
    const QString path = *base + QLatin1Char('/') + fileNameFor(id, created);
    platform::writeFileAtomically(
        path, QByteArray::fromRawData(envelope.data(), static_cast<qsizetype>(envelope.size())));
    co_return path;
  } catch (const BackupException &) {
    throw;
  } catch (const std::exception &e) {
    throw BackupException(QStringLiteral("Backup failed: ") + userText(e, QStringLiteral("the backup")));
  }
}

// ---- restore

QCoro::Task<RestoreOutcome> BackupService::restoreBackup(QString pathArg, QString passphraseArg) {
  const QString path = pathArg;
  const QString passphrase = passphraseArg;
  if (passphrase.isEmpty())
    throw BackupException(QStringLiteral("A passphrase is required to restore the backup."));

  // The stored chats are read and indexed on a worker meanwhile, for the merge.
  QFuture<std::shared_ptr<const IndexedChats>> currentChats =
      indexChatsAhead(storedbytes::pathOf(MessagingStore::kStorageKey));
  QByteArray file;
  try {
    file = platform::readFileBytes(path);
  } catch (const std::exception &) {
    throw BackupException(QStringLiteral("Could not read the backup file."));
  }
  // The ciphertext is decoded and decrypted in the file's own bytes: no further buffers of
  // tens of megabytes. Unshared first, so the views into it stay where they are.
  file.detach();
  const backupformat::Envelope envelope = backupformat::readEnvelope(file);

  // The derivation runs on its worker while the ciphertext is decoded here.
  QFuture<QByteArray> deriving = backupcrypto::startDeriveKey(passphrase, envelope.salt, envelope.iterations);
  const std::optional<std::span<char>> sealed = backupformat::decodeCiphertext(file, envelope.ciphertext);
  if (!sealed)
    throw BackupException(backupformat::kCorrupt);

  QByteArray key;
  try {
    key = co_await deriving;
  } catch (const std::exception &) {
    throw BackupException(backupformat::kCorrupt);
  }
  const std::optional<std::span<char>> plain = backupcrypto::openInPlace(key, envelope.nonce, *sealed);
  if (!plain)
    throw BackupException(backupformat::kCorrupt);
  backupformat::Payload payload =
      backupformat::readPayload(std::move(file), std::string_view(plain->data(), plain->size()));

  QCoro::Task<RestoreOutcome> writing =
      restorewriter::write(*this, std::move(payload), std::move(currentChats));
  const RestoreOutcome outcome = co_await writing;
  co_return outcome;
}

} // namespace tallowmark
