// The ordered rules of a release descriptor. The first broken rule is the message.
#include "ReleaseDescriptor.h"

#include "Errors.h"

#include <QRegularExpression>
#include <QSet>

namespace tessary {

namespace {

// Throws at the first failure and never returns, which is what lets validate() dereference
// install.macosDmg, install.macosPkg and install.inno straight after testing that they are set.
[[noreturn]] void broken(const QString &message) {
  throw FormatError(message);
}

// Uppercase A-F is refused rather than folded, so one digest has one spelling. An empty string
// fails too, which is how an artifact whose sha256 was left at its default is caught.
bool isDigest(const QString &text) {
  static const QRegularExpression pattern(QStringLiteral("^[0-9a-f]{64}$"));
  return pattern.match(text).hasMatch();
}

// Folds backslashes first, so both separators meet the same tests. For example "bin\App.exe"
// becomes "bin/App.exe", splits into "bin" and "App.exe" and passes, while "..\App.exe" fails on
// its first segment. After folding, the leading slash test also covers UNC paths.
bool isSafeWindowsExecutablePath(const QString &raw) {
  QString path = raw;
  path.replace(QLatin1Char('\\'), QLatin1Char('/'));
  static const QRegularExpression drive(QStringLiteral("^[A-Za-z]:"));
  if (path.trimmed().isEmpty() || path.startsWith(QLatin1Char('/')) || drive.match(path).hasMatch())
    return false;
  // split() keeps empty parts, so a doubled or trailing separator such as "bin//App.exe" yields an
  // empty segment and is refused.
  for (const QString &segment : path.split(QLatin1Char('/'))) {
    // Windows drops trailing dots and spaces from names, so "App.exe." and "App.exe" could reach
    // the same file under two spellings.
    if (segment.isEmpty() || segment == QLatin1String(".") || segment == QLatin1String("..") ||
        segment.endsWith(QLatin1Char('.')) || segment.endsWith(QLatin1Char(' ')))
      return false;
    // Besides being illegal in names, a colon would select an NTFS alternate data stream, as in
    // "a.exe:b".
    for (QChar c : segment)
      if (QStringView(u":*?\"<>|").contains(c))
        return false;
  }
  return path.endsWith(QLatin1String(".exe"), Qt::CaseInsensitive);
}

// Follows the segment rules of isSafeWindowsExecutablePath, but nothing is split here, so both
// separators join the forbidden characters and "logs/a.log" is refused.
bool isSimpleFileName(const QString &name) {
  if (name.trimmed().isEmpty() || name == QLatin1String(".") || name == QLatin1String("..") ||
      name.endsWith(QLatin1Char('.')) || name.endsWith(QLatin1Char(' ')))
    return false;
  for (QChar c : name)
    if (QStringView(u"\\/:*?\"<>|").contains(c))
      return false;
  return true;
}

// One path segment: the staged item must stay a direct child of the stage.
bool isSinglePathSegment(const QString &name) {
  // An empty name passes this test; validate() has already refused a blank appName before calling
  // it.
  return !name.contains(QLatin1Char('/')) && !name.contains(QLatin1Char('\\')) &&
         name != QLatin1String(".") && name != QLatin1String("..");
}

// Runs last in validate(), once platform, artifact kind and strategy are known to agree. Several
// fields can hold values that are then refused, so an accepted install has a single permitted
// setting for directory inheritance, elevation and Authenticode.
void validateInno(const ReleaseInnoInstall &inno) {
  // Matching is exact and case-sensitive, so "/silent" fails, and so does any switch that carries
  // a value, such as "/LOG=x".
  static const QSet<QString> allowed = {QStringLiteral("/CLOSEAPPLICATIONS"),
                                        QStringLiteral("/FORCECLOSEAPPLICATIONS"),
                                        QStringLiteral("/NOCANCEL"),
                                        QStringLiteral("/NORESTART"),
                                        QStringLiteral("/SILENT"),
                                        QStringLiteral("/SP-"),
                                        QStringLiteral("/SUPPRESSMSGBOXES"),
                                        QStringLiteral("/VERYSILENT")};
  QSet<QString> seen;
  for (const QString &arg : inno.silentArgs) {
    if (!allowed.contains(arg) || seen.contains(arg))
      broken(QStringLiteral("release.json install.inno.silentArgs must contain only unique, fixed "
                            "safe arguments."));
    seen.insert(arg);
  }
  // Equality of the two lookups means both modes are present or both are missing, and either is an
  // error. With "/VERYSILENT" and "/NORESTART" the comparison is true == false, so the list
  // passes.
  if (seen.contains(QStringLiteral("/VERYSILENT")) == seen.contains(QStringLiteral("/SILENT")) ||
      !seen.contains(QStringLiteral("/NORESTART")))
    broken(QStringLiteral(
        "release.json install.inno.silentArgs must include exactly one silent mode and /NORESTART."));
  if (!inno.inheritInstallDirectory)
    broken(QStringLiteral("release.json install.inno requires inherited install directory."));
  if (!isSafeWindowsExecutablePath(inno.installedExecutableRelativePath))
    broken(QStringLiteral("release.json install.inno.installedExecutableRelativePath must be a "
                          "safe relative Windows executable path."));
  if (!isDigest(inno.installedExecutableSha256))
    broken(QStringLiteral("release.json install.inno.installedExecutableSha256 must be 64 "
                          "lowercase hex characters."));
  if (!isSimpleFileName(inno.logFileName))
    broken(QStringLiteral("release.json install.inno.logFileName must be a simple file name."));
  // The field defaults to an empty string, so leaving it unset fails here just as a different
  // value does.
  if (inno.requiresElevation != QLatin1String("always"))
    broken(QStringLiteral("release.json install.inno requires protected elevation with "
                          "requiresElevation=always."));
  const ReleaseAuthenticodePolicy &auth = inno.authenticode;
  // Together with the last check of this function, this means an accepted policy has required set
  // and at least one thumbprint. The list is examined even when required is false, so a malformed
  // thumbprint is reported ahead of the missing requirement.
  if (auth.required && auth.sha256Thumbprints.isEmpty())
    broken(QStringLiteral("release.json install.inno.authenticode.sha256Thumbprints is required "
                          "when Authenticode is required."));
  // Both letter cases are accepted here, unlike in isDigest, so uniqueness has to be tested on the
  // lowercase form: the same thumbprint written once in capitals and once in small letters counts
  // as a duplicate.
  static const QRegularExpression thumbprint(QStringLiteral("^[0-9A-Fa-f]{64}$"));
  QSet<QString> thumbprints;
  for (const QString &print : auth.sha256Thumbprints) {
    if (!thumbprint.match(print).hasMatch())
      broken(QStringLiteral("release.json Authenticode SHA-256 thumbprints must be 64 hex characters."));
    if (thumbprints.contains(print.toLower()))
      broken(QStringLiteral("release.json Authenticode SHA-256 thumbprints must be unique."));
    thumbprints.insert(print.toLower());
  }
  if (!auth.required)
    broken(QStringLiteral("release.json install.inno requires Authenticode verification."));
}

} // namespace

// Checks the identity fields first, then the artifact, the deltas, and last how kind, platform and
// strategy fit together. Moving a check changes which message a descriptor with several faults
// gets, and some later checks depend on earlier ones. A zip may name any non-empty strategy except
// pkgInstaller and innoInstaller, which are tied to their own kinds.
void ReleaseDescriptor::validate() const {
  if (schemaVersion != 3)
    broken(QStringLiteral("Unsupported release descriptor schema version: %1").arg(schemaVersion));
  if (packageId.trimmed().isEmpty())
    broken(QStringLiteral("release.json packageId is required."));
  if (appName.trimmed().isEmpty())
    broken(QStringLiteral("release.json appName is required."));
  if (version.trimmed().isEmpty())
    broken(QStringLiteral("release.json version is required."));
  if (platform.trimmed().isEmpty())
    broken(QStringLiteral("release.json platform is required."));
  if (channel.trimmed().isEmpty())
    broken(QStringLiteral("release.json channel is required."));
  // An absent build number passes, as does 0; the next check makes it mandatory for pkgInstaller.
  if (buildNumber && *buildNumber < 0)
    broken(QStringLiteral("release.json buildNumber must be zero or greater when provided."));
  const QString &kind = artifact.kind;
  if (kind == QLatin1String("pkgInstaller") && !buildNumber)
    broken(QStringLiteral("release.json buildNumber is required for pkgInstaller artifacts."));
  if (kind != QLatin1String("zip") && kind != QLatin1String("dmg") && kind != QLatin1String("pkgInstaller") &&
      kind != QLatin1String("innoInstaller"))
    broken(QStringLiteral("Unsupported release artifact kind: %1").arg(kind));
  if (!artifact.url.isAbsolute())
    broken(QStringLiteral("release.json artifact.url must be absolute."));
  if (!isDigest(artifact.sha256))
    broken(QStringLiteral("release.json artifact.sha256 must be 64 lowercase hex characters."));
  // The field starts at -1, so a length that was never set lands here, while a declared 0 passes.
  if (artifact.length < 0)
    broken(QStringLiteral("release.json artifact.length is required."));
  // The limit is inclusive: 8589934592 bytes (8 GiB) is accepted and one byte more is not.
  if (artifact.length > kMaxArtifactLength)
    broken(QStringLiteral("release.json artifact.length exceeds the %1-byte limit.").arg(kMaxArtifactLength));
  // Deltas are optional, so an empty list passes; one bad entry rejects the whole descriptor.
  for (const ReleaseDeltaArtifact &delta : deltaArtifacts) {
    if (delta.fromVersion.trimmed().isEmpty())
      broken(QStringLiteral("release.json deltaArtifacts.fromVersion is required."));
    if (delta.kind != QLatin1String("bsdiff"))
      broken(QStringLiteral("Unsupported release delta artifact kind: %1").arg(delta.kind));
    if (!delta.url.isAbsolute())
      broken(QStringLiteral("release.json deltaArtifacts.url must be absolute."));
    if (!isDigest(delta.sha256))
      broken(QStringLiteral("release.json deltaArtifacts.sha256 must be 64 lowercase hex characters."));
    if (delta.length < 0)
      broken(QStringLiteral("release.json deltaArtifacts.length is required."));
  }
  const QString &strategy = install.strategy;
  if (strategy.isEmpty())
    broken(QStringLiteral("release.json install.strategy is required."));
  // Covers one direction of the pairing; the innoInstaller strategy block at the end covers the
  // other, so after both, kind and strategy are either both innoInstaller or neither is.
  if (kind == QLatin1String("innoInstaller") && strategy != QLatin1String("innoInstaller"))
    broken(QStringLiteral("release.json innoInstaller artifacts require install.strategy innoInstaller."));
  if (kind == QLatin1String("dmg")) {
    if (platform != QLatin1String("macos") || strategy != QLatin1String("wholeBundleReplace"))
      broken(QStringLiteral("release.json dmg artifacts are only supported for macos wholeBundleReplace."));
    if (!install.macosDmg)
      broken(QStringLiteral("release.json install.macosDmg is required for dmg artifacts."));
    const QString &bundle = install.macosDmg->appBundleName;
    // The suffix is case-sensitive: "My.app" passes, while "My.APP" and "dir/My.app" are refused.
    if (!bundle.endsWith(QLatin1String(".app")) || bundle.contains(QLatin1Char('/')))
      broken(QStringLiteral("release.json install.macosDmg.appBundleName must be a simple .app name."));
  }
  if (kind == QLatin1String("zip") && !isSinglePathSegment(appName))
    broken(QStringLiteral("release.json appName must be a simple name."));
  if (kind == QLatin1String("pkgInstaller")) {
    if (platform != QLatin1String("macos") || strategy != QLatin1String("pkgInstaller"))
      broken(QStringLiteral(
          "release.json pkgInstaller artifacts require install.strategy pkgInstaller on macos."));
    if (!install.macosPkg)
      broken(QStringLiteral("release.json install.macosPkg is required for pkgInstaller."));
    // Tests the effective mode rather than the declared text, so a descriptor that says
    // "installerApp", the field's default, is accepted as well.
    if (install.macosPkg->effectiveLaunchMode() != QLatin1String("privilegedInstallerTool"))
      broken(QStringLiteral("release.json install.macosPkg.launchMode must be privilegedInstallerTool."));
    if (install.macosPkg->expectedPackageIds.isEmpty())
      broken(QStringLiteral("release.json install.macosPkg.expectedPackageIds must not be empty."));
  }
  // The reverse of the block above: without it a zip could carry the pkgInstaller strategy and
  // skip the checks on macosPkg.
  if (strategy == QLatin1String("pkgInstaller") && kind != QLatin1String("pkgInstaller"))
    broken(
        QStringLiteral("release.json pkgInstaller strategy is only supported for pkgInstaller artifacts."));
  if (strategy == QLatin1String("innoInstaller")) {
    if (platform != QLatin1String("windows") || kind != QLatin1String("innoInstaller"))
      broken(QStringLiteral("release.json innoInstaller is only supported for windows installer artifacts."));
    if (!install.inno)
      broken(QStringLiteral("release.json install.inno is required for innoInstaller."));
    validateInno(*install.inno);
  }
}

} // namespace tessary
