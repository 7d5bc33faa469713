// One update attempt: the signed feed, the release to offer, its signed descriptor.
#pragma once

#include "AcceptedReleaseStore.h"
#include "ArtifactVerifier.h"
#include "DesktopVersion.h"
#include "PlatformProfile.h"
#include "ProcessRunner.h"
#include "ReleaseDescriptor.h"
#include "ReleaseIndex.h"
#include "UpdateTransport.h"

#include <qcoro/qcorotask.h>

#include <QString>

#include <chrono>
#include <memory>
#include <optional>

namespace tessary {

inline constexpr std::int64_t kMaxMetadataBytes = 4194304;

struct UpdateCheckResult {
  const void *clientIdentity = nullptr;
  std::int64_t checkGeneration = 0;
  bool claimed = false;
  ReleaseIndex index;
  ReleaseIndexItem item;
  ReleaseDescriptor descriptor;
};

struct UpdateClientOptions {
  PlatformProfile profile = PlatformProfile::linuxProfile();
  // Each metadata document, retries included, must arrive by then.
  std::chrono::milliseconds metadataDeadline{120000};
  // Where "tessary_index_*", "tessary_download_*" and "tessary_stage_*" folders are made; the system
  // temporary folder when empty.
  QString temporaryDirectory;
  // The running installation; the resolved executable's parent's parent when empty.
  QString installDirectory;
  // Runs the macOS tools; the default runner when null.
  ProcessRunner *processRunner = nullptr;
};

class UpdateClient {
public:
  // Throws ArgumentError for a blank package id and the key table's format errors.
  UpdateClient(QString appArchiveUrl, DesktopVersionInfo currentVersion, QString expectedPackageId,
               const ReleasePublicKeyTable &keys, UpdateTransport &transport,
               AcceptedReleaseStore &acceptedReleases, UpdateClientOptions options = {});

  // None when there is no update for this installation; failures are thrown.
  QCoro::Task<std::shared_ptr<UpdateCheckResult>> checkForUpdate();

  std::int64_t checkGeneration() const { return m_checkGeneration; }
  const QString &expectedPackageId() const { return m_expectedPackageId; }
  const DesktopVersionInfo &packageVersion() const { return m_packageVersion; }
  const ArtifactVerifier &artifactVerifier() const { return m_artifactVerifier; }
  const PlatformProfile &profile() const { return m_options.profile; }
  const UpdateClientOptions &options() const { return m_options; }
  UpdateTransport &transport() const { return m_transport; }

  // Ends the metadata downloads under way and to come with DownloadCancelledError.
  void setCancellation(std::shared_ptr<DownloadCancellation> cancellation) {
    m_cancellation = std::move(cancellation);
  }

private:
  QCoro::Task<std::shared_ptr<UpdateCheckResult>> check(const QString &folder, std::int64_t generation);
  QCoro::Task<JsonValue> fetchDocument(const QString &uri, const QString &file);
  void refuseReplayedFeed(const ReleaseIndex &index);

  QString m_appArchiveUrl;
  DesktopVersionInfo m_currentVersion;
  DesktopVersionInfo m_packageVersion;
  QString m_expectedPackageId;
  Ed25519ReleaseIndexSignatureVerifier m_feedVerifier;
  ArtifactVerifier m_artifactVerifier;
  UpdateTransport &m_transport;
  AcceptedReleaseStore &m_accepted;
  UpdateClientOptions m_options;
  std::int64_t m_checkGeneration = 0;
  std::shared_ptr<DownloadCancellation> m_cancellation;
};

} // namespace tessary
