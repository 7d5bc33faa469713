// The "signature" object of the feed and of release descriptors, the trusted key table, and
// the Ed25519 check of a signed form.
#pragma once

#include "Json.h"

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QPair>
#include <QString>

#include <optional>

namespace tessary {

struct ReleaseSignature {
  QString algorithm;
  QString publicKeyId;
  QString value;

  static ReleaseSignature fromJson(const JsonValue &object, const QString &field);
  JsonValue toJson() const;
  // The same algorithm and key id with an empty value: what the signed bytes hold.
  ReleaseSignature copyWith() const { return {algorithm, publicKeyId, QString()}; }
  bool operator==(const ReleaseSignature &) const = default;
};

// Trusted release keys: id → standard padded Base64 of a 32-byte Ed25519 public key, in the
// order the application gives them.
using ReleasePublicKeyTable = QList<QPair<QString, QString>>;
using NormalizedReleaseKeys = QMap<QString, QString>;

// Throws FormatError with the first problem of the table.
NormalizedReleaseKeys normalizeReleasePublicKeys(const ReleasePublicKeyTable &keys);

// Strict, padded standard Base64 (no white space, no URL-safe letters); none when the text is
// not in that form.
std::optional<QByteArray> decodeStrictBase64(const QString &text);

// RFC 8032 Ed25519 without pre-hashing or context. Never throws.
bool verifyEd25519(const QByteArray &publicKey, const QByteArray &message, const QByteArray &signature);

// The shared steps of both verifiers: false for every failure. `requireKeyLength` refuses a
// key that is not 32 bytes before the Ed25519 check (the feed verifier does).
bool verifyReleaseSignature(const std::optional<ReleaseSignature> &signature,
                            const NormalizedReleaseKeys &keys, const QByteArray &message,
                            bool requireKeyLength);

} // namespace tessary
