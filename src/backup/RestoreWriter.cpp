#include "RestoreWriter.h"

#include "BackupCrypto.h"
#include "BackupException.h"
#include "ChatMerge.h"
#include "RestoreFolder.h"
#include "RestoreJournal.h"
#include "StoredBytes.h"

#include "ambrel/keys/KeyFiles.h"
#include "ambrel/keys/KeyVault.h"
#include "base/ErrorText.h"
#include "base/StoredText.h"
#include "base/json/JsonPullReader.h"
#include "identity/IdentityController.h"
#include "messaging/MessagingStore.h"
#include "platform/AtomicFile.h"
#include "platform/Preferences.h"
#include "settings/SettingsController.h"

#include <QDebug>
#include <QFileInfo>
#include <QStringList>
#include <QtConcurrent/QtConcurrent>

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

// The lock settings of a stored settings text that holds every key (a bounded one).
LockSettings lockSettingsOf(const std::string &text) {
  const Json j = Json::parse(text);
  return {QString::fromStdString(j.value("pinHash", std::string())),
          QString::fromStdString(j.value("pinSalt", std::string())), j.value("screenLock", false),
          j.value("biometricPerAction", false)};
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
    ambrel::RawKeys one;
    if (name == QStringLiteral("primary"))
      one.primary = secret;
    else if (name == QStringLiteral("recovery"))
      one.recovery = secret;
    else
      one.encrypt = secret;
    co_await ambrel::KeyVault::importRaw(staging, one);
    service.step(QStringLiteral("key"));
  }
}

// Puts back every part of a restore that failed on the way. When that fails too the journal
// stays, and the next start finishes it.
void undo(const restorejournal::Intent &intent) {
  try {
    restorejournal::rollBack(intent);
    restorejournal::remove();
  } catch (const std::exception &e) {
    qDebug().noquote() << "Backup: undoing a failed restore failed too; the next start completes it:"
                       << e.what();
  }
}

// The backup's chats with everybody else's from the stored text, which the flush has just
// made complete. ahead: the same text read earlier, when it is still the one on disk.
MergedChats mergedChats(const ChatIndex &backup, const QString &owner,
                        std::shared_ptr<const IndexedChats> &ahead, std::optional<std::string> &current,
                        std::optional<ChatIndex> &currentIndex) {
  const char *key = MessagingStore::kStorageKey;
  const std::string ownerId = owner.toStdString();
  if (ahead && ahead->stillAt(storedbytes::pathOf(key)))
    return mergeOwnerChats(&ahead->index(), backup, ownerId);
  ahead.reset();
  current = storedbytes::read(key);
  try {
    if (current)
      currentIndex = ChatIndex::of(*current);
  } catch (const json::JsonError &) {
    // Not JSON: kept beside, and the restored chats alone are written.
    keepUnreadableText(platform::Preferences::instance(), QString::fromLatin1(key),
                       QString::fromUtf8(current->data(), static_cast<qsizetype>(current->size())), "Backup");
  }
  return mergeOwnerChats(currentIndex ? &*currentIndex : nullptr, backup, ownerId);
}

void writeStaged(const QString &live, const std::vector<std::string_view> &pieces) {
  platform::makeDirectories(QFileInfo(live).absolutePath());
  platform::writeFileAtomically(restorefolder::stagingPath(live), pieces);
}

} // namespace

QCoro::Task<Written> write(const BackupService &service, backupformat::Payload p,
                           QFuture<std::shared_ptr<const IndexedChats>> currentAhead) {
  IdentityController &ids = IdentityController::instance();
  if (!ids.loaded())
    throw BackupException(QStringLiteral("Failed to write restored files: the identities are not loaded"));
  const QString target = ids.dirForId(p.id);
  const QString staging = restorefolder::stagingPath(target);
  auto step = [&service](const QString &name) { service.step(name); };

  restorejournal::Intent intent;
  intent.id = p.id;
  intent.parts.push_back({QStringLiteral("folder")});
  if (p.settings.is_object())
    intent.parts.push_back({QStringLiteral("settings")});
  if (p.chats)
    intent.parts.push_back({QStringLiteral("messaging")});
  intent.parts.push_back({QStringLiteral("record")});

  // 1. The intent, then the new folder, complete with its keys, beside the live one.
  std::optional<QString> failure;
  bool journalled = false;
  try {
    // What an earlier restore of this process could not undo or finish. Settling it takes the
    // mark away, and this restore's is the same file.
    if (restorejournal::settle())
      restorejournal::markStarted();
    restorefolder::recover(target);
    restorejournal::write(intent);
    journalled = true;
    step(QStringLiteral("journal"));
    platform::makeDirectories(staging);
    for (const auto &[name, bytes] : p.files) {
      const QStringList segments = safeSegments(name);
      if (segments.isEmpty())
        throw BackupException(kInvalidPath);
      // The keys folder is made from the key material alone.
      if (segments.first() == QStringLiteral("keys"))
        continue;
      restorefolder::writeFileBelow(staging, segments, bytes);
      step(QStringLiteral("file"));
    }
  } catch (const std::exception &e) {
    if (journalled)
      undo(intent);
    throw BackupException(QStringLiteral("Failed to write restored files: ") +
                          errorText(e, QStringLiteral("the restored backup")));
  }
  try {
    QCoro::Task<void> placing = placeKeys(service, staging, target, p.keyMaterial);
    co_await placing;
    // The backup holds its secrets in the clear; this machine's keyring wraps them again.
    QCoro::Task<int> wrapping = ambrel::keyfiles::wrapPlainSecrets(staging);
    co_await wrapping;
  } catch (const std::exception &e) {
    failure = errorText(e, QStringLiteral("the restored backup"));
  }
  if (failure) {
    undo(intent);
    throw BackupException(QStringLiteral("Failed to import restored keys: ") + *failure);
  }

  // Taken only when its file is still the one on disk after the flush below.
  std::shared_ptr<const IndexedChats> ahead = co_await currentAhead;
  currentAhead = {};

  // 2. From the flush to the commit nothing waits, so no change of the stores or the list can
  // come between the texts written here and the swap.
  std::optional<std::string> currentChats;
  std::optional<ChatIndex> currentIndex;
  std::optional<MergedChats> merged;
  // The merged chats as their store reads them, when they are the backup's own text: read
  // while the files are written and synced, taken only once the swap has committed.
  QFuture<std::shared_ptr<MessagingStore::TextRead>> chatsRead;
  const LockSettings lockBefore = lockSettingsNow();
  try {
    // Changes in flight would otherwise land over the restored text, or be lost with it.
    if (!MessagingStore::instance().flush())
      throw std::runtime_error("the chats could not be saved before the restore");
    for (restorejournal::Part &part : intent.parts) {
      const QString live = restorejournal::livePath(p.id, part.name);
      if (part.name == QStringLiteral("settings")) {
        // Bounded as the screens bound what they set, so a backup brings no value they refuse.
        const std::string text = SettingsController::instance().boundedText(p.settings.dump());
        intent.lockChanged = !(lockSettingsOf(text) == lockBefore);
        writeStaged(live, {text});
      } else if (part.name == QStringLiteral("messaging")) {
        merged = mergedChats(*p.chats, p.id, ahead, currentChats, currentIndex);
        if (const std::optional<std::string_view> own = merged->sameAs(p.chats->text()))
          chatsRead = MessagingStore::readAhead(p.plain, *own);
        writeStaged(live, merged->pieces());
      } else if (part.name == QStringLiteral("record")) {
        const std::string text = ids.listTextWith(p.record);
        writeStaged(live, {text});
      }
      if (part.name != QStringLiteral("folder"))
        step(part.name);
      part.hadOld = QFileInfo::exists(live);
    }
    intent.stage = restorejournal::Stage::swapping;
    restorejournal::write(intent);
    step(QStringLiteral("journal"));
    restorejournal::swapAll(intent, step);
    restorejournal::Intent committed = intent;
    committed.stage = restorejournal::Stage::committed;
    restorejournal::write(committed);
    intent = committed;
  } catch (const std::exception &e) {
    failure = errorText(e, QStringLiteral("the restored backup"));
  }
  if (failure) {
    undo(intent);
    throw BackupException(QStringLiteral("Failed to write restored files: ") + *failure);
  }
  step(QStringLiteral("committed"));

  // 3. The running application takes the restored values. The chats written are handed to
  // their store, read already, when they are the backup's own text (no other identity had
  // chats here), which spares it reading back what was just written; else it reads them from
  // their file. What the merge needed goes first: the stores' load then reuses its memory
  // instead of faulting in fresh pages. The read keeps the bytes its records point into.
  merged.reset();
  ahead.reset();
  currentIndex.reset();
  currentChats.reset();
  p.chats.reset();
  p.plain = QByteArray();
  ids.reloadList();
  co_await SettingsController::instance().load();
  if (chatsRead.isValid()) {
    std::shared_ptr<MessagingStore::TextRead> read = co_await chatsRead;
    co_await MessagingStore::instance().load(std::move(read));
  } else {
    co_await MessagingStore::instance().load();
  }
  Written written;
  written.outcome.lockSettingsChanged = !(lockSettingsNow() == lockBefore);
  written.committed = std::move(intent);
  co_return written;
}

QFuture<void> cleanUp(const restorejournal::Intent &committed) {
  return QtConcurrent::run([leftovers = restorejournal::leftovers(committed)] {
    try {
      restorejournal::removeLeftovers(leftovers);
    } catch (const std::exception &e) {
      qDebug().noquote() << "Backup: cannot remove what the restore replaced; the next start does:"
                         << e.what();
    }
  });
}

} // namespace tallowmark::restorewriter
