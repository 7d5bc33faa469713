// The backup file: a JSON envelope (format, version, creation time, key derivation, cipher,
// salt, nonce, ciphertext) around the sealed payload, a JSON object of the identity (its id and
// record), its files, its key material, the settings and the chat store. Both are written with
// their members in a fixed order and read with the checks that a file from outside needs; the
// ciphertext and the chats, tens of megabytes, stay texts and never become a JSON tree.
#pragma once

#include "ChatIndex.h"

#include "identity/IdentityRecord.h"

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

// The envelope of the file's bytes, which must outlive it. Throws BackupException with the
// user's text ("Could not read the backup file.", "Not a Tallowmark backup file.", the
// unsupported version, kCorrupt).
Envelope readEnvelope(const QByteArray &file);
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

// The payload's text. files: each path below the identity's folder with its bytes in base64;
// settings and messaging: JSON texts (objectTextOrNull).
std::string writePayload(const QString &createdAt, const IdentityRecord &record,
                         const std::map<QString, QString> &files,
                         const QList<QPair<QString, QByteArray>> &keys, const std::string &settings,
                         const std::string &messaging);
// The envelope's text around the sealed payload.
std::string writeEnvelope(const QString &createdAt, int iterations, const QByteArray &salt,
                          const QByteArray &nonce, const QByteArray &sealed);

} // namespace tallowmark::backupformat
