#include "RestoreWriter.h"

#include "BackupCrypto.h"
#include "BackupException.h"
#include "ChatMerge.h"
#include "RestoreFolder.h"
#include "StoredBytes.h"

#include "ambrel/keys/KeyFiles.h"
#include "ambrel/keys/KeyVault.h"
#include "base/StoredText.h"
#include "base/json/JsonPullReader.h"
#include "identity/IdentityController.h"
#include "messaging/MessagingStore.h"
#include "platform/AtomicFile.h"
#include "platform/Preferences.h"
#include "settings/SettingsController.h"

#include <QDebug>
#include <QStringList>

#include <qcoro/qcorofuture.h>

namespace tallowmark::restorewriter {

namespace {

using backupformat::Json;

const QString kInvalidPath = QStringLiteral("Backup contains an invalid file path.");

// The segments of a stored path that stay inside the folder; empty when none does.
QStringList safeSegments(const QString &path) {
  QStringList out;
  for (const QString &s : QString(path).replace(QLatin1Char('\\'), QLatin1Char('/')).split(QLatin1Char('/')))
    if (!s.isEmpty() && s != QStringLiteral(".") && s != QStringLiteral(".."))
      out.append(s);
  return out;
}

struct LockSettings {
  QString pinHash, pinSalt;
  bool screenLock, biometricPerAction;
  bool operator==(const LockSettings &) const = default;
};

LockSettings lockSettingsNow() {
  const SettingsController &s = SettingsController::instance();
  return {s.pinHash, s.pinSalt, s.screenLock, s.biometricPerAction};
}

const Json *member(const Json &object, const char *key) {
  const auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

// Sets the keys of the new folder: the backup's, or, when it carries none, the ones the
// identity has on this device, so a restore never leaves it without keys.
QCoro::Task<void> placeKeys(const BackupService &service, QString stagingArg, QString targetArg,
                            Json materialArg) {
  const QString staging = stagingArg;
  const QString target = targetArg;
  const Json material = materialArg;
  std::vector<std::pair<QString, QByteArray>> keys;
  if (material.is_object()) {
    for (const char *name : {"primary", "recovery", "encrypt"}) {
      const Json *v = member(material, name);
      if (!v || !v->is_string())
        continue;
      const std::optional<QByteArray> secret =
          backupcrypto::fromStrictBase64(v->get_ref<const std::string &>());
      if (!secret)
        throw std::runtime_error(std::string("the key \"") + name + "\" is not base64");
      keys.emplace_back(QString::fromLatin1(name), *secret);
    }
  }
  if (keys.empty()) {
    if (!restorefolder::hasKeys(target))
      throw std::runtime_error("the backup holds no keys and this device has none for the identity");
    restorefolder::copyKeys(target, staging);
    co_return;
  }
  for (const auto &[name, secret] : keys) {
    service.step(QStringLiteral("key"));
    ambrel::RawKeys one;
    if (name == QStringLiteral("primary"))
      one.primary = secret;
    else if (name == QStringLiteral("recovery"))
      one.recovery = secret;
    else
      one.encrypt = secret;
    co_await ambrel::KeyVault::importRaw(staging, one);
  }
}

void discardStaging(const QString &staging) {
  try {
    restorefolder::removeTree(staging);
  } catch (const std::exception &e) {
    qDebug().noquote() << "Backup: cannot remove the staging folder:" << e.what();
  }
}

} // namespace

QCoro::Task<RestoreOutcome> write(const BackupService &service, backupformat::Payload p,
                                  QFuture<std::shared_ptr<const IndexedChats>> currentAhead) {
  IdentityController &ids = IdentityController::instance();
  if (!ids.loaded())
    throw BackupException(QStringLiteral("Failed to write restored files: the identities are not loaded"));
  const QString target = ids.dirForId(p.id);
  const QString staging = restorefolder::stagingPath(target);

  // 1. The new folder, complete with its keys, beside the live one.
  std::optional<QString> failure;
  try {
    restorefolder::recover(target);
    restorefolder::removeTree(staging);
    platform::makeDirectories(staging);
    for (const auto &[name, bytes] : p.files) {
      const QStringList segments = safeSegments(name);
      if (segments.isEmpty())
        throw BackupException(kInvalidPath);
      // The keys folder is made from the key material alone.
      if (segments.first() == QStringLiteral("keys"))
        continue;
      service.step(QStringLiteral("file"));
      restorefolder::writeFileBelow(staging, segments, bytes);
    }
  } catch (const std::exception &e) {
    discardStaging(staging);
    throw BackupException(QStringLiteral("Failed to write restored files: ") + BackupException::textOf(e));
  }
  try {
    QCoro::Task<void> placing = placeKeys(service, staging, target, p.keyMaterial);
    co_await placing;
    // The backup holds its secrets in the clear; this machine's keyring wraps them again.
    QCoro::Task<int> wrapping = ambrel::keyfiles::wrapPlainSecrets(staging);
    co_await wrapping;
  } catch (const std::exception &e) {
    failure = BackupException::textOf(e);
  }
  if (failure) {
    discardStaging(staging);
    throw BackupException(QStringLiteral("Failed to import restored keys: ") + *failure);
  }

  // Taken only when its file is still the one on disk after the flush below.
  std::shared_ptr<const IndexedChats> ahead = co_await currentAhead;
  currentAhead = {};

  // 2. The swap, then the stores and the record; the old folder goes only when all are written.
  const char *settingsKey = SettingsController::kStorageKey;
  const char *messagingKey = MessagingStore::kStorageKey;
  bool swapped = false, hadOld = false, recordWritten = false;
  std::optional<std::optional<std::string>> oldSettings, oldMessaging;
  std::shared_ptr<const IndexedChats> oldChats; // the chats before, when read ahead
  const std::optional<IdentityRecord> oldRecord = ids.byId(p.id);
  const std::optional<QString> oldActive = ids.activeId();
  const LockSettings lockBefore = lockSettingsNow();
  try {
    // Changes in flight would otherwise land over the restored text, or be lost with it.
    if (!MessagingStore::instance().flush())
      throw std::runtime_error("the chats could not be saved before the restore");
    hadOld = restorefolder::swapIn(target, [&service] { service.step(QStringLiteral("aside")); });
    swapped = true;
    service.step(QStringLiteral("swapped"));
    if (p.settings.is_object()) {
      oldSettings = storedbytes::read(settingsKey);
      storedbytes::write(settingsKey, p.settings.dump());
      service.step(QStringLiteral("settings"));
    }
    if (p.chats) {
      const std::string owner = p.id.toStdString();
      MergedChats merged;
      if (ahead && ahead->stillAt(storedbytes::pathOf(messagingKey))) {
        oldChats = ahead;
        merged = mergeOwnerChats(&ahead->index(), *p.chats, owner);
      } else {
        oldMessaging = storedbytes::read(messagingKey);
        const std::optional<std::string> &current = *oldMessaging;
        std::optional<ChatIndex> now;
        try {
          if (current)
            now = ChatIndex::of(*current);
        } catch (const json::JsonError &) {
          // Not JSON: kept beside, and the restored chats alone are written.
          keepUnreadableText(platform::Preferences::instance(), QString::fromLatin1(messagingKey),
                             QString::fromUtf8(current->data(), static_cast<qsizetype>(current->size())),
                             "Backup");
        }
        merged = mergeOwnerChats(now ? &*now : nullptr, *p.chats, owner);
      }
      storedbytes::write(messagingKey, merged.pieces());
      service.step(QStringLiteral("messaging"));
    }
    QCoro::Task<void> upsert = ids.upsertRecord(p.record);
    co_await upsert;
    recordWritten = true;
    service.step(QStringLiteral("record"));
  } catch (const std::exception &e) {
    failure = BackupException::textOf(e);
  }
  if (failure) {
    // Undone in the reverse order; the old folder is back before the record names it again.
    try {
      if (oldChats)
        storedbytes::write(messagingKey, oldChats->text());
      else if (oldMessaging)
        storedbytes::putBack(messagingKey, *oldMessaging);
      if (oldSettings)
        storedbytes::putBack(settingsKey, *oldSettings);
      if (swapped)
        restorefolder::rollBack(target, hadOld);
      else
        discardStaging(staging);
    } catch (const std::exception &undo) {
      qDebug().noquote() << "Backup: undoing a failed restore failed too:" << undo.what();
    }
    if (recordWritten) {
      try {
        if (oldRecord) {
          QCoro::Task<void> putBack = ids.upsertRecord(*oldRecord);
          co_await putBack;
        } else {
          QCoro::Task<void> removing = ids.remove(p.id);
          co_await removing;
        }
        if (oldActive && ids.byId(oldActive)) {
          QCoro::Task<void> activating = ids.setActive(*oldActive);
          co_await activating;
        }
      } catch (const std::exception &undo) {
        qDebug().noquote() << "Backup: putting the identity list back failed:" << undo.what();
      }
    }
    throw BackupException(QStringLiteral("Failed to write restored files: ") + *failure);
  }
  try {
    restorefolder::commit(target);
  } catch (const std::exception &e) {
    // The restore stands; the next start removes what is left of the old folder.
    qDebug().noquote() << "Backup: cannot remove the replaced folder:" << e.what();
  }
  service.step(QStringLiteral("committed"));

  // 3. The running application takes the restored values. What the undo would have needed goes
  // first: the stores' load then reuses its memory instead of faulting in fresh pages.
  ahead.reset();
  oldChats.reset();
  oldMessaging.reset();
  p.chats.reset();
  p.plain = QByteArray();
  co_await SettingsController::instance().load();
  co_await MessagingStore::instance().load();
  RestoreOutcome outcome;
  outcome.lockSettingsChanged = !(lockSettingsNow() == lockBefore);
  co_return outcome;
}

} // namespace tallowmark::restorewriter
