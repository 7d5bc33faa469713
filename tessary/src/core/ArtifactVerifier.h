#pragma once

#include "ReleaseDescriptor.h"
#include "Url.h"

#include <QString>

#include <functional>

namespace tessary {

// The signature rule for descriptors. Only the Ed25519 policy exists: no build can switch the
// signature requirement off.
class ArtifactVerificationPolicy {
public:
  using Verifier = std::function<bool(const ReleaseDescriptor &, const QByteArray &signedBytes)>;
  static ArtifactVerificationPolicy requireEd25519Signature(const ReleasePublicKeyTable &keys);

  bool requireSignature() const { return true; }
  const Verifier &signatureVerifier() const { return m_verifier; }

private:
  Verifier m_verifier;
};

// The scheme is "https", "http" or "file", and every scheme but "file" names a host.
void verifyArtifactUrl(const Url &url);

class ArtifactVerifier {
public:
  explicit ArtifactVerifier(ArtifactVerificationPolicy policy) : m_policy(std::move(policy)) {}
  // Throws the first failure: validation, address, then the signature.
  void verifyDescriptor(const ReleaseDescriptor &descriptor) const;
  // Length first, then the SHA-256 of the file read as a stream.
  void verifyArtifactFile(const ReleaseArtifact &artifact, const QString &file) const;

private:
  ArtifactVerificationPolicy m_policy;
};

} // namespace tessary
