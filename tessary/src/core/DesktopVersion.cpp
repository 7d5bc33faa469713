/*
 * Parses version texts and puts them in order. SemanticVersion::parse drops leading zeros, which
 * lets compareNumbers order digit strings without converting them to integers.
 * DesktopVersionInfo::fromParts joins a version name with a build number, and
 * compareDesktopVersions uses the build numbers first and the semantic versions otherwise. A
 * version name that does not match the pattern raises FormatError, while an unusable build number
 * is just left empty.
 */
#include "DesktopVersion.h"

#include "Errors.h"

#include <QRegularExpression>

namespace tessary {

namespace {

bool isNumeric(const QString &identifier) {
  for (QChar c : identifier)
    if (c < '0' || c > '9')
      return false;
  return !identifier.isEmpty();
}

// The loop stops before the last digit, so "007" becomes "7" and "000" becomes "0" rather than an
// empty text.
QString stripZeros(const QString &digits) {
  qsizetype i = 0;
  while (i + 1 < digits.size() && digits.at(i) == '0')
    ++i;
  return digits.mid(i);
}

// Relies on both sides having no leading zeros. Then the longer number is the larger one, so "10"
// beats "9", and equal lengths can be compared as text.
int compareNumbers(const QString &a, const QString &b) {
  if (a.size() != b.size())
    return a.size() < b.size() ? -1 : 1;
  return a.compare(b) < 0 ? -1 : (a == b ? 0 : 1);
}

// Text that is not an optionally signed integer, or that does not fit in 64 bits, gives no value
// instead of an error.
std::optional<std::int64_t> parseInteger(const QString &text) {
  static const QRegularExpression pattern(QStringLiteral("^[+-]?[0-9]+$"));
  if (!pattern.match(text).hasMatch())
    return std::nullopt;
  bool ok = false;
  const qlonglong value = text.toLongLong(&ok);
  if (!ok)
    return std::nullopt;
  return value;
}

} // namespace

SemanticVersion SemanticVersion::parse(const QString &text) {
  static const QRegularExpression pattern(
      QStringLiteral(R"(^([0-9]+)\.([0-9]+)\.([0-9]+)(?:-([0-9A-Za-z-]+(?:\.[0-9A-Za-z-]+)*))?)"
                     R"((?:\+([0-9A-Za-z-]+(?:\.[0-9A-Za-z-]+)*))?$)"));
  const QRegularExpressionMatch m = pattern.match(text);
  if (!m.hasMatch())
    throw FormatError(QStringLiteral("Could not parse \"%1\".").arg(text));
  SemanticVersion version;
  version.major = stripZeros(m.captured(1));
  version.minor = stripZeros(m.captured(2));
  version.patch = stripZeros(m.captured(3));
  // capturedStart is -1 when the group took no part in the match. Only all-digit identifiers lose
  // their zeros: "rc.01" gives "rc" and "1", while "0a" stays as it is.
  if (m.capturedStart(4) >= 0)
    for (const QString &identifier : m.captured(4).split(QLatin1Char('.')))
      version.preRelease.append(isNumeric(identifier) ? stripZeros(identifier) : identifier);
  if (m.capturedStart(5) >= 0)
    version.build = m.captured(5).split(QLatin1Char('.'));
  return version;
}

QString SemanticVersion::name() const {
  QString text = major + QLatin1Char('.') + minor + QLatin1Char('.') + patch;
  if (!preRelease.isEmpty())
    text += QLatin1Char('-') + preRelease.join(QLatin1Char('.'));
  return text;
}

int compareSemanticVersions(const SemanticVersion &a, const SemanticVersion &b) {
  if (int c = compareNumbers(a.major, b.major))
    return c;
  if (int c = compareNumbers(a.minor, b.minor))
    return c;
  if (int c = compareNumbers(a.patch, b.patch))
    return c;
  // A release ranks above its own pre-releases, so 1.0.0 beats 1.0.0-rc. Build metadata is not
  // compared.
  if (a.preRelease.isEmpty() || b.preRelease.isEmpty()) {
    if (a.preRelease.isEmpty() == b.preRelease.isEmpty())
      return 0;
    return a.preRelease.isEmpty() ? 1 : -1;
  }
  const qsizetype shared = std::min(a.preRelease.size(), b.preRelease.size());
  for (qsizetype i = 0; i < shared; ++i) {
    const QString &x = a.preRelease.at(i);
    const QString &y = b.preRelease.at(i);
    // Numbers compare by value, so 9 comes before 10; a number ranks below any identifier with a
    // letter or hyphen; the rest compare as text.
    const bool xn = isNumeric(x), yn = isNumeric(y);
    int c;
    if (xn && yn)
      c = compareNumbers(x, y);
    else if (xn != yn)
      c = xn ? -1 : 1;
    else
      c = x < y ? -1 : (x == y ? 0 : 1);
    if (c)
      return c;
  }
  // All shared identifiers are equal, so the longer list wins: 1.0.0-alpha comes before
  // 1.0.0-alpha.1.
  if (a.preRelease.size() == b.preRelease.size())
    return 0;
  return a.preRelease.size() < b.preRelease.size() ? -1 : 1;
}

DesktopVersionInfo DesktopVersionInfo::fromParts(const std::optional<QString> &buildNumber,
                                                 const std::optional<QString> &versionName) {
  DesktopVersionInfo info;
  if (versionName)
    info.rawVersion = versionName->trimmed();
  std::optional<SemanticVersion> parsed;
  if (info.rawVersion && !info.rawVersion->isEmpty())
    parsed = SemanticVersion::parse(*info.rawVersion);
  if (buildNumber)
    info.buildNumber = parseInteger(buildNumber->trimmed());
  // The explicit build number wins. Without a usable one, the first build identifier stands in, so
  // "1.4.0+57" gives 57.
  if (!info.buildNumber && parsed && !parsed->build.isEmpty())
    info.buildNumber = parseInteger(parsed->build.first());
  if (parsed) {
    info.versionName = parsed->name();
    // Parsing the name again leaves the build metadata out, so the semantic versions of "1.4.0+57"
    // and "1.4.0+58" are equal.
    info.semanticVersion = SemanticVersion::parse(*info.versionName);
  }
  return info;
}

// 0 also means that the two cannot be compared, for example when one has only a build number and
// the other only a version, so it does not prove them equal.
int compareDesktopVersions(const DesktopVersionInfo &a, const DesktopVersionInfo &b) {
  if (a.buildNumber && b.buildNumber)
    return *a.buildNumber < *b.buildNumber ? -1 : (*a.buildNumber == *b.buildNumber ? 0 : 1);
  if (a.semanticVersion && b.semanticVersion)
    return compareSemanticVersions(*a.semanticVersion, *b.semanticVersion);
  return 0;
}

} // namespace tessary
