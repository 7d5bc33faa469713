#include "BackupFormat.h"

#include "BackupCrypto.h"
#include "BackupException.h"
#include "BackupService.h"

#include "base/json/JsonPullReader.h"
#include "base/json/JsonWriter.h"
#include "identity/IdentityController.h"

#include <QStringList>

#include <cstdint>
#include <cstring>
#include <functional>
#include <initializer_list>

namespace tallowmark::backupformat {

const QString kCorrupt = QStringLiteral("Incorrect passphrase or corrupt backup.");

namespace {

const QString kFormat = QStringLiteral("tallowmark-backup");
const QString kMissingIdentity = QStringLiteral("Backup is missing identity data.");
const QString kUnreadable = QStringLiteral("Could not read the backup file.");

QString fromStd(const std::string &s) {
  return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size()));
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
// readKept, when given, reads a kept value (exactly one value, checked as deep as a skip of a
// member's value checks it) in place of a plain skip. Throws for text that is not JSON; a
// value that is not an object gives a non-object.
Json objectKeeping(std::string_view text, std::initializer_list<const char *> texts,
                   std::map<std::string, std::string_view> &kept,
                   const std::function<void(json::PullReader &)> &readKept = {}) {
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
    for (const char *t : texts)
      if (name == t) {
        r.kind();
        const size_t begin = r.offset();
        if (readKept)
          readKept(r);
        else
          r.skipValue();
        out.erase(name);
        kept[name] = text.substr(begin, r.offset() - begin);
        return;
      }
    const std::string_view value = r.rawValue();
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

void checkFormatAndVersion(const Json &object, const QString &otherFormat) {
  const Json *format = member(object, "format");
  if (!format || !format->is_string() || fromStd(format->get<std::string>()) != kFormat)
    throw BackupException(otherFormat);
  if (!supportedVersion(member(object, "version")))
    throw BackupException(QStringLiteral("Unsupported backup version: ") +
                          versionText(member(object, "version")) + QLatin1Char('.'));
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

// The iteration count of an envelope: the default when absent or null, none when it is not a
// whole number in the range (a huge count would hold the restore for hours).
std::optional<int> iterationsOf(const Json &envelope) {
  const Json *it = member(envelope, "iterations");
  if (!it || it->is_null())
    return BackupService::kIterations;
  qint64 n = 0;
  if (it->is_number_unsigned())
    n = it->get<std::uint64_t>() > static_cast<std::uint64_t>(BackupService::kMaxIterations)
            ? -1
            : it->get<qint64>();
  else if (it->is_number_integer())
    n = it->get<qint64>();
  if (n < BackupService::kMinIterations || n > BackupService::kMaxIterations)
    return std::nullopt;
  return static_cast<int>(n);
}

} // namespace

// ---- reading

std::optional<Derivation> leadingDerivation(std::string_view head) {
  struct AtCiphertext {};
  Json members = Json::object();
  try {
    json::PullReader r(head);
    if (r.kind() != json::PullReader::Kind::object)
      return std::nullopt;
    try {
      r.eachMember([&](std::string_view key) {
        if (key == "ciphertext")
          throw AtCiphertext{};
        members[std::string(key)] = Json::parse(r.rawValue());
      });
    } catch (const AtCiphertext &) {
    }
  } catch (const std::exception &) {
    return std::nullopt; // cut off before the ciphertext, or not JSON: the whole read decides
  }
  const std::optional<QByteArray> salt = base64Member(members, "salt");
  const std::optional<int> iterations = iterationsOf(members);
  if (!salt || !iterations)
    return std::nullopt;
  return Derivation{*salt, *iterations};
}

Envelope readEnvelope(std::string_view file) {
  Json envelope;
  std::map<std::string, std::string_view> big;
  try {
    envelope = objectKeeping(file, {"ciphertext"}, big);
  } catch (const std::exception &) {
    throw BackupException(kUnreadable);
  }
  if (!envelope.is_object())
    throw BackupException(kUnreadable);
  checkFormatAndVersion(envelope, QStringLiteral("Not a Tallowmark backup file."));

  const std::optional<QByteArray> salt = base64Member(envelope, "salt");
  const std::optional<QByteArray> nonce = base64Member(envelope, "iv");
  Envelope out;
  const std::optional<int> iterations = iterationsOf(envelope);
  if (!iterations)
    throw BackupException(kCorrupt);
  out.iterations = *iterations;
  if (!salt || !nonce)
    throw BackupException(kCorrupt);
  out.salt = *salt;
  out.nonce = *nonce;
  if (const auto it = big.find("ciphertext"); it != big.end())
    out.ciphertext = it->second;
  return out;
}

std::optional<std::span<char>> decodeCiphertext(QByteArray &file, std::string_view value) {
  if (value.empty())
    return std::nullopt;
  char *const bytes = file.data();
  auto at = [&](const char *p) { return bytes + (p - file.constData()); };
  std::span<char> text;
  if (const std::optional<std::string_view> plain = plainString(value)) {
    text = std::span<char>(at(plain->data()), plain->size());
  } else {
    const Json escaped = Json::parse(value, nullptr, false);
    if (!escaped.is_string())
      return std::nullopt;
    // Unescaped it is shorter than the value as written, so it fits in the value's place.
    const std::string &unescaped = escaped.get_ref<const std::string &>();
    std::memcpy(at(value.data()), unescaped.data(), unescaped.size());
    text = std::span<char>(at(value.data()), unescaped.size());
  }
  const std::optional<size_t> n =
      backupcrypto::decodeStrictBase64(std::string_view(text.data(), text.size()), text.data());
  if (!n)
    return std::nullopt;
  return text.first(*n);
}

Payload readPayload(QByteArray buffer, std::string_view text) {
  Json payload;
  std::map<std::string, std::string_view> big;
  // The chats are indexed as they are read: one pass over their megabytes, not two.
  std::optional<ChatIndex> chats;
  auto readChats = [&](json::PullReader &r) {
    chats.reset();
    if (r.kind() == json::PullReader::Kind::object)
      chats = ChatIndex::read(r, text, 1);
    else
      r.skipValue();
  };
  try {
    payload = objectKeeping(text, {"messaging"}, big, readChats);
  } catch (const std::exception &) {
    throw BackupException(kCorrupt);
  }
  if (!payload.is_object())
    throw BackupException(kCorrupt);
  checkFormatAndVersion(payload, kCorrupt);

  const Json *identity = member(payload, "identity");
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
  const Json *filesValue = member(payload, "files");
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
  if (const Json *km = member(payload, "keyMaterial"))
    p.keyMaterial = *km;
  if (const Json *s = member(payload, "settings"))
    p.settings = *s;
  p.chats = std::move(chats);
  // Moving the bytes keeps their place, so the index's views stay valid.
  p.plain = std::move(buffer);
  return p;
}

// ---- writing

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

std::string payloadHead(const QString &createdAt, const IdentityRecord &record,
                        const std::map<QString, QString> &files,
                        const QList<QPair<QString, QByteArray>> &keys, const std::string &settings) {
  std::string payload;
  size_t fileBytes = 0;
  for (const auto &[rel, encoded] : files)
    fileBytes += static_cast<size_t>(rel.size() + encoded.size()) + 8;
  payload.reserve(settings.size() + fileBytes + 4096);
  {
    json::ObjectWriter o(payload);
    o.text("format", kFormat);
    o.key("version") += '1';
    o.text("createdAt", createdAt);
    std::string &identity = o.key("identity");
    {
      json::ObjectWriter i(identity);
      i.text("id", record.id);
      record.writeTo(i.key("record"));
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
    o.key("settings") += settings;
    o.key("messaging");
  }
  payload.resize(payload.size() - kPayloadEnd.size()); // the writer's closing brace comes last
  return payload;
}

std::string writePayload(const QString &createdAt, const IdentityRecord &record,
                         const std::map<QString, QString> &files,
                         const QList<QPair<QString, QByteArray>> &keys, const std::string &settings,
                         const std::string &messaging) {
  std::string payload = payloadHead(createdAt, record, files, keys, settings);
  payload += messaging;
  payload += kPayloadEnd;
  return payload;
}

namespace {

constexpr std::string_view kEnvelopeEnd = "\"}";

// The envelope's text up to the ciphertext's base64: `…,"ciphertext":"`.
std::string envelopeHead(const QString &createdAt, int iterations, const QByteArray &salt,
                         const QByteArray &nonce) {
  std::string envelope;
  {
    json::ObjectWriter o(envelope);
    o.text("format", kFormat);
    o.key("version") += '1';
    o.text("createdAt", createdAt);
    o.text("kdf", QStringLiteral("PBKDF2-HMAC-SHA256"));
    o.key("iterations") += std::to_string(iterations);
    o.text("cipher", QStringLiteral("AES-256-GCM"));
    // Base64 needs no escaping: written as it is, without a detour through UTF-16.
    for (const auto &[name, bytes] : {std::pair{"salt", &salt}, {"iv", &nonce}}) {
      std::string &out = o.key(name);
      out += '"';
      backupcrypto::appendBase64(out, *bytes);
      out += '"';
    }
    o.key("ciphertext") += '"';
  }
  envelope.pop_back(); // the writer's closing brace: kEnvelopeEnd ends the file
  return envelope;
}

} // namespace

std::string writeEnvelope(const QString &createdAt, int iterations, const QByteArray &salt,
                          const QByteArray &nonce, const QByteArray &sealed) {
  std::string envelope = envelopeHead(createdAt, iterations, salt, nonce);
  envelope.reserve(envelope.size() + static_cast<size_t>(sealed.size() + 2) / 3 * 4 + kEnvelopeEnd.size());
  backupcrypto::appendBase64(envelope, sealed);
  envelope += kEnvelopeEnd;
  return envelope;
}

void writeSealed(const platform::PieceWriter &write, const QString &createdAt, int iterations,
                 const QByteArray &salt, const QByteArray &nonce, const QByteArray &key,
                 const std::vector<std::string_view> &payload, size_t blockBytes) {
  write(envelopeHead(createdAt, iterations, salt, nonce));
  backupcrypto::SealingEncoder sealing(key, nonce, write,
                                       blockBytes ? blockBytes : backupcrypto::SealingEncoder::kBlockBytes);
  for (const std::string_view piece : payload)
    sealing.add(piece);
  sealing.finish();
  write(kEnvelopeEnd);
}

} // namespace tallowmark::backupformat
