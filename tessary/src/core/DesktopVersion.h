// Application versions: a semantic version (leading zeros allowed, read by value) and an
// optional build number that, when both sides have one, outranks it.
#pragma once

#include <QString>
#include <QStringList>

#include <cstdint>
#include <optional>

namespace tessary {

struct SemanticVersion {
  // Decimal digits without leading zeros, so numbers of any size compare exactly.
  QString major, minor, patch;
  QStringList preRelease; // numeric identifiers without leading zeros
  QStringList build;

  // Throws FormatError "Could not parse "<text>"."
  static SemanticVersion parse(const QString &text);
  // major.minor.patch and the pre-release identifiers; no build metadata.
  QString name() const;
  bool operator==(const SemanticVersion &) const = default;
};

// Semantic Versioning 2.0.0 precedence: negative, 0 or positive.
int compareSemanticVersions(const SemanticVersion &a, const SemanticVersion &b);

struct DesktopVersionInfo {
  std::optional<QString> rawVersion;
  std::optional<QString> versionName;
  std::optional<SemanticVersion> semanticVersion;
  std::optional<std::int64_t> buildNumber;

  static DesktopVersionInfo fromParts(const std::optional<QString> &buildNumber,
                                      const std::optional<QString> &versionName);
};

int compareDesktopVersions(const DesktopVersionInfo &a, const DesktopVersionInfo &b);

} // namespace tessary
