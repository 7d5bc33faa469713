// The provenance marker that seals a stage: its nonce, package, digests and an inventory of
// everything in it. Anything swapped, added or edited since sealing fails verification.
#pragma once

#include "Json.h"

#include <qcoro/qcorotask.h>

#include <QByteArray>
#include <QList>
#include <QString>

#include <cstdint>
#include <optional>

namespace tessary {

inline const QString kStagePrefix = QStringLiteral("tessary_stage_");
// A check's private folder, and an artifact's download waiting to be resumed.
inline const QString kIndexPrefix = QStringLiteral("tessary_index_");
inline const QString kDownloadPrefix = QStringLiteral("tessary_download_");
inline const QString kProvenanceMarker = QStringLiteral(".tessary_stage_provenance.json");

bool isStageNonce(const QString &nonce);
bool isSha256Digest(const QString &digest);
// FormatError "Stage root is not bound to its marker nonce." unless the last component of
// `root` is the prefix and this nonce.
void requireStageBoundToNonce(const QString &root, const QString &nonce);
// FormatError "Invalid <label>: <path>" for an absolute, climbing or otherwise unsafe path.
void requireRelativePath(const QString &path, const QString &label);

struct StagedUpdateProvenanceEntry {
  QString path;
  QString kind; // "file", "directory" or "symlink"
  std::int64_t length = 0;
  std::optional<QString> sha256;
  std::optional<QString> target;

  JsonValue toJson() const;
  bool operator==(const StagedUpdateProvenanceEntry &) const = default;
};

struct StagedUpdateProvenance {
  QString nonce;
  QString packageId;
  QString descriptorSha256;
  QString artifactSha256;
  QList<StagedUpdateProvenanceEntry> entries;

  // Throws FormatError with the first broken rule.
  static StagedUpdateProvenance fromJson(const JsonValue &value);
  QByteArray canonicalJson() const;
};

struct StagedUpdateProvenanceState {
  StagedUpdateProvenance provenance;
  QString sha256; // of the marker file's exact bytes
};

// Everything below the stage root except the marker in the root, sorted by UTF-8 bytes.
QList<StagedUpdateProvenanceEntry> inventoryStage(const QString &root);

// Blocking forms; the awaitable ones below run them on a worker.
StagedUpdateProvenanceState writeStagedUpdateProvenanceNow(const QString &artifactSha256,
                                                           const QString &descriptorSha256,
                                                           const QString &nonce, const QString &packageId,
                                                           const QString &root);
StagedUpdateProvenanceState readStagedUpdateProvenanceNow(const QString &root);
StagedUpdateProvenance verifyStagedUpdateProvenanceNow(const QString &root, const QString &expectedSha256,
                                                       bool allowMissingEntries = false);

QCoro::Task<StagedUpdateProvenanceState> writeStagedUpdateProvenance(QString artifactSha256,
                                                                     QString descriptorSha256, QString nonce,
                                                                     QString packageId, QString root);
QCoro::Task<StagedUpdateProvenanceState> readStagedUpdateProvenance(QString root);
QCoro::Task<StagedUpdateProvenance> verifyStagedUpdateProvenance(QString root, QString expectedSha256,
                                                                 bool allowMissingEntries = false);

} // namespace tessary
