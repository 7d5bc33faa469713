// Downloading, verifying and staging a checked release, and the one claim that hands a verified
// stage to the installer.
#pragma once

#include "StageProvenance.h"
#include "UpdateClient.h"

#include <qcoro/qcorotask.h>

#include <memory>

namespace tessary {

struct UpdateStageResult {
  bool dispatchClaimed = false;
  const void *clientIdentity = nullptr;
  std::int64_t checkGeneration = 0;
  ReleaseDescriptor descriptor;
  QString stagedPath;
  QString stageProvenanceSha256;
  StagedUpdateProvenance provenance;
};

struct RetainedVerifiedStage {
  QString realStagedPath;
  QString stageRoot;
  StagedUpdateProvenanceState provenanceState;
  const void *clientIdentity = nullptr;
  std::int64_t checkGeneration = 0;
};

// `result` is claimed whatever happens; a failure leaves no stage folder. A cancelled download
// fails with DownloadCancelledError.
QCoro::Task<std::shared_ptr<UpdateStageResult>>
downloadVerifyAndStage(UpdateClient &client, std::shared_ptr<UpdateCheckResult> result,
                       ProgressCallback onProgress, std::shared_ptr<DownloadCancellation> cancellation = {});

// A stage sealed for this check's release by an earlier run, checked again and registered as a
// verified stage of this check (whose result it then uses up); none when there is none.
QCoro::Task<std::shared_ptr<UpdateStageResult>>
findKeptVerifiedStage(UpdateClient &client, std::shared_ptr<UpdateCheckResult> result);

// The private folder under the staging parent where one artifact's download waits between
// checks; made when missing. Throws FileSystemError for one that is not plainly this user's.
QString artifactDownloadFolder(const QString &stagingParent, const QString &artifactSha256);

// Succeeds once per stage result, and only while the stage still matches its provenance.
QCoro::Task<RetainedVerifiedStage>
claimRetainedVerifiedStageForDispatch(QString expectedPackageId, std::int64_t checkGeneration,
                                      const void *clientIdentity, std::shared_ptr<UpdateStageResult> stage);

// "Staged macOS app must be …" unless the path itself (not followed) is a directory.
void rejectTopLevelMacOSAppSymlink(const QString &path);

} // namespace tessary
