#include "UpdateStaging.h"

#include "CanonicalJson.h"
#include "Errors.h"
#include "FileSafety.h"
#include "InstallLayout.h"
#include "MacOSVerification.h"
#include "OwnedStaging.h"
#include "Worker.h"
#include "ZipArchive.h"

#include <QDir>
#include <QFile>
#include <QHash>
#include <QMutex>

#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tessary {

namespace {

const QString kManifest = QStringLiteral(".tessary_release_manifest.json");

// Every stage this process verified, by real path; entries live as long as the process.
QHash<QString, RetainedVerifiedStage> &verifiedStages() {
  static QHash<QString, RetainedVerifiedStage> stages;
  return stages;
}

QString realPath(const QString &path) {
  std::unique_ptr<char, decltype(&std::free)> real(::realpath(QFile::encodeName(path).constData(), nullptr),
                                                   &std::free);
  return real ? QFile::decodeName(real.get()) : QString();
}

void claimCheckResult(const UpdateClient &client, UpdateCheckResult &result) {
  if (result.clientIdentity != &client) {
    result.claimed = true;
    throw StateError(QStringLiteral("Update check result was created by a different UpdateClient."));
  }
  if (result.checkGeneration != client.checkGeneration()) {
    result.claimed = true;
    throw StateError(QStringLiteral("Update check result is stale."));
  }
  if (result.claimed)
    throw StateError(QStringLiteral("Update check result has already been used."));
  result.claimed = true;
}

QString artifactName(const QString &kind) {
  if (kind == QLatin1String("dmg"))
    return QStringLiteral("artifact.dmg");
  if (kind == QLatin1String("pkgInstaller"))
    return QStringLiteral("artifact.pkg");
  if (kind == QLatin1String("innoInstaller"))
    return QStringLiteral("artifact.exe");
  return QStringLiteral(".tessary_artifact.zip");
}

void writeManifest(const QString &stage, const ReleaseDescriptor &descriptor) {
  const QByteArray bytes = canonicalJsonBytes(descriptor.toJson());
  const QString path = stage + QLatin1Char('/') + kManifest;
  const int fd =
      ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (fd < 0)
    throw FileSystemError(QStringLiteral("Unable to write the release manifest."), path);
  const bool written = ::write(fd, bytes.constData(), bytes.size()) == bytes.size() && ::fsync(fd) == 0;
  ::close(fd);
  if (!written)
    throw FileSystemError(QStringLiteral("Unable to write the release manifest."), path);
}

// The running installation must be the package this client updates, when it runs from one.
void verifyRunningInstall(const UpdateClient &client) {
  const QString directory = client.options().installDirectory.isEmpty() ? currentInstallDirectory()
                                                                        : client.options().installDirectory;
  const std::optional<InstallInfo> running = InstallLayout::readInstallInfo(directory);
  if (!running)
    return;
  if (running->packageId != client.expectedPackageId())
    throw StateError(QStringLiteral("Current installation identity does not match the updater client."));
}

// The staged item must be the stage's own child, whatever links the archive or image held.
void requireDirectChild(const QString &item, const QString &stage) {
  const QString realItem = realPath(item);
  if (realItem.isEmpty() || realItem.section(QLatin1Char('/'), 0, -2) != realPath(stage))
    throw StateError(QStringLiteral("Staged update is not a direct child of its stage: %1").arg(item));
}

DefaultProcessRunner &defaultProcessRunner() {
  static DefaultProcessRunner runner;
  return runner;
}

} // namespace

void rejectTopLevelMacOSAppSymlink(const QString &path);

namespace {

QCoro::Task<QString> stageMacOSArtifact(const UpdateClient &client, const ReleaseDescriptor &descriptor,
                                        const QString &stage, const QString &artifactFile) {
  ProcessRunner &runner =
      client.options().processRunner ? *client.options().processRunner : defaultProcessRunner();
  MacOSDistributionVerifier verifier(runner);
  const QString &kind = descriptor.artifact.kind;
  if (kind == QLatin1String("dmg")) {
    const QString bundle = descriptor.install.macosDmg->appBundleName;
    std::function<QCoro::Task<QString>(MountedDmg)> copy = [&verifier, bundle, stage](MountedDmg mounted) {
      return verifier.copyAppFromMountedDmg(bundle, stage, mounted);
    };
    const bool verify = descriptor.install.macosDmg->verifyPrimarySignature;
    const QString item = co_await verifier.withMountedVerifiedDmg(artifactFile, verify, copy);
    rejectTopLevelMacOSAppSymlink(item);
    requireDirectChild(item, stage);
    co_return item;
  }
  if (kind == QLatin1String("pkgInstaller")) {
    const QStringList ids = descriptor.install.macosPkg->expectedPackageIds;
    co_await verifier.verifyPkgInstaller(ids, artifactFile);
    const QString installer = stage + QStringLiteral("/installer.pkg");
    if (::rename(QFile::encodeName(artifactFile).constData(), QFile::encodeName(installer).constData()) != 0)
      throw FileSystemError(QStringLiteral("Unable to move the installer package into place."), installer);
    co_return stage;
  }
  const SafeZipExtractor extractor;
  co_await extractor.preflight(artifactFile, false);
  co_await verifier.runDittoExtractZip(artifactFile, stage);
  const QString item = stage + QLatin1Char('/') + descriptor.appName;
  rejectTopLevelMacOSAppSymlink(item);
  requireDirectChild(item, stage);
  const QString running = client.options().installDirectory.isEmpty() ? currentInstallDirectory()
                                                                      : client.options().installDirectory;
  if (running.endsWith(QLatin1String(".app"))) {
    const MacOSAppIdentity identity = co_await verifier.readMacOSAppIdentity(running);
    if (identity.bundleIdentifier != client.expectedPackageId())
      throw StateError(
          QStringLiteral("Current macOS app bundle identity does not match the updater client."));
    const QString expected = client.expectedPackageId();
    co_await verifier.verifyMacOSNativeGates(item, expected, identity.teamIdentifier);
  }
  co_return item;
}
} // namespace

void rejectTopLevelMacOSAppSymlink(const QString &path) {
  struct stat info {};
  const bool exists = ::lstat(QFile::encodeName(path).constData(), &info) == 0;
  if (exists && S_ISLNK(info.st_mode))
    throw FormatError(
        QStringLiteral("Staged macOS app must be a real directory, not a symlink: %1").arg(path));
  if (!exists || !S_ISDIR(info.st_mode))
    throw FormatError(QStringLiteral("Staged macOS app must be a directory: %1").arg(path));
}

QString artifactDownloadFolder(const QString &stagingParent, const QString &artifactSha256) {
  const QString folder =
      stagingParent + QLatin1Char('/') + kDownloadPrefix + artifactSha256.left(32).toLower();
  const QByteArray encoded = QFile::encodeName(folder);
  if (::mkdir(encoded.constData(), 0700) != 0 && errno != EEXIST)
    throw FileSystemError(QStringLiteral("Unable to create the download folder."), folder);
  // One left by an earlier check is taken only when it is plainly ours and private: a link or
  // someone else's folder in a shared temporary folder could steer the write elsewhere.
  struct stat info {};
  if (::lstat(encoded.constData(), &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != ::geteuid() ||
      (info.st_mode & 077) != 0)
    throw FileSystemError(QStringLiteral("The download folder is not private to this user."), folder);
  return folder;
}

QCoro::Task<std::shared_ptr<UpdateStageResult>>
downloadVerifyAndStage(UpdateClient &client, std::shared_ptr<UpdateCheckResult> result,
                       ProgressCallback onProgress, std::shared_ptr<DownloadCancellation> cancellation) {
  claimCheckResult(client, *result);
  const ReleaseDescriptor descriptor = result->descriptor;
  client.artifactVerifier().verifyDescriptor(descriptor);
  if (descriptor.packageId != client.expectedPackageId())
    throw StateError(QStringLiteral("Checked release package identity no longer matches this client."));
  const QString minimum = descriptor.minimumUpdaterVersion.trimmed();
  if (!minimum.isEmpty() && compareDesktopVersions(client.packageVersion(),
                                                   DesktopVersionInfo::fromParts(std::nullopt, minimum)) < 0)
    throw UnsupportedOperationError(
        QStringLiteral("release.json requires tessary %1 or newer.").arg(descriptor.minimumUpdaterVersion));

  const QString parent =
      client.options().temporaryDirectory.isEmpty() ? QDir::tempPath() : client.options().temporaryDirectory;
  co_await cleanupStaleTessaryStagingDirectories(parent);
  const QString stage = co_await createOwnedStagingDirectory(parent);
  const QString nonce = stage.section(QLatin1Char('/'), -1).mid(kStagePrefix.size());
  const QString artifactFile = stage + QLatin1Char('/') + artifactName(descriptor.artifact.kind);

  std::shared_ptr<UpdateStageResult> staged;
  std::exception_ptr error;
  try {
    // No total deadline: each attempt ends on inactivity or too slow a rate, so a slow link that
    // keeps moving gets there. The ".part" file waits in a folder named by the digest, so a
    // later check of the same release resumes it.
    DownloadOptions options;
    options.onProgress = onProgress;
    options.cancellation = cancellation;
    const QString uri = descriptor.artifact.url.toString();
    auto makeFolder = [parent, sha256 = descriptor.artifact.sha256] {
      return artifactDownloadFolder(parent, sha256);
    };
    auto folderMade = runOnWorker(std::move(makeFolder));
    const QString folder = co_await folderMade;
    const QString downloaded = folder + QLatin1Char('/') + artifactName(descriptor.artifact.kind);
    co_await client.transport().downloadBounded(uri, downloaded, descriptor.artifact.length, options);
    auto moveIn = [folder, downloaded, artifactFile] {
      const bool moved = QFile::rename(downloaded, artifactFile);
      QDir().rmdir(folder);
      if (!moved)
        throw FileSystemError(QStringLiteral("Unable to move the download into the stage."), artifactFile);
    };
    auto movedIn = runOnWorker(std::move(moveIn));
    co_await movedIn;
    const ArtifactVerifier &verifier = client.artifactVerifier();
    const ReleaseArtifact artifact = descriptor.artifact;
    auto check = [&verifier, artifact, artifactFile] { verifier.verifyArtifactFile(artifact, artifactFile); };
    auto checked = runOnWorker(check);
    co_await checked;

    const QString &kind = descriptor.artifact.kind;
    const bool macos = client.profile().isMacOS();
    if (kind == QLatin1String("innoInstaller"))
      throw UnsupportedOperationError(
          QStringLiteral("Inno installer updates are only supported on Windows."));
    if (kind == QLatin1String("dmg") && !macos)
      throw UnsupportedOperationError(QStringLiteral("DMG updates are only supported on macOS."));
    if (kind == QLatin1String("pkgInstaller") && !macos)
      throw UnsupportedOperationError(QStringLiteral("PKG installer updates are only supported on macOS."));
    QString item;
    if (macos) {
      item = co_await stageMacOSArtifact(client, descriptor, stage, artifactFile);
    } else {
      // An archive is only parsed once its length and digest matched.
      const SafeZipExtractor extractor;
      co_await extractor.extract(artifactFile, stage, descriptor.platform);
      item = stage + QLatin1Char('/') + descriptor.appName;
      // Each check reads the file system; the unpack has just filled it, so not on the UI thread.
      const UpdateClient &reader = client;
      auto inspect = [&reader, item, stage, descriptor] {
        rejectTopLevelMacOSAppSymlink(item);
        requireDirectChild(item, stage);
        InstallLayout::verifyStagedRelease(realPath(item), reader.expectedPackageId(), descriptor.version,
                                           descriptor.buildNumber);
        verifyRunningInstall(reader);
      };
      auto inspected = runOnWorker(std::move(inspect));
      co_await inspected;
    }
    // Its fsync can wait for the whole unpacked tree to reach the disk: not on the UI thread.
    auto manifest = [stage, descriptor] { writeManifest(stage, descriptor); };
    auto manifestWritten = runOnWorker(manifest);
    co_await manifestWritten;

    const QString descriptorSha256 = canonicalJsonSha256(descriptor.toJson());
    const StagedUpdateProvenanceState state = co_await writeStagedUpdateProvenance(
        descriptor.artifact.sha256, descriptorSha256, nonce, descriptor.packageId, stage);
    auto resolve = [item, stage] { return std::make_pair(realPath(item), realPath(stage)); };
    auto resolved = runOnWorker(std::move(resolve));
    const auto [realItem, realStage] = co_await resolved;
    RetainedVerifiedStage retained{realItem, realStage, state, &client, result->checkGeneration};
    verifiedStages().insert(realStage, retained);
    verifiedStages().insert(realItem, retained);

    staged = std::make_shared<UpdateStageResult>();
    staged->clientIdentity = &client;
    staged->checkGeneration = result->checkGeneration;
    staged->descriptor = descriptor;
    staged->stagedPath = item;
    staged->stageProvenanceSha256 = state.sha256;
    staged->provenance = state.provenance;
  } catch (...) {
    error = std::current_exception();
  }
  if (error) {
    // Off the UI thread (unlinking a large tree takes a while); the first error is the one to pass on.
    auto remove = [stage] {
      try {
        removeTreeNoFollow(stage);
      } catch (const TessaryError &) {
      }
    };
    auto removed = runOnWorker(remove);
    co_await removed;
    std::rethrow_exception(error);
  }
  co_return staged;
}

namespace {

// A stage an earlier run of this program sealed for exactly this release, checked again as a new
// stage would be: its seal and inventory, its tree and the running install. None when there is
// no such stage or it fails a check (the sweep removes it once it is old).
struct KeptStage {
  std::shared_ptr<UpdateStageResult> result;
  RetainedVerifiedStage retained;
};

std::optional<KeptStage> findKeptStageNow(const UpdateClient &client, const QString &parent,
                                          const ReleaseDescriptor &descriptor) {
  const QString descriptorSha256 = canonicalJsonSha256(descriptor.toJson());
  const QStringList names =
      QDir(parent).entryList({kStagePrefix + QLatin1Char('*')}, QDir::Dirs | QDir::NoSymLinks, QDir::Time);
  for (const QString &name : names) {
    const QString stage = parent + QLatin1Char('/') + name;
    struct stat info {};
    if (::lstat(QFile::encodeName(stage).constData(), &info) != 0 || !S_ISDIR(info.st_mode) ||
        info.st_uid != ::geteuid() || (info.st_mode & 077) != 0)
      continue;
    try {
      const QString nonce = name.mid(kStagePrefix.size());
      const StagedUpdateProvenanceState state = readStagedUpdateProvenanceNow(stage);
      const StagedUpdateProvenance &sealed = state.provenance;
      if (sealed.nonce != nonce || sealed.packageId != descriptor.packageId ||
          sealed.artifactSha256 != descriptor.artifact.sha256 || sealed.descriptorSha256 != descriptorSha256)
        continue;
      verifyStagedUpdateProvenanceNow(stage, state.sha256);
      const QString item = stage + QLatin1Char('/') + descriptor.appName;
      rejectTopLevelMacOSAppSymlink(item);
      requireDirectChild(item, stage);
      InstallLayout::verifyStagedRelease(realPath(item), client.expectedPackageId(), descriptor.version,
                                         descriptor.buildNumber);
      verifyRunningInstall(client);
      auto kept = std::make_shared<UpdateStageResult>();
      kept->descriptor = descriptor;
      kept->stagedPath = item;
      kept->stageProvenanceSha256 = state.sha256;
      kept->provenance = sealed;
      return KeptStage{kept, RetainedVerifiedStage{realPath(item), realPath(stage), state, &client, 0}};
    } catch (const TessaryError &) {
    }
  }
  return std::nullopt;
}

} // namespace

QCoro::Task<std::shared_ptr<UpdateStageResult>>
findKeptVerifiedStage(UpdateClient &client, std::shared_ptr<UpdateCheckResult> result) {
  if (client.profile().isMacOS() || result->claimed)
    co_return std::shared_ptr<UpdateStageResult>();
  const QString parent =
      client.options().temporaryDirectory.isEmpty() ? QDir::tempPath() : client.options().temporaryDirectory;
  const ReleaseDescriptor descriptor = result->descriptor;
  const UpdateClient &reader = client;
  auto find = [&reader, parent, descriptor] { return findKeptStageNow(reader, parent, descriptor); };
  auto found = runOnWorker(std::move(find));
  std::optional<KeptStage> kept = co_await found;
  if (!kept)
    co_return std::shared_ptr<UpdateStageResult>();
  // The stage stands for this check's download: the result is used up as a download would use it.
  claimCheckResult(client, *result);
  kept->result->clientIdentity = &client;
  kept->result->checkGeneration = result->checkGeneration;
  kept->retained.checkGeneration = result->checkGeneration;
  verifiedStages().insert(kept->retained.stageRoot, kept->retained);
  verifiedStages().insert(kept->retained.realStagedPath, kept->retained);
  co_return kept->result;
}

QCoro::Task<RetainedVerifiedStage>
claimRetainedVerifiedStageForDispatch(QString expectedPackageId, std::int64_t checkGeneration,
                                      const void *clientIdentity, std::shared_ptr<UpdateStageResult> stage) {
  if (stage->dispatchClaimed)
    throw StateError(QStringLiteral("Staged update has already been claimed for dispatch."));
  if (stage->clientIdentity != clientIdentity || stage->checkGeneration != checkGeneration) {
    stage->dispatchClaimed = true;
    throw StateError(QStringLiteral("Staged update belongs to a different update session."));
  }
  stage->dispatchClaimed = true;
  if (stage->descriptor.packageId != expectedPackageId)
    throw StateError(QStringLiteral("Staged update package identity does not match the persisted request."));
  auto resolve = [path = stage->stagedPath]() -> std::optional<QString> {
    if (!QFileInfo(path).isDir())
      return std::nullopt;
    return realPath(path);
  };
  auto resolved = runOnWorker(std::move(resolve));
  const std::optional<QString> stagedReal = co_await resolved;
  if (!stagedReal)
    throw StateError(QStringLiteral("Staged update path is not a directory."));
  const auto it = verifiedStages().constFind(*stagedReal);
  if (it == verifiedStages().constEnd() || it->clientIdentity != clientIdentity ||
      it->checkGeneration != checkGeneration || it->provenanceState.sha256 != stage->stageProvenanceSha256 ||
      it->provenanceState.provenance.canonicalJson() != stage->provenance.canonicalJson())
    throw StateError(QStringLiteral("Retained verified stage provenance is unavailable."));
  const RetainedVerifiedStage retained = *it;
  // A stage in the shared temporary folder may have been edited since it was verified.
  std::exception_ptr error;
  try {
    co_await verifyStagedUpdateProvenance(retained.stageRoot, retained.provenanceState.sha256);
  } catch (...) {
    error = std::current_exception();
  }
  if (error) {
    try {
      std::rethrow_exception(error);
    } catch (const TessaryError &failure) {
      throw StateError(
          QStringLiteral("Staged update changed after it was verified: %1").arg(failure.message()));
    }
  }
  co_return retained;
}

} // namespace tessary
