// What the document-signing page writes and says, without any widget.
#pragma once

#include "LoginRequest.h"
#include "activity/ActivityStore.h"

#include <QString>

#include <qcoro/qcorotask.h>

#include <optional>

namespace tallowmark {

// Up to two upper-case characters: of the first two parts of the name (split at full stops,
// blanks, underscores and hyphens; only the part before an at sign), else the first two of the
// one part; "TM" for nothing.
QString initialsFrom(const QString &name);

// The initials the image shows: the typed ones trimmed, else those of the display name.
QString initialsForImage(const QString &typed, const QString &displayName);

// The history entry of a signing request that succeeded; source is "Request" or "Pasted".
SignEvent signEventFor(const LoginRequest &request, const QString &source);
// The sign-in entry: rp, now, status, source + " · challenge " + the short nonce.
AuthEvent authEventFor(const LoginRequest &request, AuthStatus status, const QString &source);
QCoro::Task<void> logAuthEvent(LoginRequest request, AuthStatus status, QString source);

// The status banner's texts while no result is shown.
struct SigningStatusText {
  std::optional<QString> title;
  QString message;
};
SigningStatusText signingStatusText(const std::optional<LoginRequest> &request);

QString signingConfirmReason(const LoginRequest &request);
QString signingSuccessTitle(const LoginRequest &request);
QString signingSuccessMessage(const LoginRequest &request);
QString signingErrorTitle(const LoginRequest &request);

} // namespace tallowmark
