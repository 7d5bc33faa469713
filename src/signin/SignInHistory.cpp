#include "SignInHistory.h"

#include "base/TextHelpers.h"
#include "platform/Clock.h"

namespace tallowmark {

AuthStatus authStatusFor(AuthOutcome outcome) {
  switch (outcome) {
  case AuthOutcome::approved:
    return AuthStatus::approved;
  case AuthOutcome::denied:
    return AuthStatus::denied;
  case AuthOutcome::failed:
    return AuthStatus::failed;
  }
  return AuthStatus::failed;
}

AuthEvent signInEvent(const LoginRequest &request, AuthOutcome outcome,
                      const std::optional<QString> &source) {
  AuthEvent event;
  // The history shows the name as the website chose it; control and direction marks go, as
  // everywhere else the name is shown.
  event.relyingParty = plainText(request.rp());
  event.time = Clock::instance().stamp();
  event.status = authStatusFor(outcome);
  event.detail = source.value_or(QStringLiteral("Web")) + QStringLiteral(" · challenge ") +
                 shortChallenge(request.nonce());
  return event;
}

QCoro::Task<void> recordSignIn(LoginRequest request, AuthOutcome outcome, std::optional<QString> source) {
  co_await ActivityStore::instance().addAuth(signInEvent(request, outcome, source));
}

} // namespace tallowmark
