/*
 * Derives a key from a passphrase, encrypts and decrypts with AES-256-GCM, and converts to and
 * from base64. Sealed data is the ciphertext followed by its tag; seal makes it whole,
 * SealingEncoder makes it block by block and passes it on as base64, and openInPlace takes it
 * apart again. gcmContext is the common start of these paths and checks the key and nonce lengths.
 * Failures while sealing or deriving throw CryptoError, while input that cannot be opened or
 * decoded gives none. A nonce must not be used twice with the same key, which is left to the
 * caller.
 */
#include "BackupCrypto.h"

#include <QFuture>
#include <QtConcurrent/QtConcurrent>

#include <qcoro/qcorofuture.h>

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <memory>

namespace tallowmark::backupcrypto {

namespace {

// Frees the context on every way out, including the throws between its creation and the end of a
// call.
struct CipherCtxFree {
  void operator()(EVP_CIPHER_CTX *c) const { EVP_CIPHER_CTX_free(c); }
};
using CipherCtx = std::unique_ptr<EVP_CIPHER_CTX, CipherCtxFree>;

// data() detaches a shared array first, so writing through this pointer leaves other copies
// unchanged.
unsigned char *bytes(QByteArray &a) {
  return reinterpret_cast<unsigned char *>(a.data());
}
const unsigned char *bytes(const QByteArray &a) {
  return reinterpret_cast<const unsigned char *>(a.constData());
}

CipherCtx gcmContext(const QByteArray &key, const QByteArray &nonce, bool encrypting) {
  if (key.size() != kKeyBytes || nonce.size() != kNonceBytes)
    throw CryptoError("wrong key or nonce length");
  CipherCtx ctx(EVP_CIPHER_CTX_new());
  if (!ctx)
    throw CryptoError("out of memory");
  // One call sets cipher, key and nonce. The cipher's default nonce length is 12 bytes, equal to
  // kNonceBytes, so no separate length setting is needed.
  const int ok = encrypting
                     ? EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, bytes(key), bytes(nonce))
                     : EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, bytes(key), bytes(nonce));
  if (ok != 1)
    throw CryptoError("AES-256-GCM is not available");
  return ctx;
}

} // namespace

QByteArray randomBytes(int count) {
  QByteArray out(count, '\0');
  if (RAND_bytes(bytes(out), count) != 1)
    throw CryptoError("the random source failed");
  return out;
}

QByteArray deriveKeyNow(const QString &passphrase, const QByteArray &salt, int iterations) {
  const QByteArray password = passphrase.toUtf8();
  QByteArray key(kKeyBytes, '\0');
  // The count is tested first, so the derivation is not even tried with zero or a negative number.
  if (iterations < 1 ||
      PKCS5_PBKDF2_HMAC(password.constData(), static_cast<int>(password.size()), bytes(salt),
                        static_cast<int>(salt.size()), iterations, EVP_sha256(), kKeyBytes, bytes(key)) != 1)
    throw CryptoError("the key derivation failed");
  return key;
}

QFuture<QByteArray> startDeriveKey(const QString &passphrase, const QByteArray &salt, int iterations) {
  // The arguments are copied into the worker; a failure there is rethrown where it is awaited.
  return QtConcurrent::run([passphrase, salt, iterations] { return deriveKeyNow(passphrase, salt, iterations); });
}

// Takes its arguments by value: a coroutine can outlive the caller's temporaries, and references
// to them would dangle after a suspension.
QCoro::Task<QByteArray> deriveKey(QString passphrase, QByteArray salt, int iterations) {
  QFuture<QByteArray> derived = startDeriveKey(passphrase, salt, iterations);
  const QByteArray key = co_await derived;
  co_return key;
}

QByteArray seal(const QByteArray &key, const QByteArray &nonce, const QByteArray &plaintext) {
  CipherCtx ctx = gcmContext(key, nonce, true);
  QByteArray out(plaintext.size() + kTagBytes, Qt::Uninitialized);
  int len = 0;
  if (EVP_EncryptUpdate(ctx.get(), bytes(out), &len, bytes(plaintext), static_cast<int>(plaintext.size())) !=
      1)
    throw CryptoError("encryption failed");
  int tail = 0;
  if (EVP_EncryptFinal_ex(ctx.get(), bytes(out) + len, &tail) != 1)
    throw CryptoError("encryption failed");
  len += tail;
  // The tag exists only once the final step has run. It goes directly behind the ciphertext, in
  // the room reserved for it.
  if (EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, kTagBytes, bytes(out) + len) != 1)
    throw CryptoError("encryption failed");
  out.resize(len + kTagBytes);
  return out;
}

void SealingEncoder::CtxFree::operator()(EVP_CIPHER_CTX *c) const {
  EVP_CIPHER_CTX_free(c);
}

// The block is rounded down to a multiple of three, and to at least 3, so that full blocks encode
// without padding: 100 becomes 99, 2 becomes 3. m_sealed is sized from m_block and relies on it
// being declared earlier.
SealingEncoder::SealingEncoder(const QByteArray &key, const QByteArray &nonce, Sink sink, size_t blockBytes)
    : m_ctx(gcmContext(key, nonce, true).release()), m_sink(std::move(sink)),
      m_block(std::max<size_t>(blockBytes / 3 * 3, 3)), m_sealed(new unsigned char[m_block + kTagBytes]) {
  // Room for the largest piece, a block plus the tag, and for the NUL that EVP_EncodeBlock writes.
  // The default 98304 gives 98322 / 3 * 4 + 1 = 131097.
  m_text.resize((m_block + kTagBytes + 2) / 3 * 4 + 1);
}

SealingEncoder::~SealingEncoder() = default;

void SealingEncoder::add(std::string_view plain) {
  while (!plain.empty()) {
    // m_held is below m_block whenever the loop starts, so n is at least 1 and the loop advances.
    // Encoding a full block brings m_held back to 0.
    const size_t n = std::min(plain.size(), m_block - m_held);
    int len = 0;
    if (EVP_EncryptUpdate(m_ctx.get(), m_sealed.get() + m_held, &len,
                          reinterpret_cast<const unsigned char *>(plain.data()), static_cast<int>(n)) != 1 ||
        static_cast<size_t>(len) != n)
      throw CryptoError("encryption failed");
    m_held += n;
    plain.remove_prefix(n);
    if (m_held == m_block)
      encodeHeld(false);
  }
}

// add leaves less than a block held, so the tag fits behind it. With nothing added, the output is
// the tag alone: 16 bytes, 24 characters.
void SealingEncoder::finish() {
  int tail = 0;
  if (EVP_EncryptFinal_ex(m_ctx.get(), m_sealed.get() + m_held, &tail) != 1 || tail != 0 ||
      EVP_CIPHER_CTX_ctrl(m_ctx.get(), EVP_CTRL_GCM_GET_TAG, kTagBytes, m_sealed.get() + m_held) != 1)
    throw CryptoError("encryption failed");
  m_held += kTagBytes;
  encodeHeld(true);
}

void SealingEncoder::encodeHeld(bool last) {
  // Base64 takes three bytes at a time: up to two wait for the next block.
  const size_t take = last ? m_held : m_held / 3 * 3;
  const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char *>(m_text.data()), m_sealed.get(),
                                static_cast<int>(take));
  // The view points into m_text, which the next block overwrites, so the sink has to use or copy
  // it before returning.
  m_sink(std::string_view(m_text.data(), static_cast<size_t>(n)));
  std::memmove(m_sealed.get(), m_sealed.get() + take, m_held - take);
  m_held -= take;
}

std::optional<std::span<char>> openInPlace(const QByteArray &key, const QByteArray &nonce,
                                           std::span<char> sealed) {
  // Wrong lengths are answered here with none; gcmContext would throw for a bad key or nonce.
  if (sealed.size() < static_cast<size_t>(kTagBytes) || key.size() != kKeyBytes ||
      nonce.size() != kNonceBytes)
    return std::nullopt;
  CipherCtx ctx = gcmContext(key, nonce, false);
  const size_t bodyLen = sealed.size() - kTagBytes;
  unsigned char *buffer = reinterpret_cast<unsigned char *>(sealed.data());
  int len = 0;
  // Plaintext replaces the ciphertext before the tag has been checked. When none is returned, the
  // buffer may hold unverified bytes that must not be used, and the sealed data is gone.
  if (EVP_DecryptUpdate(ctx.get(), buffer, &len, buffer, static_cast<int>(bodyLen)) != 1)
    return std::nullopt;
  if (EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, kTagBytes, buffer + bodyLen) != 1)
    return std::nullopt;
  int tail = 0;
  // This is where the tag is compared; the plaintext counts as genuine only after it succeeds.
  if (EVP_DecryptFinal_ex(ctx.get(), buffer + len, &tail) != 1)
    return std::nullopt;
  return sealed.first(static_cast<size_t>(len + tail));
}

std::optional<QByteArray> open(const QByteArray &key, const QByteArray &nonce, QByteArray sealed) {
  // sealed is this function's own copy, and data() detaches it if shared, so a caller who kept the
  // array still has it intact.
  const std::optional<std::span<char>> plain =
      openInPlace(key, nonce, std::span<char>(sealed.data(), static_cast<size_t>(sealed.size())));
  if (!plain)
    return std::nullopt;
  sealed.truncate(static_cast<qsizetype>(plain->size()));
  return sealed;
}

std::optional<size_t> decodeStrictBase64(std::string_view text, char *out) {
  if (text.size() % 4 != 0)
    return std::nullopt;
  // Only the canonical text of some bytes: the alphabet, padding only at the end, and no stray
  // bits in the character before it. One pass over the text, which may be tens of megabytes.
  static const std::array<signed char, 256> values = [] {
    std::array<signed char, 256> t{};
    t.fill(-1);
    const char *alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    for (int i = 0; i < 64; ++i)
      t[static_cast<unsigned char>(alphabet[i])] = static_cast<signed char>(i);
    return t;
  }();
  auto value = [](char c) { return values[static_cast<unsigned char>(c)]; };
  size_t padding = 0;
  // The length is a multiple of four, so at most the last group is padded. "TWE=" gives padding 1
  // and body 3, hence whole is 0 and the tail code below handles the group.
  if (!text.empty() && text.back() == '=')
    padding = text.size() >= 2 && text[text.size() - 2] == '=' ? 2 : 1;
  const size_t body = text.size() - padding;
  const size_t whole = body / 4 * 4;
  // Any character outside the alphabet sets the sign bit; tested once, at the end. Four
  // characters are read before their three bytes are written, which never reach past them.
  signed char any = 0;
  size_t n = 0;
  for (size_t i = 0; i < whole; i += 4) {
    const signed char a = value(text[i]), b = value(text[i + 1]), c = value(text[i + 2]),
                      d = value(text[i + 3]);
    any = static_cast<signed char>(any | a | b | c | d);
    // "TWFu" has the values 19, 22, 5 and 46, which join to 0x4D616E, the bytes of "Man". A -1
    // spoils the number, but the sign kept in `any` rejects the text later.
    const std::uint32_t v = static_cast<std::uint32_t>(a) << 18 | static_cast<std::uint32_t>(b) << 12 |
                            static_cast<std::uint32_t>(c) << 6 | static_cast<std::uint32_t>(d);
    out[n] = static_cast<char>(v >> 16);
    out[n + 1] = static_cast<char>(v >> 8);
    out[n + 2] = static_cast<char>(v);
    n += 3;
  }
  if (padding) {
    const signed char a = value(text[whole]), b = value(text[whole + 1]);
    const signed char c = padding == 1 ? value(text[whole + 2]) : 0;
    any = static_cast<signed char>(any | a | b | c);
    // The last character must not carry bits that no byte uses. "TQ==" passes because Q is 16,
    // whose low four bits are zero; "TR==" fails because R is 17. Likewise "TWE=" passes and
    // "TWF=" fails on the low two bits.
    if (any < 0 || (padding == 2 && (b & 0x0F)) || (padding == 1 && (c & 0x03)))
      return std::nullopt;
    const std::uint32_t v = static_cast<std::uint32_t>(a) << 18 | static_cast<std::uint32_t>(b) << 12 |
                            static_cast<std::uint32_t>(c) << 6;
    out[n++] = static_cast<char>(v >> 16);
    if (padding == 1)
      out[n++] = static_cast<char>(v >> 8);
  }
  if (any < 0)
    return std::nullopt;
  return n;
}

std::optional<QByteArray> fromStrictBase64(std::string_view text) {
  // An upper bound that ignores padding: "TQ==" reserves 3 bytes and is cut to 1 below.
  QByteArray out(static_cast<qsizetype>(text.size() / 4 * 3), Qt::Uninitialized);
  const std::optional<size_t> n = decodeStrictBase64(text, out.data());
  if (!n)
    return std::nullopt;
  out.truncate(static_cast<qsizetype>(*n));
  return out;
}

void appendBase64(std::string &out, const QByteArray &input) {
  const size_t at = out.size();
  // Whole groups of four, counting a partial one: 16 bytes give 18 / 3 * 4 = 24 characters. The
  // NUL that EVP_EncodeBlock adds falls on the string's own terminator.
  out.resize(at + static_cast<size_t>((input.size() + 2) / 3 * 4));
  const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char *>(out.data() + at), bytes(input),
                                static_cast<int>(input.size()));
  out.resize(at + static_cast<size_t>(n));
}

} // namespace tallowmark::backupcrypto
