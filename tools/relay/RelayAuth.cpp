/*
 * Decides whether a request to the relay carries a valid signature. checkSignedRequest() first
 * tests the form of headers, method and path, then the time, and only then rebuilds the signed
 * message and has verifyEd25519() check it through OpenSSL, so malformed or stale requests cost no
 * public-key work. It keeps no state, and the error code it returns is empty on success.
 */
#include "RelayAuth.h"

#include <QCryptographicHash>

#include <openssl/evp.h>

#include <memory>
#include <string>

namespace tallowmark::relay {

namespace {

// Ed25519 does its own hashing, so no digest is named and the message goes in whole, in one call.
// OpenSSL returns 1 for a match alone; 0 and negative results both count as refusal.
bool verifyEd25519(const QByteArray &pub, const QByteArray &message, const QByteArray &signature) {
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(
      EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr,
                                  reinterpret_cast<const unsigned char *>(pub.data()), size_t(pub.size())),
      &EVP_PKEY_free);
  if (!key)
    return false;
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
  if (!ctx || EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, key.get()) != 1)
    return false;
  return EVP_DigestVerify(ctx.get(), reinterpret_cast<const unsigned char *>(signature.data()),
                          size_t(signature.size()), reinterpret_cast<const unsigned char *>(message.data()),
                          size_t(message.size())) == 1;
}

bool isMethod(const QByteArray &method) {
  if (method.isEmpty() || method.size() > 16)
    return false;
  for (char c : method) {
    if (c < 'A' || c > 'Z')
      return false;
  }
  return true;
}

} // namespace

std::optional<QByteArray> unb64u(std::string_view text) {
  for (char c : text) {
    const bool ok =
        (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
    if (!ok)
      return std::nullopt;
  }
  // Four characters carry three bytes. One left over holds just 6 bits, less than a byte, so no
  // input encodes to such a length; 43 characters, for instance, give 32 bytes.
  if (text.size() % 4 == 1)
    return std::nullopt;
  auto decoded =
      QByteArray::fromBase64Encoding(QByteArray(text.data(), qsizetype(text.size())),
                                     QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals |
                                         QByteArray::AbortOnBase64DecodingErrors);
  if (!decoded)
    return std::nullopt;
  return *decoded;
}

AuthCheck checkSignedRequest(const SignedHeaders &headers, const QByteArray &method, const QByteArray &path,
                             const QByteArray &body, qint64 now, qint64 window) {
  if (headers.pub.isEmpty() && headers.ts.isEmpty() && headers.sig.isEmpty())
    return {"unsigned", 0};
  const auto pub = unb64u(headers.pub.toStdString());
  const auto sig = unb64u(headers.sig.toStdString());
  // The time stamp has the form seconds, dot, nonce. A dot at 0 (no digits) or at -1 (no dot) is
  // refused below.
  const qsizetype dot = headers.ts.indexOf('.');
  if (!pub || pub->size() != 32 || !sig || sig->size() != 64 || dot <= 0 || dot > 19 || !isMethod(method) ||
      !path.startsWith('/') || path.contains('?') || path.size() > 2048)
    return {"bad-auth", 0};
  qint64 time = 0;
  for (qsizetype i = 0; i < dot; ++i) {
    const char c = headers.ts[i];
    if (c < '0' || c > '9')
      return {"bad-auth", 0};
    time = time * 10 + (c - '0');
  }
  const auto nonce = unb64u(headers.ts.mid(dot + 1).toStdString());
  if (!nonce || nonce->size() != 8)
    return {"bad-auth", 0};
  // Both ends are included: with now 1000 and a window of 300, times from 700 to 1300 pass.
  if (time < now - window || time > now + window)
    return {"stale", time};
  // The signer must build the same bytes: the label, then method, path and time stamp as sent,
  // nonce included, each after a NUL byte, and last the 32-byte hash of the body.
  QByteArray message("tallowmark-relay-auth-v1");
  message += '\0' + method + '\0' + path + '\0' + headers.ts + '\0' +
             QCryptographicHash::hash(body, QCryptographicHash::Sha256);
  if (!verifyEd25519(*pub, message, *sig))
    return {"bad-signature", time};
  return {{}, time};
}

} // namespace tallowmark::relay
