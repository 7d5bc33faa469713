// "release.json": one release of one platform and channel, its artifact with exact length and
// digest, how it installs, and the publisher's signature over the canonical form.
#pragma once

#include "Instant.h"
#include "Json.h"
#include "ReleaseSignature.h"
#include "Url.h"

#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <optional>

namespace tessary {

// The largest artifact the unpacking accepts in all; no descriptor may declare more.
inline constexpr std::int64_t kMaxArtifactLength = 8589934592;

struct ReleaseArtifact {
  QString kind;
  Url url;
  QString sha256;
  std::int64_t length = -1;
};

struct ReleaseDeltaArtifact {
  QString fromVersion;
  QString kind;
  Url url;
  QString sha256;
  std::int64_t length = -1;
};

struct ReleaseMacOSDmgInstall {
  QString appBundleName;
  bool verifyPrimarySignature = true;
};

struct ReleaseMacOSPkgInstall {
  QString launchMode = QStringLiteral("installerApp"); // as declared; written back
  QStringList expectedPackageIds;
  bool relaunchAfterInstall = false;
  // "installerApp" counts as "privilegedInstallerTool".
  QString effectiveLaunchMode() const;
};

struct ReleaseAuthenticodePolicy {
  bool required = false;
  QStringList sha256Thumbprints;
};

struct ReleaseInnoInstall {
  QStringList silentArgs;
  bool inheritInstallDirectory = true;
  QString installedExecutableRelativePath;
  QString installedExecutableSha256;
  QString logFileName = QStringLiteral("tessary_inno_install.log");
  bool relaunchAfterInstall = true;
  QString requiresElevation;
  ReleaseAuthenticodePolicy authenticode;
};

struct ReleaseInstall {
  QString strategy;
  std::optional<ReleaseInnoInstall> inno;
  std::optional<ReleaseMacOSDmgInstall> macosDmg;
  std::optional<ReleaseMacOSPkgInstall> macosPkg;
};

class ReleaseDescriptor {
public:
  std::int64_t schemaVersion = 0;
  QString packageId;
  QString appName;
  QString version;
  std::optional<std::int64_t> buildNumber;
  QString platform;
  QString channel = QStringLiteral("stable");
  ReleaseArtifact artifact;
  ReleaseInstall install;
  std::optional<ReleaseSignature> signature;
  QString minimumUpdaterVersion;
  QMap<QString, QString> minimumOS;
  QList<ReleaseDeltaArtifact> deltaArtifacts;
  Instant generatedAt{};

  // Parses and validates; throws FormatError or TypeError.
  static ReleaseDescriptor fromJson(const JsonValue &value);
  // Throws the first broken rule as a FormatError.
  void validate() const;

  JsonValue toJson() const;
  JsonValue toCanonicalSignatureJson() const;
  QByteArray canonicalSignatureBytes() const;
  std::optional<QString> minimumOSForPlatform(const QString &platform) const;
};

class Ed25519ReleaseSignatureVerifier {
public:
  explicit Ed25519ReleaseSignatureVerifier(NormalizedReleaseKeys keys) : m_keys(std::move(keys)) {}
  // The signed bytes when given, else the descriptor's own. Never throws.
  bool verify(const ReleaseDescriptor &descriptor,
              const std::optional<QByteArray> &signedBytes = std::nullopt) const;

private:
  NormalizedReleaseKeys m_keys;
};

} // namespace tessary
