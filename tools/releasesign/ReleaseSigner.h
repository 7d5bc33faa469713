// Signing of release documents: an Ed25519 key and the signed forms of the feed and of
// descriptors. Used by the signing tool and by the tests' feed scenarios; the application
// itself only verifies.
#pragma once

#include "core/ReleaseDescriptor.h"
#include "core/ReleaseIndex.h"

#include <QByteArray>
#include <QString>

#include <memory>

typedef struct evp_pkey_st EVP_PKEY;

namespace tessary::releasesign {

class SigningKey {
public:
  // Throws std::runtime_error when OpenSSL fails or the PEM is no Ed25519 private key.
  static SigningKey generate();
  static SigningKey fromPem(const QByteArray &pem);
  static SigningKey fromSeed(const QByteArray &seed32);

  QByteArray privateKeyPem() const; // PKCS#8
  QByteArray publicKeyPem() const;
  QByteArray rawPublicKey() const;
  QString publicKeyBase64() const;
  // "release-" and the first 24 hex digits of the SHA-256 of the raw public key.
  QString keyId() const;
  QByteArray sign(const QByteArray &message) const;

private:
  std::shared_ptr<EVP_PKEY> m_key;
};

// The documents with a fresh signature by this key over their signed bytes.
ReleaseDescriptor signDescriptor(ReleaseDescriptor descriptor, const SigningKey &key);
ReleaseIndex signIndex(ReleaseIndex index, const SigningKey &key);

// A document as the tool writes it: the canonical form with the signature value.
QByteArray documentBytes(const ReleaseDescriptor &descriptor);
QByteArray documentBytes(const ReleaseIndex &index);

} // namespace tessary::releasesign
