/*
 * Makes a short-lived authority and a server certificate signed by it, in memory with OpenSSL, and
 * hands them to Qt as PEM. generate creates the authority first, because newCertificate needs its
 * certificate and key to sign the second. A failed check throws std::runtime_error, and the
 * unique_ptr aliases free what was made so far.
 */
#include "TestCertificates.h"

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <memory>
#include <stdexcept>

namespace tallowmark::testsite {

namespace {

template <auto Free> struct Deleter {
  template <typename T> void operator()(T *p) const { Free(p); }
};
using Key = std::unique_ptr<EVP_PKEY, Deleter<EVP_PKEY_free>>;
using Cert = std::unique_ptr<X509, Deleter<X509_free>>;
using Bio = std::unique_ptr<BIO, Deleter<BIO_free>>;

void check(bool ok, const char *what) {
  if (!ok)
    throw std::runtime_error(std::string("test certificates: ") + what);
}

Key newKey() {
  Key key(EVP_EC_gen("P-256"));
  check(key != nullptr, "key generation");
  return key;
}

void addExtension(X509 *cert, X509 *issuer, int nid, const char *value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  // The context gives "hash" the certificate's own key and "keyid" the issuer's identifier to work
  // from.
  X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
  X509_EXTENSION *ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
  check(ext != nullptr, "extension");
  // X509_add_ext stores a copy, so this one is freed here.
  X509_add_ext(cert, ext, -1);
  X509_EXTENSION_free(ext);
}

// A null issuer makes a self-signed authority; issuerKey must then be the same key as subjectKey.
// The signature covers the other fields, so signing comes last, and the public key is set before
// the "hash" extension is derived from it.
Cert newCertificate(EVP_PKEY *subjectKey, const char *commonName, X509 *issuer, EVP_PKEY *issuerKey,
                    long serial) {
  Cert cert(X509_new());
  check(cert != nullptr, "certificate");
  // The field counts from zero: 2 means version 3, which extensions require.
  X509_set_version(cert.get(), 2);
  ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), serial);
  // Valid from a minute ago, so that a clock a little behind still accepts it.
  X509_gmtime_adj(X509_getm_notBefore(cert.get()), -60);
  X509_gmtime_adj(X509_getm_notAfter(cert.get()), 24L * 3600);
  X509_set_pubkey(cert.get(), subjectKey);
  X509_NAME *name = X509_get_subject_name(cert.get());
  X509_NAME_add_entry_by_txt(name, "O", MBSTRING_ASC,
                             reinterpret_cast<const unsigned char *>("Tallowmark tests"), -1, -1, 0);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char *>(commonName),
                             -1, -1, 0);
  X509 *signer = issuer ? issuer : cert.get();
  X509_set_issuer_name(cert.get(), X509_get_subject_name(signer));
  if (!issuer) {
    addExtension(cert.get(), signer, NID_basic_constraints, "critical,CA:TRUE");
    addExtension(cert.get(), signer, NID_key_usage, "critical,keyCertSign,cRLSign");
    addExtension(cert.get(), signer, NID_subject_key_identifier, "hash");
  } else {
    addExtension(cert.get(), signer, NID_basic_constraints, "critical,CA:FALSE");
    addExtension(cert.get(), signer, NID_key_usage, "critical,digitalSignature");
    addExtension(cert.get(), signer, NID_ext_key_usage, "serverAuth");
    // A client compares the host it connects to with these names, so the loopback address has to
    // be listed as an IP entry.
    addExtension(cert.get(), signer, NID_subject_alt_name, "IP:127.0.0.1,IP:::1,DNS:localhost");
    addExtension(cert.get(), signer, NID_authority_key_identifier, "keyid");
  }
  check(X509_sign(cert.get(), issuerKey, EVP_sha256()) > 0, "signing");
  return cert;
}

QByteArray pemOf(X509 *cert) {
  Bio bio(BIO_new(BIO_s_mem()));
  check(PEM_write_bio_X509(bio.get(), cert) == 1, "certificate export");
  char *data = nullptr;
  // data points into the BIO's own memory, so the QByteArray copies it before bio is freed on
  // return.
  const long size = BIO_get_mem_data(bio.get(), &data);
  return QByteArray(data, size);
}

QByteArray pemOf(EVP_PKEY *key) {
  Bio bio(BIO_new(BIO_s_mem()));
  check(PEM_write_bio_PrivateKey(bio.get(), key, nullptr, nullptr, 0, nullptr, nullptr) == 1, "key export");
  char *data = nullptr;
  const long size = BIO_get_mem_data(bio.get(), &data);
  return QByteArray(data, size);
}

} // namespace

TestCertificates TestCertificates::generate() {
  // The authority's key is freed on return and only its certificate is handed out, so nothing more
  // can be signed with it. The serials differ because both certificates carry the same issuer
  // name.
  const Key caKey = newKey();
  const Cert ca = newCertificate(caKey.get(), "Tallowmark test authority", nullptr, caKey.get(), 1);
  const Key serverKey = newKey();
  const Cert server = newCertificate(serverKey.get(), "127.0.0.1", ca.get(), caKey.get(), 2);

  TestCertificates out;
  out.authority = QSslCertificate(pemOf(ca.get()), QSsl::Pem);
  out.server = QSslCertificate(pemOf(server.get()), QSsl::Pem);
  out.serverKey = QSslKey(pemOf(serverKey.get()), QSsl::Ec, QSsl::Pem, QSsl::PrivateKey);
  check(!out.authority.isNull() && !out.server.isNull() && !out.serverKey.isNull(), "conversion to Qt");
  return out;
}

} // namespace tallowmark::testsite
