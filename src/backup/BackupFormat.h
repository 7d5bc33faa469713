// The backup file: a JSON envelope (format, version, creation time, key derivation, cipher,
// salt, nonce, ciphertext) around the sealed payload, a JSON object of the identity (its id and
// record), its files, its key material, the settings and the chat store. Both are written with
// their members in a fixed order and read with the checks that a file from outside needs; the
// ciphertext and the chats, tens of megabytes, stay texts and never become a JSON tree.
#pragma once

#include "ChatIndex.h"

#include "identity/IdentityRecord.h"
#include "platform/AtomicFile.h"

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>

#include <nlohmann/json.hpp>

#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tallowmark::backupformat {

using Json = nlohmann::ordered_json;

// The user's text for a file that does not open or does not hold a payload.
extern const QString kCorrupt;

struct Envelope {
  int iterations = 0;
  QByteArray salt, nonce;
  // The ciphertext's JSON value as written, a view into the file's bytes; empty when absent.
  std::string_view ciphertext;
};

struct Derivation {
  QByteArray salt;
  int iterations = 0;
  bool operator==(const Derivation &) const = default;
};
// The salt and iteration count of an envelope as its first bytes give them, when they come
// before its ciphertext (as this program writes them): the key's derivation can start before
// the file's megabytes are read. None when they are not there; readEnvelope decides, and a
// file that names others further on gets those.
std::optional<Derivation> leadingDerivation(std::string_view head);

// The envelope of the file's bytes, which must outlive it. Throws BackupException with the
// user's text ("Could not read the backup file.", "Not a Tallowmark backup file.", the
// unsupported version, kCorrupt).
Envelope readEnvelope(std::string_view file);
// The sealed bytes of the envelope's ciphertext (a view into the file's bytes), decoded in the
// file's own bytes: tens of megabytes need no second buffer. None when it is not strict
// base64. The file must not be shared with another QByteArray.
std::optional<std::span<char>> decodeCiphertext(QByteArray &file, std::string_view value);

struct Payload {
  QString id;
  IdentityRecord record;
  std::vector<std::pair<QString, QByteArray>> files;
  Json keyMaterial;
  Json settings;
  // The bytes holding the decrypted payload, which the chat index points into.
  QByteArray plain;
  // The backup's chat store; none when the payload has none that is an object.
  std::optional<ChatIndex> chats;
};

// The payload of its decrypted text, which lies in buffer (kept in the payload). Throws
// BackupException with the user's text (kCorrupt, the unsupported version, the missing identity
// or files).
Payload readPayload(QByteArray buffer, std::string_view text);

// A stored text when it is a JSON object, else "null"; kept as stored, so its key order and
// numbers such as 1.0 reach the backup unchanged.
std::string objectTextOrNull(std::optional<std::string> text);

// The payload's text up to its chats: every member before them and `"messaging":`; the chats'
// JSON text and kPayloadEnd follow. files: each path below the identity's folder with its
// bytes in base64; settings: a JSON text (objectTextOrNull).
std::string payloadHead(const QString &createdAt, const IdentityRecord &record,
                        const std::map<QString, QString> &files,
                        const QList<QPair<QString, QByteArray>> &keys, const std::string &settings);
inline constexpr std::string_view kPayloadEnd = "}";
// The payload's whole text; messaging: a JSON text (objectTextOrNull).
std::string writePayload(const QString &createdAt, const IdentityRecord &record,
                         const std::map<QString, QString> &files,
                         const QList<QPair<QString, QByteArray>> &keys, const std::string &settings,
                         const std::string &messaging);
// The envelope's text around the sealed payload.
std::string writeEnvelope(const QString &createdAt, int iterations, const QByteArray &salt,
                          const QByteArray &nonce, const QByteArray &sealed);
// The same file with the payload given as pieces (its text is their concatenation), sealed
// under the key and encoded block by block as it is handed to write: the bytes of
// writeEnvelope(…, seal(key, nonce, payload)), without holding the payload, its ciphertext or
// their base64 whole. Throws backupcrypto::CryptoError, and what write throws.
void writeSealed(const platform::PieceWriter &write, const QString &createdAt, int iterations,
                 const QByteArray &salt, const QByteArray &nonce, const QByteArray &key,
                 const std::vector<std::string_view> &payload, size_t blockBytes = 0);

} // namespace tallowmark::backupformat
