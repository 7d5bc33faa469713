// The cryptography of a backup file: the passphrase key, AES-256-GCM and strict base64.
#pragma once

#include <QByteArray>
#include <QFuture>
#include <QString>

#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>

struct evp_cipher_ctx_st;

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
// seal() of a plaintext given as pieces, one after the other, handing on the standard base64 of
// what it makes (the ciphertext, then the tag, padded, without line breaks) in texts of about
// blockBytes of ciphertext: tens of megabytes are never held sealed or encoded whole, and its
// two buffers are used again for every block. Throws CryptoError.
class SealingEncoder {
public:
  using Sink = std::function<void(std::string_view base64)>;
  static constexpr size_t kBlockBytes = 96 * 1024;

  SealingEncoder(const QByteArray &key, const QByteArray &nonce, Sink sink, size_t blockBytes = kBlockBytes);
  ~SealingEncoder();
  SealingEncoder(const SealingEncoder &) = delete;
  SealingEncoder &operator=(const SealingEncoder &) = delete;

  void add(std::string_view plain);
  // The tag and the end of the base64; nothing may be added afterwards.
  void finish();

private:
  struct CtxFree {
    void operator()(evp_cipher_ctx_st *c) const;
  };
  // Encodes the whole groups of three bytes held, all of them (padded) at the end.
  void encodeHeld(bool last);

  std::unique_ptr<evp_cipher_ctx_st, CtxFree> m_ctx;
  Sink m_sink;
  size_t m_block;
  std::unique_ptr<unsigned char[]> m_sealed; // ciphertext not yet encoded: a block and the tag
  size_t m_held = 0;
  std::string m_text;
};

// None when the tag does not verify (wrong key, damaged bytes) or the input is too short.
// Decrypts in the sealed bytes' own buffer when the caller hands them over.
std::optional<QByteArray> open(const QByteArray &key, const QByteArray &nonce, QByteArray sealed);
// open() over the sealed bytes themselves: the plaintext takes their first part.
std::optional<std::span<char>> openInPlace(const QByteArray &key, const QByteArray &nonce,
                                           std::span<char> sealed);

// Standard base64 with padding, and only that: no other characters, no missing padding, no
// stray bits in the last character.
std::optional<QByteArray> fromStrictBase64(std::string_view text);
// The same decoded into out, which has room for text.size() / 4 * 3 bytes and may be the text's
// own bytes (the bytes never overtake the characters they come from): their count. None when
// it is not strict base64; out then holds what was decoded before the fault was seen.
std::optional<size_t> decodeStrictBase64(std::string_view text, char *out);
// Appends the standard base64 of the bytes, padded, without line breaks.
void appendBase64(std::string &out, const QByteArray &bytes);

} // namespace tallowmark::backupcrypto
