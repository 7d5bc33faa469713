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
#include "base/ErrorText.h"
#include "base/json/JsonPullReader.h"
#include "base/store/StoreJournal.h"
#include "identity/IdentityController.h"
#include "messaging/MessagingStore.h"
#include "platform/AtomicFile.h"
#include "platform/Clock.h"
#include "settings/SettingsController.h"

#include <QDebug>
#include <QDir>
#include <QDirIterator>
#include <QFile>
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

void BackupService::saveCopy(const QString &written, const QString &chosen) {
  platform::writeFileAtomically(chosen, platform::readFileBytes(written));
}

QString BackupService::fileNameFor(const QString &id, const QDateTime &utc) {
  return QStringLiteral("tallowmark-backup-%1-%2.tmbackup")
      .arg(id.left(8), utc.toUTC().toString(QStringLiteral("yyyyMMdd-HHmm")));
}

std::optional<RestoreNotice> BackupService::settleInterruptedRestore() {
  std::optional<restorejournal::Settled> restored;
  bool started = false;
  try {
    restored = restorejournal::settle();
    restorefolder::recoverAll(IdentityController::instance().identitiesDir());
    started = restorejournal::takeStarted();
  } catch (const std::exception &e) {
    qDebug().noquote() << "Backup: cannot settle an interrupted restore:" << e.what();
    return RestoreNotice{false,
                         QStringLiteral("Restore failed: The restore did not finish, and not everything "
                                        "could be put back yet. This is tried again at the next start.")};
  }
  if (!restored) {
    if (started)
      return RestoreNotice{false, QStringLiteral("The restore did not start; nothing was changed.")};
    return std::nullopt;
  }
  // The words of a restore that returned.
  if (restored->restored)
    return RestoreNotice{true, restoredMessage(RestoreOutcome{restored->lockChanged})};
  return RestoreNotice{false,
                       QStringLiteral("Restore failed: The restore did not finish, so everything was put "
                                      "back as it was before.")};
}

// ---- backup

namespace {

// The owner's contacts, messages, groups and last-read times of the stored chats, as pieces of
// the stored text itself (mapped from its file or parts, never copied): "null" when there is no text
// that is a JSON object.
class OwnerChats {
public:
  OwnerChats(const QString &path, const QString &owner) {
    m_stored = StoreJournal::readStored(path);
    if (!m_stored)
      return;
    // As stored: no byte-order mark, nothing but the object.
    const std::string_view text = m_stored->view();
    const size_t first = text.find_first_not_of(" \t\r\n");
    if (first == std::string_view::npos || text[first] != '{')
      return;
    try {
      m_index = ChatIndex::of(text);
    } catch (const json::JsonError &) {
      return;
    }
    m_merged = mergeOwnerChats(nullptr, m_index, owner.toStdString());
    m_object = true;
  }

  void appendTo(std::vector<std::string_view> &pieces) const {
    if (!m_object)
      pieces.push_back("null");
    else
      pieces.insert(pieces.end(), m_merged.pieces().begin(), m_merged.pieces().end());
  }

private:
  std::optional<StoreJournal::Text> m_stored;
  ChatIndex m_index;
  MergedChats m_merged;
  bool m_object = false;
};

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

    // Read at once after the keys, in one pass with no wait between files: a rotation that
    // finished meanwhile could otherwise mix old and new. Sorted, so two backups of the same
    // folder list it alike.
    std::map<QString, QByteArray> read;
    if (QFileInfo(dir).isDir()) {
      QDirIterator it(dir, QDir::Files | QDir::Hidden | QDir::NoSymLinks, QDirIterator::Subdirectories);
      while (it.hasNext()) {
        const QString path = it.next();
        QString rel = path.mid(dir.size()).replace(QLatin1Char('\\'), QLatin1Char('/'));
        while (rel.startsWith(QLatin1Char('/')))
          rel.remove(0, 1);
        if (rel.startsWith(QStringLiteral("keys/")))
          continue; // the secrets travel in "keyMaterial" only
        read[rel] = platform::readFileBytes(path);
      }
    }
    // The vault's key, like the keys, is in the clear only inside the encrypted payload, so
    // that another machine's keyring can wrap it again; unwrapped once everything is read.
    const QString vaultKey = QStringLiteral("fill/vault.key.wrapped");
    if (const auto it = read.find(vaultKey); it != read.end())
      it->second = co_await ambrel::keyfiles::portableForm(it->second);
    std::map<QString, QString> files;
    for (auto &[rel, bytes] : read)
      files[rel] = QString::fromLatin1(bytes.toBase64());
    read.clear();

    // Changes still on their way to the disk belong in the backup.
    if (!MessagingStore::instance().flush())
      throw std::runtime_error("the chats could not be saved before the backup");
    const std::string settingsText =
        backupformat::objectTextOrNull(storedbytes::read(SettingsController::kStorageKey));
    // Only this identity's chats: the other identities' are not the backup's to carry.
    const OwnerChats chats(storedbytes::pathOf(MessagingStore::kStorageKey), id);

    const QDateTime created = Clock::instance().now().toUTC();
    const QString createdAt = created.toString(Qt::ISODateWithMs);
    const std::string head = backupformat::payloadHead(createdAt, *active, files, keys, settingsText);
    std::vector<std::string_view> payload{head};
    chats.appendTo(payload);
    payload.push_back(backupformat::kPayloadEnd);

    const QByteArray key = co_await deriving;
    const std::optional<QString> base = ids.baseDir();
    if (!base)
      throw BackupException(QStringLiteral("Could not resolve a location for the backup."));
    // The payload goes through the cipher and the encoding as it lies, block by block.
    const QString path = *base + QLatin1Char('/') + fileNameFor(id, created);
    platform::writeFileAtomically(path, [&](const platform::PieceWriter &write) {
      backupformat::writeSealed(write, createdAt, kIterations, salt, nonce, key, payload);
    });
    co_return path;
  } catch (const BackupException &) {
    throw;
  } catch (const std::exception &e) {
    throw BackupException(QStringLiteral("Backup failed: ") + errorText(e, QStringLiteral("the backup")));
  }
}

// ---- restore

namespace {

// Enough of a backup file for the members before its ciphertext.
constexpr qint64 kEnvelopeHeadBytes = 4096;

} // namespace

QCoro::Task<RestoreOutcome> BackupService::restoreBackup(QString pathArg, QString passphraseArg) {
  const QString path = pathArg;
  const QString passphrase = passphraseArg;
  if (passphrase.isEmpty())
    throw BackupException(QStringLiteral("A passphrase is required to restore the backup."));
  // A restore cut short before its journal exists is still told at the next start.
  try {
    restorejournal::markStarted();
  } catch (const std::exception &e) {
    throw BackupException(QStringLiteral("Failed to write restored files: ") +
                          errorText(e, QStringLiteral("your change")));
  }
  // A restore that fails takes its mark away; one that stands does so below.
  struct ClearMark {
    bool armed = true;
    ~ClearMark() {
      if (armed)
        restorejournal::clearStarted();
    }
  } clearMark;
  step(QStringLiteral("started"));

  // The stored chats are read and indexed on a worker meanwhile, for the merge.
  QFuture<std::shared_ptr<const IndexedChats>> currentChats =
      indexChatsAhead(storedbytes::pathOf(MessagingStore::kStorageKey));
  // The derivation runs on its worker while the file is read and its ciphertext decoded here:
  // started from the envelope's first bytes, and again should the whole envelope name another
  // salt or count.
  std::optional<backupformat::Derivation> early;
  {
    QFile head(path);
    if (head.open(QIODevice::ReadOnly)) {
      const QByteArray bytes = head.read(kEnvelopeHeadBytes);
      early = backupformat::leadingDerivation(
          std::string_view(bytes.constData(), static_cast<size_t>(bytes.size())));
    }
  }
  QFuture<QByteArray> deriving;
  if (early)
    deriving = backupcrypto::startDeriveKey(passphrase, early->salt, early->iterations);
  QByteArray file;
  try {
    file = platform::readFileBytes(path);
  } catch (const std::exception &) {
    throw BackupException(QStringLiteral("Could not read the backup file."));
  }
  // The ciphertext is decoded and decrypted in the file's own bytes: no further buffers of
  // tens of megabytes. Unshared first, so the views into it stay where they are.
  file.detach();
  const backupformat::Envelope envelope =
      backupformat::readEnvelope(std::string_view(file.constData(), static_cast<size_t>(file.size())));
  if (!early || *early != backupformat::Derivation{envelope.salt, envelope.iterations})
    deriving = backupcrypto::startDeriveKey(passphrase, envelope.salt, envelope.iterations);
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

  // The journal of the restore before, if its clean-up is still under way, is this one's too.
  QFuture<void> cleaning = m_cleaning;
  co_await cleaning;
  QCoro::Task<restorewriter::Written> writing =
      restorewriter::write(*this, std::move(payload), std::move(currentChats));
  const restorewriter::Written written = co_await writing;
  // Only now: a restore cut short while the stores were read still says so at the next start.
  // Without its mark gone the committed journal stays: the next start settles it and says the
  // restore stood, where a mark alone would say that it never began.
  clearMark.armed = false;
  if (restorejournal::clearStarted())
    m_cleaning = restorewriter::cleanUp(written.committed);
  co_return written.outcome;
}

QString BackupService::restoredMessage(const RestoreOutcome &outcome) {
  return outcome.lockSettingsChanged
             ? QStringLiteral("Backup restored. PIN and lock settings were restored from the backup.")
             : QStringLiteral("Backup restored.");
}

} // namespace tallowmark
