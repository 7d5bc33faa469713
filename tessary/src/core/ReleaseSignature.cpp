#include "ReleaseSignature.h"

#include "Errors.h"
#include "JsonFields.h"

#include <QRegularExpression>

#include <openssl/evp.h>

#include <memory>

namespace tessary {

ReleaseSignature ReleaseSignature::fromJson(const JsonValue &object, const QString &field) {
  ReleaseSignature signature;
  signature.algorithm =
      json::optString(object, u"algorithm", field + QStringLiteral(".algorithm")).value_or(QString());
  signature.publicKeyId =
      json::optString(object, u"publicKeyId", field + QStringLiteral(".publicKeyId")).value_or(QString());
  signature.value = json::optString(object, u"value", field + QStringLiteral(".value")).value_or(QString());
  return signature;
}

JsonValue ReleaseSignature::toJson() const {
  JsonValue object = JsonValue::emptyObject();
  object.set(QStringLiteral("algorithm"), algorithm);
  object.set(QStringLiteral("publicKeyId"), publicKeyId);
  object.set(QStringLiteral("value"), value);
  return object;
}

std::optional<QByteArray> decodeStrictBase64(const QString &text) {
  static const QRegularExpression pattern(
      QStringLiteral("^(?:[A-Za-z0-9+/]{4})*(?:[A-Za-z0-9+/]{2}==|[A-Za-z0-9+/]{3}=)?$"));
  if (!pattern.match(text).hasMatch())
    return std::nullopt;
  auto decoded = QByteArray::fromBase64Encoding(text.toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
  if (!decoded)
    return std::nullopt;
  return *decoded;
}

NormalizedReleaseKeys normalizeReleasePublicKeys(const ReleasePublicKeyTable &keys) {
  if (keys.isEmpty())
    throw FormatError(QStringLiteral("Release public keys must contain at least one key."));
  NormalizedReleaseKeys result;
  for (const auto &[rawId, key] : keys) {
    const QString id = rawId.trimmed();
    if (id.isEmpty())
      throw FormatError(QStringLiteral("Release public key ids must not be blank."));
    if (result.contains(id))
      throw FormatError(QStringLiteral("Duplicate release public key id: %1.").arg(id));
    const std::optional<QByteArray> decoded = key == key.trimmed() ? decodeStrictBase64(key) : std::nullopt;
    if (!decoded)
      throw FormatError(QStringLiteral("Release public key %1 must be strict base64.").arg(id));
    if (decoded->size() != 32)
      throw FormatError(QStringLiteral("Release public key %1 must decode to 32 bytes.").arg(id));
    result.insert(id, key);
  }
  return result;
}

bool verifyEd25519(const QByteArray &publicKey, const QByteArray &message, const QByteArray &signature) {
  if (publicKey.size() != 32 || signature.size() != 64)
    return false;
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(
      EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr,
                                  reinterpret_cast<const unsigned char *>(publicKey.constData()), 32),
      &EVP_PKEY_free);
  if (!key)
    return false;
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
  if (!context || EVP_DigestVerifyInit(context.get(), nullptr, nullptr, nullptr, key.get()) != 1)
    return false;
  return EVP_DigestVerify(context.get(), reinterpret_cast<const unsigned char *>(signature.constData()), 64,
                          reinterpret_cast<const unsigned char *>(message.constData()),
                          static_cast<size_t>(message.size())) == 1;
}

bool verifyReleaseSignature(const std::optional<ReleaseSignature> &signature,
                            const NormalizedReleaseKeys &keys, const QByteArray &message,
                            bool requireKeyLength) {
  if (!signature)
    return false;
  if (signature->algorithm != QLatin1String("ed25519"))
    return false;
  if (signature->publicKeyId.trimmed().isEmpty() || signature->value.trimmed().isEmpty())
    return false;
  const auto entry = keys.constFind(signature->publicKeyId.trimmed());
  if (entry == keys.constEnd() || entry->isEmpty())
    return false;
  const std::optional<QByteArray> key = decodeStrictBase64(*entry);
  const std::optional<QByteArray> value = decodeStrictBase64(signature->value.trimmed());
  if (!key || !value)
    return false;
  if (requireKeyLength && key->size() != 32)
    return false;
  if (value->size() != 64)
    return false;
  return verifyEd25519(*key, message, *value);
}

} // namespace tessary
