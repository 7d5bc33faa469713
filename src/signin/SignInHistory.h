// The sign-in history entry written after the authorize sheet closes.
#pragma once

#include "AuthorizeSheetModel.h"
#include "LoginRequest.h"
#include "activity/ActivityStore.h"

#include <QString>

#include <qcoro/qcorotask.h>

#include <optional>

namespace tallowmark {

AuthStatus authStatusFor(AuthOutcome outcome);

// An entry without id: the relying party, now, the outcome's status, and the detail source
// ("Web" when none was given) + " · challenge " + the shortened nonce.
AuthEvent signInEvent(const LoginRequest &request, AuthOutcome outcome, const std::optional<QString> &source);

// Adds that entry to the history; completes after it was saved.
QCoro::Task<void> recordSignIn(LoginRequest request, AuthOutcome outcome, std::optional<QString> source);

} // namespace tallowmark
