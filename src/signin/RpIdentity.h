// The identity the document-signing page signs with, made for one relying party.
#pragma once

#include <QString>

#include <qcoro/qcorotask.h>

#include <utility>

namespace tallowmark {

inline constexpr const char *kRpPurpose = "rp:opensign";
inline constexpr const char *kRpNickname = "OpenSign account";

struct RpIdentity {
  QString dir;
  QString id;
};

// The first identity with the relying-party purpose, made (not activated) when there is none.
// Its log and keys are generated when the log is missing, and also when the log exists but the
// primary key does not (an earlier attempt stopped half-way): such an identity could never sign,
// so it is removed and made again. A failure while generating removes the identity it made, so
// the next request starts clean. After generating, when a default peer is set, the identity is
// published; a failed publication is only logged.
QCoro::Task<RpIdentity> ensureRpIdentity();

// Whether the identity in dir has its log; throws what the core throws.
QCoro::Task<bool> hasRpLog(QString dir);

} // namespace tallowmark
