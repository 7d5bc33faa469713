/*
 * Checks macOS installers, disk images and app bundles by running the system's command-line tools
 * through the injected process runner and turning non-zero exits or unexpected output into
 * exceptions. Package and disk image work goes through verifierRun, bundle checks and zip
 * extraction through gateRun; the two differ in the error text they build. A disk image passes
 * from an optional signature assessment to mounting, then to the caller's action, and is detached
 * before the result or error leaves. Identity values are parsed from tool output and compared with
 * what the caller expects.
 */
#include "MacOSVerification.h"

#include "Errors.h"
#include "FileSafety.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QRegularExpression>
#include <QSet>

#include <cstdlib>

namespace tessary {

namespace {

// Absolute paths make the choice of tool independent of PATH.
const QString kPkgutil = QStringLiteral("/usr/sbin/pkgutil");
const QString kSpctl = QStringLiteral("/usr/sbin/spctl");
const QString kXcrun = QStringLiteral("/usr/bin/xcrun");
const QString kHdiutil = QStringLiteral("/usr/bin/hdiutil");
const QString kDitto = QStringLiteral("/usr/bin/ditto");
const QString kCodesign = QStringLiteral("/usr/bin/codesign");
const QString kPlutil = QStringLiteral("/usr/bin/plutil");

QString defaultTemporaryDirectory() {
  // mkdtemp replaces the six X characters in place, so the pattern must be a writable buffer and
  // the final name is read back from it.
  QByteArray pattern = QFile::encodeName(QDir::tempPath() + QStringLiteral("/tessary_pkg_expand_XXXXXX"));
  if (!::mkdtemp(pattern.data()))
    throw FileSystemError(QStringLiteral("Unable to create the package expansion folder."),
                          QFile::decodeName(pattern));
  return QFile::decodeName(pattern);
}

// Package identifiers in PackageInfo and Distribution files; links are never followed.
QSet<QString> packageIdentifiers(const QString &expanded) {
  QSet<QString> ids;
  // With no expanded folder the set stays empty, so an expected identifier is then reported as
  // missing.
  if (!QFileInfo::exists(expanded))
    return ids;
  // The [^>]* part keeps the match inside one tag while letting other attributes come first:
  // <pkg-info version="1" identifier="a.b"> yields a.b.
  static const QRegularExpression info(QStringLiteral(R"re(<pkg-info\b[^>]*\bidentifier="([^"]+)")re"));
  static const QRegularExpression distribution(QStringLiteral(R"re(<pkg-ref\b[^>]*\bid="([^"]+)")re"));
  // Without FollowSymlinks the walk does not descend into linked folders. Linked files can still
  // be listed, hence the test inside the loop.
  QDirIterator it(expanded, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
  while (it.hasNext()) {
    const QString path = it.next();
    const QFileInfo file(path);
    if (file.isSymLink())
      continue;
    const QRegularExpression *pattern = file.fileName() == QLatin1String("PackageInfo")    ? &info
                                        : file.fileName() == QLatin1String("Distribution") ? &distribution
                                                                                           : nullptr;
    if (!pattern)
      continue;
    QFile input(path);
    // An unreadable file adds nothing to the set. That can only make an expected identifier
    // missing, not make an absent one appear.
    if (!input.open(QIODevice::ReadOnly))
      continue;
    const QString text = QString::fromUtf8(input.readAll());
    for (auto match = pattern->globalMatch(text); match.hasNext();)
      ids.insert(match.next().captured(1));
  }
  return ids;
}

} // namespace

QString parseHdiutilMountPoint(const QString &output) {
  static const QRegularExpression volume(QStringLiteral("(/Volumes/.+)$"));
  const QStringList lines = output.split(QLatin1Char('\n'));
  // Each line gets two tries, tab-separated first and then free-form, before the search moves up
  // to the line above it.
  for (qsizetype i = lines.size() - 1; i >= 0; --i) {
    QString line = lines.at(i);
    while (!line.isEmpty() && line.back().isSpace())
      line.chop(1);
    if (line.isEmpty())
      continue;
    // Splitting on tabs keeps spaces in volume names: "/dev/disk4s1", "Apple_HFS" and "/Volumes/My
    // App" separated by tabs give "/Volumes/My App".
    const QString last = line.split(QLatin1Char('\t')).last().trimmed();
    if (last.startsWith(QLatin1String("/Volumes/")))
      return last;
    // Covers lines whose columns are padded with spaces: the match starts at the first "/Volumes/"
    // and runs to the end of the line.
    const QRegularExpressionMatch m = volume.match(line);
    if (m.hasMatch())
      return m.captured(1).trimmed();
  }
  return {};
}

QString parseHdiutilDevice(const QString &output) {
  for (const QString &line : output.split(QLatin1Char('\n'))) {
    // Trimming removes the padding before the tab, so "/dev/disk4 " followed by a tab gives
    // "/dev/disk4".
    const QString first = line.split(QLatin1Char('\t')).first().trimmed();
    if (first.startsWith(QLatin1String("/dev/")))
      return first;
  }
  return {};
}

// The runner is held by reference and must outlive this object and its unfinished tasks. A custom
// factory must return a fresh folder on each call, because verifyPkgInstaller deletes the whole
// folder afterwards. An empty factory selects the mkdtemp one.
MacOSDistributionVerifier::MacOSDistributionVerifier(ProcessRunner &runner, TemporaryDirectoryFactory factory)
    : m_runner(runner),
      m_factory(factory ? std::move(factory) : TemporaryDirectoryFactory(defaultTemporaryDirectory)) {}

// Parameters are taken by value so the coroutine frame owns them across the suspension and can
// still name the command in the error.
QCoro::Task<ProcessResult> MacOSDistributionVerifier::verifierRun(QString executable, QStringList arguments) {
  const ProcessResult result = co_await m_runner.run(executable, arguments);
  if (result.exitStatus != 0)
    throw ProcessError(executable, arguments, result.standardOutput + result.standardError);
  co_return result;
}

// Applies the same exit rule as verifierRun, but the message starts with the code and puts
// standard error first: exit 3 gives "Command failed with exit 3: " and then the output.
QCoro::Task<ProcessResult> MacOSDistributionVerifier::gateRun(QString executable, QStringList arguments) {
  const ProcessResult result = co_await m_runner.run(executable, arguments);
  if (result.exitStatus != 0)
    throw ProcessError(executable, arguments,
                       QStringLiteral("Command failed with exit %1: ").arg(result.exitStatus) +
                           result.standardError + result.standardOutput);
  co_return result;
}

// Signature, installer assessment and stapled ticket must all pass before the package is unpacked.
// Afterwards each expected identifier has to occur in the expanded metadata; additional
// identifiers are accepted.
QCoro::Task<void> MacOSDistributionVerifier::verifyPkgInstaller(QStringList expectedPackageIds, QString pkg) {
  const QStringList signature{QStringLiteral("--check-signature"), pkg};
  co_await verifierRun(kPkgutil, signature);
  const QStringList assess{QStringLiteral("--assess"), QStringLiteral("--type"), QStringLiteral("install"),
                           QStringLiteral("--verbose=2"), pkg};
  co_await verifierRun(kSpctl, assess);
  const QStringList staple{QStringLiteral("stapler"), QStringLiteral("validate"), pkg};
  co_await verifierRun(kXcrun, staple);
  const QString folder = m_factory();
  // pkgutil creates the target folder itself and refuses one that exists, so it gets a new name
  // inside the temporary folder.
  const QString expanded = folder + QStringLiteral("/expanded");
  std::exception_ptr error;
  try {
    const QStringList expand{QStringLiteral("--expand-full"), pkg, expanded};
    co_await verifierRun(kPkgutil, expand);
    const QSet<QString> ids = packageIdentifiers(expanded);
    for (const QString &id : expectedPackageIds)
      if (!ids.contains(id))
        throw StateError(
            QStringLiteral("Expanded PKG metadata did not contain expected package identifier %1.").arg(id));
  } catch (...) {
    // Holding the error lets one cleanup call below serve both success and failure before the
    // error goes on to the caller.
    error = std::current_exception();
  }
  removeTreeNoFollow(folder);
  if (error)
    std::rethrow_exception(error);
}

QCoro::Task<ProcessResult> MacOSDistributionVerifier::verifyDmgPrimarySignature(QString dmg) {
  // The primary-signature context assesses the signature on the image file itself, so this can run
  // before anything is mounted.
  const QStringList args{QStringLiteral("--assess"),
                         QStringLiteral("--type"),
                         QStringLiteral("open"),
                         QStringLiteral("--context"),
                         QStringLiteral("context:primary-signature"),
                         QStringLiteral("--verbose=2"),
                         dmg};
  co_return co_await verifierRun(kSpctl, args);
}

QCoro::Task<MountedDmg> MacOSDistributionVerifier::mountDmgReadOnly(QString dmg) {
  // -readonly keeps the mount from changing the image, and -nobrowse keeps the volume from showing
  // up in Finder.
  const QStringList args{QStringLiteral("attach"), QStringLiteral("-readonly"), QStringLiteral("-nobrowse"),
                         dmg};
  const ProcessResult result = co_await verifierRun(kHdiutil, args);
  const QString mountPoint = parseHdiutilMountPoint(result.standardOutput);
  if (mountPoint.isEmpty()) {
    // Attached without a volume shown: detach the device it names, so nothing stays attached.
    const QString device = parseHdiutilDevice(result.standardOutput);
    if (!device.isEmpty()) {
      const QStringList detach{QStringLiteral("detach"), device};
      // Calls the runner directly instead of verifierRun, so a non-zero exit from this detach does
      // not replace the missing mount point as the reported error.
      co_await m_runner.run(kHdiutil, detach);
    }
    throw StateError(QStringLiteral("hdiutil attach output did not contain a mount point."));
  }
  co_return MountedDmg{mountPoint};
}

QCoro::Task<MountedDmg> MacOSDistributionVerifier::mountVerifiedDmg(QString dmg,
                                                                    bool verifyPrimarySignature) {
  // The assessment throws on failure, so an image that fails it is not attached.
  if (verifyPrimarySignature)
    co_await verifyDmgPrimarySignature(dmg);
  co_return co_await mountDmgReadOnly(dmg);
}

QCoro::Task<ProcessResult> MacOSDistributionVerifier::detachDmg(MountedDmg mounted) {
  const QStringList args{QStringLiteral("detach"), mounted.mountPoint};
  co_return co_await verifierRun(kHdiutil, args);
}

QCoro::Task<QString>
MacOSDistributionVerifier::withMountedVerifiedDmg(QString dmg, bool verifyPrimarySignature,
                                                  std::function<QCoro::Task<QString>(MountedDmg)> action) {
  // Mounting stays outside the try block: if it throws, there is no mount point to detach here.
  const MountedDmg mounted = co_await mountVerifiedDmg(dmg, verifyPrimarySignature);
  QString value;
  std::exception_ptr error;
  try {
    value = co_await action(mounted);
  } catch (...) {
    // C++ does not allow co_await inside a catch handler, so the error is stored and the detach
    // awaited after the block.
    error = std::current_exception();
  }
  // The volume is gone before the value is returned, so the action must not return a path inside
  // the mount. A failed detach throws too, even when the action succeeded.
  co_await detachDmg(mounted);
  if (error)
    std::rethrow_exception(error);
  co_return value;
}

QCoro::Task<QString> MacOSDistributionVerifier::copyAppFromMountedDmg(QString appBundleName,
                                                                      QString stageRoot, MountedDmg mounted) {
  // ditto copies the contents of a source folder into the target, so the bundle name is repeated
  // there; otherwise Contents would land directly in the stage root.
  const QString target = stageRoot + QLatin1Char('/') + appBundleName;
  const QStringList args{mounted.mountPoint + QLatin1Char('/') + appBundleName, target};
  co_await verifierRun(kDitto, args);
  co_return target;
}

QCoro::Task<void> MacOSDistributionVerifier::runDittoExtractZip(QString zip, QString destination) {
  // -x extracts and -k selects the zip format; without -k ditto expects a cpio archive.
  const QStringList args{QStringLiteral("-x"), QStringLiteral("-k"), zip, destination};
  co_await gateRun(kDitto, args);
}

QCoro::Task<QString> MacOSDistributionVerifier::readBundleIdentifier(QString bundle) {
  // The raw format prints the bare string without plist markup, and "-o -" sends it to standard
  // output. The trim below removes the line end, which would otherwise break the equality test in
  // verifyMacOSNativeGates.
  const QStringList args{QStringLiteral("-extract"), QStringLiteral("CFBundleIdentifier"),
                         QStringLiteral("raw"),      QStringLiteral("-o"),
                         QStringLiteral("-"),        bundle + QStringLiteral("/Contents/Info.plist")};
  const ProcessResult result = co_await gateRun(kPlutil, args);
  co_return result.standardOutput.trimmed();
}

QCoro::Task<QString> MacOSDistributionVerifier::readCodeSignTeamIdentifier(QString bundle) {
  const QStringList args{QStringLiteral("-dv"), QStringLiteral("--verbose=4"), bundle};
  const ProcessResult result = co_await gateRun(kCodesign, args);
  // The multiline option lets ^ and $ match at each line; without it they would anchor to the
  // whole output.
  static const QRegularExpression team(QStringLiteral("^TeamIdentifier=(.+)$"),
                                       QRegularExpression::MultilineOption);
  // codesign prints these details on standard error, so both streams are searched. The newline
  // between them keeps the first error line at a line start even if standard output lacks a final
  // line end.
  const QRegularExpressionMatch m =
      team.match(result.standardOutput + QLatin1Char('\n') + result.standardError);
  const QString value = m.hasMatch() ? m.captured(1).trimmed() : QString();
  if (value.isEmpty())
    throw StateError(QStringLiteral("codesign output did not contain TeamIdentifier."));
  co_return value;
}

QCoro::Task<MacOSAppIdentity> MacOSDistributionVerifier::readMacOSAppIdentity(QString bundle) {
  MacOSAppIdentity identity;
  identity.bundleIdentifier = co_await readBundleIdentifier(bundle);
  identity.teamIdentifier = co_await readCodeSignTeamIdentifier(bundle);
  co_return identity;
}

// Signature, execution assessment and stapled ticket are checked before the identity is read, so
// the identifiers compared come from a bundle that passed all three. Both comparisons are exact
// and case-sensitive, and the first failure ends the run.
QCoro::Task<void> MacOSDistributionVerifier::verifyMacOSNativeGates(QString bundle, QString expectedBundleId,
                                                                    QString expectedTeamId) {
  const QStringList verify{QStringLiteral("--verify"), QStringLiteral("--deep"), QStringLiteral("--strict"),
                           QStringLiteral("--verbose=2"), bundle};
  co_await gateRun(kCodesign, verify);
  const QStringList assess{QStringLiteral("--assess"), QStringLiteral("--type"), QStringLiteral("execute"),
                           QStringLiteral("--verbose=2"), bundle};
  co_await gateRun(kSpctl, assess);
  const QStringList staple{QStringLiteral("stapler"), QStringLiteral("validate"), bundle};
  co_await gateRun(kXcrun, staple);
  const QString bundleId = co_await readBundleIdentifier(bundle);
  if (bundleId != expectedBundleId)
    throw StateError(
        QStringLiteral("CFBundleIdentifier mismatch: expected %1, got %2").arg(expectedBundleId, bundleId));
  const QString teamId = co_await readCodeSignTeamIdentifier(bundle);
  if (teamId != expectedTeamId)
    throw StateError(
        QStringLiteral("TeamIdentifier mismatch: expected %1, got %2").arg(expectedTeamId, teamId));
}

} // namespace tessary
