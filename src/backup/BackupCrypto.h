// The cryptography of a backup file: the passphrase key, AES-256-GCM and strict base64.
#pragma once

#include <QByteArray>
#include <QFuture>
#include <QString>

#include <qcoro/qcorotask.h>

#include <optional>
#include <span>
#include <stdexcept>
#include <string_view>

namespace tallowmark::backupcrypto {

inline constexpr int kSaltBytes = 16;
inline constexpr int kNonceBytes = 12;
inline constexpr int kTagBytes = 16;
inline constexpr int kKeyBytes = 32;

class CryptoError : public std::runtime_error {
public:
  using std::runtime_error::runtime_error;
};

// Bytes from the cryptographically secure source. Throws CryptoError.
QByteArray randomBytes(int count);

// PBKDF2-HMAC-SHA256 of the passphrase's UTF-8 bytes, 32 bytes, computed on a worker thread so
// the window stays responsive. Throws (the worker's error) when it fails.
QCoro::Task<QByteArray> deriveKey(QString passphrase, QByteArray salt, int iterations);
// The same, started at once and awaited later, so the caller's own work runs meanwhile. A future
// left unawaited is harmless: the worker finishes and its key is dropped.
QFuture<QByteArray> startDeriveKey(const QString &passphrase, const QByteArray &salt, int iterations);
// The same computation on the calling thread.
QByteArray deriveKeyNow(const QString &passphrase, const QByteArray &salt, int iterations);

// The ciphertext followed by the 16-byte tag; no associated data. Throws CryptoError.
QByteArray seal(const QByteArray &key, const QByteArray &nonce, const QByteArray &plaintext);
// None when the tag does not verify (wrong key, damaged bytes) or the input is too short.
// Decrypts in the sealed bytes' own buffer when the caller hands them over.
std::optional<QByteArray> open(const QByteArray &key, const QByteArray &nonce, QByteArray sealed);
// open() over the sealed bytes themselves: the plaintext takes their first part.
std::optional<std::span<char>> openInPlace(const QByteArray &key, const QByteArray &nonce,
                                           std::span<char> sealed);

// Standard base64 with padding, and only that: no other characters, no missing padding, no
// stray bits in the last character.
std::optional<QByteArray> fromStrictBase64(std::string_view text);
// The same decoded over the text itself (a text of tens of megabytes needs no second buffer):
// the bytes take its first part; their count. None, with the text unchanged, when it is not
// strict base64.
std::optional<size_t> decodeStrictBase64InPlace(std::span<char> text);
// Appends the standard base64 of the bytes, padded, without line breaks.
void appendBase64(std::string &out, const QByteArray &bytes);

} // namespace tallowmark::backupcrypto
