/*
 * Decides whether a release descriptor and an artifact file are accepted, and reports a refusal by
 * throwing. The policy wraps an Ed25519 verifier in a function, which verifyDescriptor calls with
 * the descriptor's canonical signature bytes. verifyArtifactFile compares a file only with the
 * length and digest it is given, so the descriptor holding those values has to pass
 * verifyDescriptor first.
 */
#include "ArtifactVerifier.h"

#include "Errors.h"
#include "FileSafety.h"

#include <QFile>

namespace tessary {

ArtifactVerificationPolicy
ArtifactVerificationPolicy::requireEd25519Signature(const ReleasePublicKeyTable &keys) {
  ArtifactVerificationPolicy policy;
  const Ed25519ReleaseSignatureVerifier verifier(normalizeReleasePublicKeys(keys));
  // The verifier is captured by value, so the policy and its copies still work after this function
  // has returned.
  policy.m_verifier = [verifier](const ReleaseDescriptor &descriptor, const QByteArray &bytes) {
    return verifier.verify(descriptor, bytes);
  };
  return policy;
}

void verifyArtifactUrl(const Url &url) {
  const QString &scheme = url.scheme();
  if (scheme != QLatin1String("https") && scheme != QLatin1String("http") && scheme != QLatin1String("file"))
    throw UnsupportedOperationError(QStringLiteral("Unsupported update URL scheme: %1").arg(scheme));
  if (scheme != QLatin1String("file") && url.host().isEmpty())
    throw FormatError(QStringLiteral("Artifact URL must be exact and absolute: %1").arg(url.toString()));
}

void ArtifactVerifier::verifyDescriptor(const ReleaseDescriptor &descriptor) const {
  descriptor.validate();
  verifyArtifactUrl(descriptor.artifact.url);
  if (!descriptor.signature || descriptor.signature->value.trimmed().isEmpty())
    throw StateError(QStringLiteral("release.json signature is required in production mode."));
  if (descriptor.signature->algorithm != QLatin1String("ed25519"))
    throw StateError(QStringLiteral("Unsupported release.json signature algorithm: %1")
                         .arg(descriptor.signature->algorithm));
  // A default-constructed policy holds an empty function, and calling that would throw
  // std::bad_function_call instead of this error.
  if (!m_policy.signatureVerifier())
    throw StateError(QStringLiteral("No release signature verifier is configured for production mode."));
  if (!m_policy.signatureVerifier()(descriptor, descriptor.canonicalSignatureBytes()))
    throw StateError(QStringLiteral("release.json signature verification failed."));
}

void ArtifactVerifier::verifyArtifactFile(const ReleaseArtifact &artifact, const QString &path) const {
  verifyArtifactUrl(artifact.url);
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly))
    throw FileSystemError(QStringLiteral("Unable to read the artifact: %1").arg(file.errorString()), path);
  // A wrong size is refused here without hashing the content.
  if (file.size() != artifact.length)
    throw FileSystemError(
        QStringLiteral("Artifact length mismatch: expected %1, got %2").arg(artifact.length).arg(file.size()),
        path);
  file.close();
  const QString digest = sha256OfFile(path);
  // The comparison is exact and sha256OfFile returns lower-case hex, so the expected digest has to
  // be lower case too.
  if (digest != artifact.sha256)
    throw FileSystemError(
        QStringLiteral("Artifact SHA-256 mismatch: expected %1, got %2").arg(artifact.sha256, digest), path);
}

} // namespace tessary
