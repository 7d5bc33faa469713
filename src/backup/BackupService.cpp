#include "BackupService.h"

#include "BackupCrypto.h"
#include "ChatMerge.h"
#include "RestoreFolder.h"

#include "ambrel/keys/KeyVault.h"
#include "base/StoredText.h"
#include "base/json/JsonPullReader.h"
#include "base/json/JsonWriter.h"
#include "identity/IdentityController.h"
#include "messaging/MessagingStore.h"
#include "platform/AtomicFile.h"
#include "platform/Clock.h"
#include "platform/Preferences.h"
#include "settings/SettingsController.h"

#include <QDebug>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>

#include <nlohmann/json.hpp>
#include <qcoro/qcorofuture.h>

#include <initializer_list>
#include <map>
#include <string_view>
#include <tuple>

namespace tallowmark {

namespace {

using Json = nlohmann::ordered_json;

const QString kFormat = QStringLiteral("tallowmark-backup");
const QString kCorrupt = QStringLiteral("Incorrect passphrase or corrupt backup.");
const QString kMissingIdentity = QStringLiteral("Backup is missing identity data.");
const QString kInvalidPath = QStringLiteral("Backup contains an invalid file path.");

QString errorText(const std::exception &e) {
  if (const auto *b = dynamic_cast<const BackupException *>(&e))
    return b->message();
  return QString::fromUtf8(e.what());
}

QString fromStd(const std::string &s) {
  return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size()));
}

// A store's stored text as its UTF-8 bytes (the file the preference store keeps it in), none
// when it has none. Large texts skip the detour through a UTF-16 text.
std::optional<std::string> storedBytes(const char *key) {
  const QString path = platform::Preferences::instance().filePathOf(QString::fromLatin1(key));
  QFile file(path);
  if (!file.exists())
    return std::nullopt;
  if (!file.open(QIODevice::ReadOnly))
    throw platform::IoError("cannot read " + path.toStdString());
  // Read straight into the text: the chats are tens of megabytes.
  std::string out(static_cast<size_t>(file.size()), '\0');
  const qint64 n = file.read(out.data(), static_cast<qint64>(out.size()));
  if (n < 0)
    throw platform::IoError("cannot read " + path.toStdString());
  out.resize(static_cast<size_t>(n));
  return out;
}

void putStoredBytes(const char *key, const std::string &bytes) {
  platform::makeDirectories(platform::Preferences::instance().storageDir());
  platform::writeFileAtomically(platform::Preferences::instance().filePathOf(QString::fromLatin1(key)),
                                QByteArray::fromRawData(bytes.data(), static_cast<qsizetype>(bytes.size())));
}

// The stored text when it is a JSON object, else "null"; kept as stored, so its key order and
// numbers such as 1.0 reach the backup unchanged.
std::string objectTextOrNull(std::optional<std::string> text) {
  if (!text)
    return "null";
  // Written into the payload as it stands: no byte-order mark, nothing but the object.
  const auto first = text->find_first_not_of(" \t\r\n");
  if (first == std::string::npos || (*text)[first] != '{')
    return "null";
  try {
    json::PullReader r(*text);
    r.skipValue();
    if (!r.atEnd())
      return "null";
  } catch (const json::JsonError &) {
    return "null";
  }
  return std::move(*text);
}

// The value's text for "Unsupported backup version: …": a text as itself, anything else as JSON.
QString versionText(const Json *value) {
  if (!value)
    return QStringLiteral("null");
  if (value->is_string())
    return fromStd(value->get<std::string>());
  return fromStd(value->dump());
}

// Integers up to 1, as the reader of this format knows them.
bool supportedVersion(const Json *value) {
  if (!value || !value->is_number_integer())
    return false;
  if (value->is_number_unsigned())
    return value->get<std::uint64_t>() <= 1;
  return value->get<std::int64_t>() <= 1;
}

// A JSON object read member by member: the members named in `texts` are kept as their texts
// (views into `text`), every other one parsed into the result. The last of a repeated key
// counts, as with a parser. Tens of megabytes of chats or ciphertext never become a tree.
// Throws for text that is not JSON; a value that is not an object gives a non-object.
Json objectKeeping(std::string_view text, std::initializer_list<const char *> texts,
                   std::map<std::string, std::string_view> &kept) {
  json::PullReader r(text);
  if (r.kind() != json::PullReader::Kind::object) {
    r.skipValue();
    if (!r.atEnd())
      r.fail("text after the value");
    return Json();
  }
  Json out = Json::object();
  r.eachMember([&](std::string_view key) {
    const std::string name(key);
    const std::string_view value = r.rawValue();
    for (const char *t : texts)
      if (name == t) {
        out.erase(name);
        kept[name] = value;
        return;
      }
    kept.erase(name);
    out[name] = Json::parse(value);
  });
  if (!r.atEnd())
    r.fail("text after the object");
  return out;
}

// A JSON string's content when it has no escapes (base64 never has), else none.
std::optional<std::string_view> plainString(std::string_view value) {
  if (value.size() < 2 || value.front() != '"' || value.back() != '"')
    return std::nullopt;
  value = value.substr(1, value.size() - 2);
  if (value.find('\\') != std::string_view::npos)
    return std::nullopt;
  return value;
}

const Json *member(const Json &object, const char *key) {
  const auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

std::optional<QByteArray> base64Member(const Json &object, const char *key) {
  const Json *v = member(object, key);
  if (!v || !v->is_string())
    return std::nullopt;
  return backupcrypto::fromStrictBase64(v->get_ref<const std::string &>());
}

// One segment, and of the id form this program makes (so it never names a folder it did not).
bool isIdentityId(const Json *value) {
  if (!value || !value->is_string())
    return false;
  const QString id = fromStd(value->get<std::string>());
  if (id.isEmpty() || id.contains(QLatin1Char('/')) || id.contains(QLatin1Char('\\')) ||
      id == QStringLiteral(".") || id == QStringLiteral(".."))
    return false;
  return IdentityController::isValidId(id);
}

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

void putBackStoredBytes(const char *key, const std::optional<std::string> &bytes) {
  if (bytes)
    putStoredBytes(key, *bytes);
  else
    platform::Preferences::instance().remove(QString::fromLatin1(key));
}

struct Payload {
  QString id;
  IdentityRecord record;
  std::vector<std::pair<QString, QByteArray>> files;
  Json keyMaterial;
  Json settings;
  // The backup's chat store as its text in the decrypted payload, which it keeps alive.
  QByteArray plain;
  std::string_view messaging;
};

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

QCoro::Task<RestoreOutcome> writeRestore(const BackupService &service, Payload p) {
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
    throw BackupException(QStringLiteral("Failed to write restored files: ") + errorText(e));
  }
  try {
    QCoro::Task<void> placing = placeKeys(service, staging, target, p.keyMaterial);
    co_await placing;
  } catch (const std::exception &e) {
    failure = errorText(e);
  }
  if (failure) {
    discardStaging(staging);
    throw BackupException(QStringLiteral("Failed to import restored keys: ") + *failure);
  }

  // 2. The swap, then the stores and the record; the old folder goes only when all are written.
  const char *settingsKey = SettingsController::kStorageKey;
  const char *messagingKey = MessagingStore::kStorageKey;
  bool swapped = false, hadOld = false, recordWritten = false;
  std::optional<std::optional<std::string>> oldSettings, oldMessaging;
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
      oldSettings = storedBytes(settingsKey);
      putStoredBytes(settingsKey, p.settings.dump());
      service.step(QStringLiteral("settings"));
    }
    if (!p.messaging.empty() && p.messaging.front() == '{') {
      oldMessaging = storedBytes(messagingKey);
      const std::optional<std::string> &current = *oldMessaging;
      std::string merged;
      try {
        merged = mergeOwnerChats(current, p.messaging, p.id);
      } catch (const json::JsonError &) {
        // Not JSON: kept beside, and the restored chats alone are written.
        keepUnreadableText(platform::Preferences::instance(), QString::fromLatin1(messagingKey),
                           fromStd(*current), "Backup");
        merged = mergeOwnerChats(std::nullopt, p.messaging, p.id);
      }
      putStoredBytes(messagingKey, merged);
      service.step(QStringLiteral("messaging"));
    }
    QCoro::Task<void> upsert = ids.upsertRecord(p.record);
    co_await upsert;
    recordWritten = true;
    service.step(QStringLiteral("record"));
  } catch (const std::exception &e) {
    failure = errorText(e);
  }
  if (failure) {
    // Undone in the reverse order; the old folder is back before the record names it again.
    try {
      if (oldMessaging)
        putBackStoredBytes(messagingKey, *oldMessaging);
      if (oldSettings)
        putBackStoredBytes(settingsKey, *oldSettings);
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

  // 3. The running application takes the restored values.
  co_await SettingsController::instance().load();
  co_await MessagingStore::instance().load();
  RestoreOutcome outcome;
  outcome.lockSettingsChanged = !(lockSettingsNow() == lockBefore);
  co_return outcome;
}

} // namespace

BackupException::BackupException(const QString &message)
    : std::runtime_error(message.toStdString()), m_message(message) {}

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

void BackupService::recoverInterruptedRestores(const QString &identitiesDir) {
  try {
    restorefolder::recoverAll(identitiesDir);
  } catch (const std::exception &e) {
    qDebug().noquote() << "Backup: cannot settle an interrupted restore:" << e.what();
  }
}

// ---- backup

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

    // Sorted, so two backups of the same folder list it alike.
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
        files[rel] = QString::fromLatin1(platform::readFileBytes(path).toBase64());
      }
    }

    // A rotation staged but not settled would leave the backup with keys the log does not name.
    co_await ambrel::KeyVault::settleRotation(dir);
    const ambrel::ExportedKeys keys = co_await ambrel::KeyVault::exportAll(dir);

    // Changes still on their way to the disk belong in the backup.
    if (!MessagingStore::instance().flush())
      throw std::runtime_error("the chats could not be saved before the backup");
    const std::string settingsText = objectTextOrNull(storedBytes(SettingsController::kStorageKey));
    const std::string messagingText = objectTextOrNull(storedBytes(MessagingStore::kStorageKey));

    const QDateTime created = Clock::instance().now().toUTC();
    const QString createdAt = created.toString(Qt::ISODateWithMs);

    std::string payload;
    size_t fileBytes = 0;
    for (const auto &[rel, encoded] : files)
      fileBytes += static_cast<size_t>(rel.size() + encoded.size()) + 8;
    payload.reserve(settingsText.size() + messagingText.size() + fileBytes + 4096);
    {
      json::ObjectWriter o(payload);
      o.text("format", kFormat);
      o.key("version") += '1';
      o.text("createdAt", createdAt);
      std::string &identity = o.key("identity");
      {
        json::ObjectWriter i(identity);
        i.text("id", id);
        active->writeTo(i.key("record"));
      }
      // File names are outside text: written as JSON strings, never as raw member names.
      std::string &fileList = o.key("files");
      fileList += '{';
      bool first = true;
      for (const auto &[rel, encoded] : files) {
        if (!first)
          fileList += ',';
        first = false;
        json::appendString(fileList, rel);
        fileList += ':';
        json::appendString(fileList, encoded);
      }
      fileList += '}';
      std::string &material = o.key("keyMaterial");
      {
        json::ObjectWriter k(material);
        for (const auto &[name, secret] : keys)
          k.text(name.toStdString(), QString::fromLatin1(secret.toBase64()));
      }
      o.key("settings") += settingsText;
      o.key("messaging") += messagingText;
    }

    const QByteArray key = co_await deriving;
    const QByteArray sealed = backupcrypto::seal(
        key, nonce, QByteArray::fromRawData(payload.data(), static_cast<qsizetype>(payload.size())));

    std::string envelope;
    envelope.reserve(static_cast<size_t>(sealed.size()) / 3 * 4 + 512);
    {
      json::ObjectWriter o(envelope);
      o.text("format", kFormat);
      o.key("version") += '1';
      o.text("createdAt", createdAt);
      o.text("kdf", QStringLiteral("PBKDF2-HMAC-SHA256"));
      o.key("iterations") += std::to_string(kIterations);
      o.text("cipher", QStringLiteral("AES-256-GCM"));
      // Base64 needs no escaping: written as it is, without a detour through UTF-16.
      for (const auto &[name, bytes] : {std::pair{"salt", &salt}, {"iv", &nonce}, {"ciphertext", &sealed}}) {
        std::string &out = o.key(name);
        out += '"';
        backupcrypto::appendBase64(out, *bytes);
        out += '"';
      }
    }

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
    throw BackupException(QStringLiteral("Backup failed: ") + errorText(e));
  }
}

// ---- restore

QCoro::Task<RestoreOutcome> BackupService::restoreBackup(QString pathArg, QString passphraseArg) {
  const QString path = pathArg;
  const QString passphrase = passphraseArg;
  if (passphrase.isEmpty())
    throw BackupException(QStringLiteral("A passphrase is required to restore the backup."));

  QByteArray bytes;
  Json envelope;
  std::map<std::string, std::string_view> big;
  try {
    bytes = platform::readFileBytes(path);
    envelope = objectKeeping(std::string_view(bytes.constData(), static_cast<size_t>(bytes.size())),
                             {"ciphertext"}, big);
  } catch (const std::exception &) {
    throw BackupException(QStringLiteral("Could not read the backup file."));
  }
  if (!envelope.is_object())
    throw BackupException(QStringLiteral("Could not read the backup file."));
  const Json *format = member(envelope, "format");
  if (!format || !format->is_string() || fromStd(format->get<std::string>()) != kFormat)
    throw BackupException(QStringLiteral("Not a Tallowmark backup file."));
  if (!supportedVersion(member(envelope, "version")))
    throw BackupException(QStringLiteral("Unsupported backup version: ") +
                          versionText(member(envelope, "version")) + QLatin1Char('.'));

  const std::optional<QByteArray> salt = base64Member(envelope, "salt");
  const std::optional<QByteArray> nonce = base64Member(envelope, "iv");
  int iterations = kIterations;
  if (const Json *it = member(envelope, "iterations"); it && !it->is_null()) {
    // Only whole numbers in the range: a huge count would hold the restore for hours.
    qint64 n = 0;
    if (it->is_number_unsigned())
      n = it->get<std::uint64_t>() > static_cast<std::uint64_t>(kMaxIterations) ? -1 : it->get<qint64>();
    else if (it->is_number_integer())
      n = it->get<qint64>();
    if (n < kMinIterations || n > kMaxIterations)
      throw BackupException(kCorrupt);
    iterations = static_cast<int>(n);
  }
  if (!salt || !nonce)
    throw BackupException(kCorrupt);
  envelope = Json();

  // The derivation runs on its worker while the ciphertext is decoded here.
  QFuture<QByteArray> deriving = backupcrypto::startDeriveKey(passphrase, *salt, iterations);
  std::optional<QByteArray> sealed;
  if (const auto it = big.find("ciphertext"); it != big.end()) {
    if (const std::optional<std::string_view> plain = plainString(it->second)) {
      sealed = backupcrypto::fromStrictBase64(*plain);
    } else {
      const Json escaped = Json::parse(it->second, nullptr, false);
      if (escaped.is_string())
        sealed = backupcrypto::fromStrictBase64(escaped.get_ref<const std::string &>());
    }
  }
  big.clear();
  bytes = QByteArray();
  if (!sealed)
    throw BackupException(kCorrupt);

  QByteArray key;
  try {
    key = co_await deriving;
  } catch (const std::exception &) {
    throw BackupException(kCorrupt);
  }
  Json payloadJson;
  std::optional<QByteArray> plain = backupcrypto::open(key, *nonce, *sealed);
  sealed.reset();
  if (!plain)
    throw BackupException(kCorrupt);
  try {
    payloadJson = objectKeeping(std::string_view(plain->constData(), static_cast<size_t>(plain->size())),
                                {"messaging"}, big);
  } catch (const std::exception &) {
    throw BackupException(kCorrupt);
  }
  if (!payloadJson.is_object())
    throw BackupException(kCorrupt);
  const Json *payloadFormat = member(payloadJson, "format");
  if (!payloadFormat || !payloadFormat->is_string() || fromStd(payloadFormat->get<std::string>()) != kFormat)
    throw BackupException(kCorrupt);
  if (!supportedVersion(member(payloadJson, "version")))
    throw BackupException(QStringLiteral("Unsupported backup version: ") +
                          versionText(member(payloadJson, "version")) + QLatin1Char('.'));

  const Json *identity = member(payloadJson, "identity");
  if (!identity || !identity->is_object())
    throw BackupException(kMissingIdentity);
  const Json *idValue = member(*identity, "id");
  const Json *recordValue = member(*identity, "record");
  if (!isIdentityId(idValue) || !recordValue || !recordValue->is_object())
    throw BackupException(kMissingIdentity);
  // The record names the identity it belongs to; one naming another would be listed over it.
  const Json *recordId = member(*recordValue, "id");
  if (!recordId || !recordId->is_string() || *recordId != *idValue)
    throw BackupException(kMissingIdentity);
  const Json *filesValue = member(payloadJson, "files");
  if (!filesValue || !filesValue->is_object())
    throw BackupException(QStringLiteral("Backup is missing identity files."));

  Payload p;
  p.id = fromStd(idValue->get<std::string>());
  try {
    p.record = IdentityRecord::fromJson(nlohmann::json::parse(recordValue->dump()));
  } catch (const std::exception &) {
    throw BackupException(kCorrupt);
  }
  for (auto it = filesValue->begin(); it != filesValue->end(); ++it) {
    std::optional<QByteArray> bytes;
    if (it->is_string())
      bytes = backupcrypto::fromStrictBase64(it->get_ref<const std::string &>());
    if (!bytes)
      throw BackupException(kCorrupt);
    p.files.emplace_back(fromStd(it.key()), *bytes);
  }
  if (const Json *km = member(payloadJson, "keyMaterial"))
    p.keyMaterial = *km;
  if (const Json *s = member(payloadJson, "settings"))
    p.settings = *s;
  if (const auto it = big.find("messaging"); it != big.end())
    p.messaging = it->second;
  p.plain = std::move(*plain);
  payloadJson = Json();

  QCoro::Task<RestoreOutcome> writing = writeRestore(*this, std::move(p));
  const RestoreOutcome outcome = co_await writing;
  co_return outcome;
}

} // namespace tallowmark
