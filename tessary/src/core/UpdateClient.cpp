#include "UpdateClient.h"

#include "Errors.h"
#include "Json.h"
#include "Worker.h"

#include <QDir>
#include <QFile>

#include <cstdlib>

namespace tessary {

namespace {

QString trimmedPackageId(const QString &id) {
  const QString trimmed = id.trimmed();
  if (trimmed.isEmpty())
    throw ArgumentError(QStringLiteral("expectedPackageId"), QStringLiteral("must not be blank"), id);
  return trimmed;
}

QString buildText(const std::optional<std::int64_t> &number) {
  return number ? QString::number(*number) : QStringLiteral("null");
}

// A private folder made by mkdtemp: mode 0700, a name nobody could have taken before.
QString makeIndexFolder(const QString &parent) {
  QByteArray pattern = QFile::encodeName(
      QDir(parent.isEmpty() ? QDir::tempPath() : parent).filePath(QStringLiteral("tessary_index_XXXXXX")));
  if (!::mkdtemp(pattern.data()))
    throw FileSystemError(QStringLiteral("Unable to create the update check folder."),
                          QFile::decodeName(pattern));
  return QFile::decodeName(pattern);
}

} // namespace

UpdateClient::UpdateClient(QString appArchiveUrl, DesktopVersionInfo currentVersion,
                           QString expectedPackageId, const ReleasePublicKeyTable &keys,
                           UpdateTransport &transport, AcceptedReleaseStore &acceptedReleases,
                           UpdateClientOptions options)
    : m_appArchiveUrl(std::move(appArchiveUrl)), m_currentVersion(std::move(currentVersion)),
      m_packageVersion(DesktopVersionInfo::fromParts(std::nullopt, QStringLiteral("3.2.3"))),
      m_expectedPackageId(trimmedPackageId(expectedPackageId)),
      m_feedVerifier(normalizeReleasePublicKeys(keys)),
      m_artifactVerifier(ArtifactVerificationPolicy::requireEd25519Signature(keys)), m_transport(transport),
      m_accepted(acceptedReleases), m_options(std::move(options)) {}

QCoro::Task<std::shared_ptr<UpdateCheckResult>> UpdateClient::checkForUpdate() {
  const std::int64_t generation = ++m_checkGeneration;
  auto make = [parent = m_options.temporaryDirectory] { return makeIndexFolder(parent); };
  auto made = runOnWorker(std::move(make));
  const QString folder = co_await made;
  std::shared_ptr<UpdateCheckResult> result;
  std::exception_ptr error;
  try {
    result = co_await check(folder, generation);
  } catch (...) {
    error = std::current_exception();
  }
  auto remove = [folder] { QDir(folder).removeRecursively(); };
  auto removed = runOnWorker(std::move(remove));
  co_await removed;
  if (error)
    std::rethrow_exception(error);
  co_return result;
}

QCoro::Task<JsonValue> UpdateClient::fetchDocument(const QString &uri, const QString &file) {
  DownloadOptions options;
  options.deadline = m_options.metadataDeadline;
  options.cancellation = m_cancellation;
  co_await m_transport.downloadBounded(uri, file, kMaxMetadataBytes, options);
  auto read = [file] {
    QFile input(file);
    if (!input.open(QIODevice::ReadOnly) || input.size() > kMaxMetadataBytes)
      throw FileSystemError(QStringLiteral("Unable to read %1.").arg(QFileInfo(file).fileName()), file);
    return input.readAll();
  };
  auto readDone = runOnWorker(std::move(read));
  const QByteArray bytes = co_await readDone;
  // Malformed UTF-8 does not survive the round trip.
  if (QString::fromUtf8(bytes).toUtf8() != bytes)
    throw FileSystemError(QStringLiteral("%1 is not UTF-8 text.").arg(QFileInfo(file).fileName()), file);
  co_return parseJson(bytes);
}

void UpdateClient::refuseReplayedFeed(const ReleaseIndex &index) {
  const QString &platform = m_options.profile.platform;
  const QString channel = QStringLiteral("stable");
  std::optional<ReleaseIndexItem> highest;
  std::optional<DesktopVersionInfo> highestInfo;
  for (const ReleaseIndexItem &item : index.items) {
    if (item.platform != platform || item.channel != channel)
      continue;
    try {
      const DesktopVersionInfo info = item.versionInfo();
      if (!highestInfo || compareDesktopVersions(info, *highestInfo) >= 0) {
        highest = item;
        highestInfo = info;
      }
    } catch (const FormatError &) {
      // Not comparable; selection reports it when it matters.
    }
  }
  if (!highest)
    return;
  if (const auto seen = m_accepted.highest(platform, channel)) {
    std::optional<QString> build;
    if (seen->buildNumber && *seen->buildNumber > 0)
      build = QString::number(*seen->buildNumber);
    if (compareDesktopVersions(*highestInfo, DesktopVersionInfo::fromParts(build, seen->version)) < 0)
      throw FormatError(QStringLiteral("app-archive.json is older than a feed already accepted."));
  }
  m_accepted.record(platform, channel, AcceptedRelease{highest->version, highest->buildNumber});
}

QCoro::Task<std::shared_ptr<UpdateCheckResult>> UpdateClient::check(const QString &folder,
                                                                    std::int64_t generation) {
  const QString feedFile = QDir(folder).filePath(QStringLiteral("app-archive.json"));
  const JsonValue feedDocument = co_await fetchDocument(m_appArchiveUrl, feedFile);
  ReleaseIndex index = ReleaseIndex::fromJson(feedDocument);
  if (!m_feedVerifier.verify(index))
    throw FormatError(QStringLiteral("app-archive.json signature verification failed."));
  refuseReplayedFeed(index);

  const std::optional<ReleaseIndexItem> item =
      selectReleaseIndexItem(m_currentVersion, index, m_options.profile.platform);
  if (!item)
    co_return std::shared_ptr<UpdateCheckResult>();

  const QString descriptorFile = QDir(folder).filePath(QStringLiteral("release.json"));
  const QString releaseUri = item->release.toString();
  const JsonValue descriptorDocument = co_await fetchDocument(releaseUri, descriptorFile);
  ReleaseDescriptor descriptor = ReleaseDescriptor::fromJson(descriptorDocument);
  m_artifactVerifier.verifyDescriptor(descriptor);

  // A validly signed descriptor of another platform or channel is not this item's.
  if (descriptor.platform != item->platform || descriptor.channel != item->channel)
    throw FormatError(QStringLiteral("release.json does not match app-archive.json."));
  if (descriptor.packageId != m_expectedPackageId)
    throw FormatError(QStringLiteral("release.json packageId does not match expected package "
                                     "identity: expected %1, got %2.")
                          .arg(m_expectedPackageId, descriptor.packageId));
  if (descriptor.version != item->version)
    throw FormatError(QStringLiteral("release.json version does not match app-archive.json: "
                                     "expected %1, got %2.")
                          .arg(item->version, descriptor.version));
  if (descriptor.buildNumber != item->buildNumber)
    throw FormatError(QStringLiteral("release.json buildNumber does not match app-archive.json: "
                                     "expected %1, got %2.")
                          .arg(buildText(item->buildNumber), buildText(descriptor.buildNumber)));

  const QString minimum = descriptor.minimumUpdaterVersion.trimmed();
  if (!minimum.isEmpty() &&
      compareDesktopVersions(m_packageVersion, DesktopVersionInfo::fromParts(std::nullopt, minimum)) < 0)
    co_return std::shared_ptr<UpdateCheckResult>();

  auto result = std::make_shared<UpdateCheckResult>();
  result->clientIdentity = this;
  result->checkGeneration = generation;
  result->index = std::move(index);
  result->item = *item;
  result->descriptor = std::move(descriptor);
  co_return result;
}

} // namespace tessary
