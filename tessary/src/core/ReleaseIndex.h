// "app-archive.json": every release of every platform and channel, an optional support policy,
// and the publisher's signature over the canonical form.
#pragma once

#include "DesktopVersion.h"
#include "Instant.h"
#include "Json.h"
#include "ReleaseSignature.h"
#include "Url.h"

#include <QList>
#include <QString>

#include <cstdint>
#include <optional>

namespace tessary {

struct ReleaseRollout {
  std::int64_t percentage = 0;
  QString salt;
  static ReleaseRollout fromJson(const JsonValue &object);
  JsonValue toJson() const;
};

struct ReleaseFreshInstall {
  Url downloadUrl;
  std::optional<QString> message;
  static ReleaseFreshInstall fromJson(const JsonValue &object);
  JsonValue toJson() const;
};

struct ReleaseSupportPolicy {
  QString minimumSupportedVersion;
  Instant enforcedAfter{};
  static ReleaseSupportPolicy fromJson(const JsonValue &object);
  JsonValue toJson() const;
  bool appliesTo(const DesktopVersionInfo &currentVersion) const;
  bool isEnforced(const DesktopVersionInfo &currentVersion, Instant now) const;
};

struct ReleaseIndexItem {
  QString version;
  std::optional<std::int64_t> buildNumber;
  QString platform;
  QString channel = QStringLiteral("stable");
  bool mandatory = false;
  Url release;
  std::optional<ReleaseFreshInstall> freshInstall;
  std::optional<ReleaseRollout> rollout;

  static ReleaseIndexItem fromJson(const JsonValue &object);
  JsonValue toJson() const;
  // The version and, only when it is above 0, the build number. Throws the version parser's
  // format error.
  DesktopVersionInfo versionInfo() const;
};

struct ReleaseIndex {
  std::int64_t schemaVersion = 3;
  QString appName;
  std::optional<ReleaseSupportPolicy> supportPolicy;
  QList<ReleaseIndexItem> items;
  std::optional<ReleaseSignature> signature;

  static ReleaseIndex fromJson(const JsonValue &value);
  JsonValue toJson() const;
  JsonValue toCanonicalSignatureJson() const;
  QByteArray canonicalSignatureBytes() const;
};

// The newest stable, fully rolled-out item of `platform` that is newer than the running version,
// or none. Among candidates that compare equal or cannot be ordered, the later in the feed wins.
std::optional<ReleaseIndexItem> selectReleaseIndexItem(const DesktopVersionInfo &currentVersion,
                                                       const ReleaseIndex &index, const QString &platform);

class Ed25519ReleaseIndexSignatureVerifier {
public:
  explicit Ed25519ReleaseIndexSignatureVerifier(NormalizedReleaseKeys keys) : m_keys(std::move(keys)) {}
  bool verify(const ReleaseIndex &index) const;

private:
  NormalizedReleaseKeys m_keys;
};

} // namespace tessary
