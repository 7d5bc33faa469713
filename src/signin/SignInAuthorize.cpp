/*
 * Answers a website's request: the nonce is signed with the identity's primary key and posted with
 * the session id and vlad to the callback address. The log and the address are checked before the
 * key is loaded, so a request that fails there neither asks for the key nor produces a signature.
 * Failures leave as exceptions.
 */
#include "SignInAuthorize.h"

#include "CallbackPoster.h"

#include "ambrel/bindings/Operations.h"
#include "ambrel/keys/KeyVault.h"
#include "ambrel/keys/KeyringStatus.h"
#include "ambrel/keys/SecureKeyStore.h"

#include <QUrl>

namespace tallowmark {

QString authorizeLabel(const LoginRequest &request) {
  return request.isSign() ? QStringLiteral("Signature") : QStringLiteral("Sign-in");
}

QCoro::Task<void> authorize(QString identityDir, LoginRequest request,
                            std::optional<QString> signatureImage) {
  const std::optional<ambrel::PlogInfo> plog = co_await ambrel::identity::plogInfo(identityDir);
  if (!plog)
    throw callback::CallbackError(QStringLiteral(
        "There is no Tallowmark identity on this device yet. Create one first (menu → Add identity)."));
  // Checked before anything is signed: the address comes from pasted text.
  const QUrl address(request.cb(), QUrl::TolerantMode);
  if (const auto problem = callback::addressProblem(address))
    throw callback::CallbackError(*problem);
  // Only a cancelled key unlock is reworded; other errors from the key vault pass through
  // unchanged.
  QByteArray primary;
  try {
    primary = co_await ambrel::KeyVault::primary(identityDir);
  } catch (const ambrel::SecureKeyAuthCancelled &) {
    // Its own text names only the kind: the user reads what to do.
    throw callback::CallbackError(ambrel::KeyringStatus::text(ambrel::KeyringState::locked));
  }
  const ambrel::SignChallengeResult signed_ =
      co_await ambrel::identity::signChallenge(identityDir, request.nonce(), primary);

  const QString host = request.callbackHost();
  const QByteArray body =
      callback::body(request.sid(), signed_.vlad, signed_.signature, request.nonce(), signatureImage);
  const callback::Answer answer = co_await callback::post(address, body, host);
  // A completed post is not yet a success. The result of this check is not returned, so a refusal
  // by the website can reach the caller only as an exception.
  callback::checkAnswer(answer, authorizeLabel(request), host);
}

} // namespace tallowmark
