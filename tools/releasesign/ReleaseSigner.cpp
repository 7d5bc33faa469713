/*
 * Makes, loads and exports Ed25519 keys through OpenSSL and signs release descriptors and indexes
 * with them. Signing sets the algorithm and key id, signs the document's canonical bytes and
 * stores the result as Base64; documentBytes then turns the signed document into the JSON to be
 * written out. OpenSSL failures surface as std::runtime_error.
 */
#include "ReleaseSigner.h"

#include "core/CanonicalJson.h"

#include <openssl/evp.h>
#include <openssl/pem.h>

#include <stdexcept>

namespace tessary::releasesign {

namespace {

// Takes ownership of the key. The null check here serves generate, fromPem and fromSeed alike,
// which pass OpenSSL's result straight in.
std::shared_ptr<EVP_PKEY> own(EVP_PKEY *key) {
  if (!key)
    throw std::runtime_error("OpenSSL could not make the Ed25519 key");
  return std::shared_ptr<EVP_PKEY>(key, &EVP_PKEY_free);
}

// Takes over the BIO and frees it. The bytes are copied first, because data points into the BIO's
// own memory.
QByteArray readBio(BIO *bio) {
  char *data = nullptr;
  const long size = BIO_get_mem_data(bio, &data);
  QByteArray bytes(data, static_cast<qsizetype>(size));
  BIO_free(bio);
  return bytes;
}

} // namespace

SigningKey SigningKey::generate() {
  SigningKey key;
  key.m_key = own(EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519"));
  return key;
}

SigningKey SigningKey::fromPem(const QByteArray &pem) {
  // The BIO reads pem in place without copying, so pem must outlive it.
  BIO *bio = BIO_new_mem_buf(pem.constData(), static_cast<int>(pem.size()));
  EVP_PKEY *raw = PEM_read_bio_PrivateKey(bio, nullptr, nullptr, nullptr);
  BIO_free(bio);
  SigningKey key;
  // own rejects a null key before its type is read below, and already holds the key if the type
  // check throws.
  key.m_key = own(raw);
  if (EVP_PKEY_get_id(raw) != EVP_PKEY_ED25519)
    throw std::runtime_error("the key is not an Ed25519 private key");
  return key;
}

// The seed must be 32 bytes; OpenSSL refuses another length, and own then throws.
SigningKey SigningKey::fromSeed(const QByteArray &seed32) {
  SigningKey key;
  key.m_key = own(EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr,
                                               reinterpret_cast<const unsigned char *>(seed32.constData()),
                                               static_cast<size_t>(seed32.size())));
  return key;
}

QByteArray SigningKey::privateKeyPem() const {
  BIO *bio = BIO_new(BIO_s_mem());
  // With no cipher given the PEM is unencrypted, so its protection rests on where the caller puts
  // it.
  if (PEM_write_bio_PKCS8PrivateKey(bio, m_key.get(), nullptr, nullptr, 0, nullptr, nullptr) != 1) {
    BIO_free(bio);
    throw std::runtime_error("OpenSSL could not write the private key");
  }
  return readBio(bio);
}

QByteArray SigningKey::publicKeyPem() const {
  BIO *bio = BIO_new(BIO_s_mem());
  if (PEM_write_bio_PUBKEY(bio, m_key.get()) != 1) {
    BIO_free(bio);
    throw std::runtime_error("OpenSSL could not write the public key");
  }
  return readBio(bio);
}

QByteArray SigningKey::rawPublicKey() const {
  QByteArray raw(32, Qt::Uninitialized);
  size_t length = 32;
  if (EVP_PKEY_get_raw_public_key(m_key.get(), reinterpret_cast<unsigned char *>(raw.data()), &length) != 1 ||
      length != 32)
    throw std::runtime_error("OpenSSL could not read the public key");
  return raw;
}

QString SigningKey::publicKeyBase64() const {
  return QString::fromLatin1(rawPublicKey().toBase64());
}

// Derived from the public key alone, so the same key gets the same id: 24 hex characters stand for
// the first 12 bytes of the digest.
QString SigningKey::keyId() const {
  return QStringLiteral("release-") + sha256Hex(rawPublicKey()).left(24);
}

QByteArray SigningKey::sign(const QByteArray &message) const {
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
  QByteArray signature(64, Qt::Uninitialized);
  size_t length = 64;
  // Ed25519 does its own hashing, so no digest is named and the message goes in with one call.
  if (!context || EVP_DigestSignInit(context.get(), nullptr, nullptr, nullptr, m_key.get()) != 1 ||
      EVP_DigestSign(context.get(), reinterpret_cast<unsigned char *>(signature.data()), &length,
                     reinterpret_cast<const unsigned char *>(message.constData()),
                     static_cast<size_t>(message.size())) != 1 ||
      length != 64)
    throw std::runtime_error("OpenSSL could not sign");
  return signature;
}

ReleaseDescriptor signDescriptor(ReleaseDescriptor descriptor, const SigningKey &key) {
  // Replaces an earlier signature whole. The algorithm and key id are in place, and the value
  // still empty, when the canonical bytes are taken.
  descriptor.signature = ReleaseSignature{QStringLiteral("ed25519"), key.keyId(), QString()};
  descriptor.signature->value =
      QString::fromLatin1(key.sign(descriptor.canonicalSignatureBytes()).toBase64());
  return descriptor;
}

ReleaseIndex signIndex(ReleaseIndex index, const SigningKey &key) {
  index.signature = ReleaseSignature{QStringLiteral("ed25519"), key.keyId(), QString()};
  index.signature->value = QString::fromLatin1(key.sign(index.canonicalSignatureBytes()).toBase64());
  return index;
}

QByteArray documentBytes(const ReleaseDescriptor &descriptor) {
  return canonicalJsonBytes(descriptor.toJson());
}

QByteArray documentBytes(const ReleaseIndex &index) {
  return canonicalJsonBytes(index.toJson());
}

} // namespace tessary::releasesign
