/*
 * Words a signing or sign-in request for the user: initials for the signature image, history
 * entries, the banner before approval and the titles and messages around it. The functions compute
 * from their arguments, plus the clock for the entries; logAuthEvent alone writes, awaiting the
 * shared ActivityStore. The website's name, document title and field id pass through plainText
 * before they join a sentence, and isSign chooses between the signing and sign-in wordings.
 */
#include "DocumentSigning.h"

#include "base/TextHelpers.h"
#include "platform/Clock.h"

#include <QRegularExpression>

namespace tallowmark {

QString initialsFrom(const QString &name) {
  QString text = name.trimmed();
  if (text.isEmpty())
    return QStringLiteral("TM");
  const qsizetype at = text.indexOf(QLatin1Char('@'));
  if (at >= 0)
    text = text.left(at);
  static const QRegularExpression separators(QStringLiteral("[.\\s_-]+"));
  const QStringList parts = text.split(separators, Qt::SkipEmptyParts);
  // Reached by names such as "@example.org" or "._-", which are not blank but leave no part to
  // take a letter from.
  if (parts.isEmpty())
    return QStringLiteral("TM");
  // Parts after the second are ignored, so "Ann Mary Lee" gives "AM".
  if (parts.size() >= 2)
    return (parts[0].left(1) + parts[1].left(1)).toUpper();
  // left(2) takes what is there: "ann" gives "AN", a lone "a" gives "A".
  return parts[0].left(2).toUpper();
}

QString initialsForImage(const QString &typed, const QString &displayName) {
  const QString trimmed = typed.trimmed();
  // Typed initials keep their case and length; only derived ones are shortened and upper-cased.
  return trimmed.isEmpty() ? initialsFrom(displayName) : trimmed;
}

SignEvent signEventFor(const LoginRequest &request, const QString &source) {
  SignEvent event;
  event.title = request.docTitle() ? plainText(*request.docTitle()) : QStringLiteral("Document field");
  event.time = Clock::instance().stamp();
  event.kind = SignKind::document;
  // With a field the subtitle reads like "Pasted · example.org · field 7"; without one it ends
  // after the website's name.
  QString subtitle = source + QStringLiteral(" · ") + plainText(request.rp());
  if (request.fieldId())
    subtitle += QStringLiteral(" · field ") + plainText(*request.fieldId());
  event.subtitle = subtitle;
  return event;
}

AuthEvent authEventFor(const LoginRequest &request, AuthStatus status, const QString &source) {
  AuthEvent event;
  event.relyingParty = plainText(request.rp());
  event.time = Clock::instance().stamp();
  event.status = status;
  event.detail = source + QStringLiteral(" · challenge ") + shortChallenge(request.nonce());
  return event;
}

// The parameters are taken by value because a coroutine can outlive its caller's arguments once it
// suspends. The entry is stamped before the store is awaited, so its time is not delayed by the
// write.
QCoro::Task<void> logAuthEvent(LoginRequest request, AuthStatus status, QString source) {
  const AuthEvent event = authEventFor(request, status, source);
  co_await ActivityStore::instance().addAuth(event);
}

SigningStatusText signingStatusText(const std::optional<LoginRequest> &request) {
  if (!request)
    return {std::nullopt,
            QStringLiteral("No pending signing requests. On the website, click \"Copy request\" "
                           "under the signing QR code, then paste it here.")};
  const QString rp = plainText(request->rp());
  // The host comes from the callback address, not from the name the website gave itself, so the
  // user sees where the answer really goes.
  const QString sendsTo =
      QStringLiteral("Approving sends your signature to ") + request->callbackHost() + QStringLiteral(".\n");
  // isSign is also true when only a document or field id is present, so a title cannot be assumed
  // here.
  if (request->isSign()) {
    QString message = QStringLiteral("Document: ") +
                      (request->docTitle() ? plainText(*request->docTitle()) : QStringLiteral("(untitled)")) +
                      QLatin1Char('\n');
    if (request->fieldId())
      message += QStringLiteral("Field: ") + plainText(*request->fieldId()) + QLatin1Char('\n');
    message += sendsTo + QStringLiteral("Document hash ") + shortChallenge(request->nonce());
    return {QStringLiteral("Signature request from ") + rp, message};
  }
  return {QStringLiteral("Sign-in request from ") + rp,
          sendsTo + QStringLiteral("Challenge ") + shortChallenge(request->nonce())};
}

QString signingConfirmReason(const LoginRequest &request) {
  return (request.isSign() ? QStringLiteral("Confirm signature for ")
                           : QStringLiteral("Confirm sign-in to ")) +
         plainText(request.rp());
}

QString signingSuccessTitle(const LoginRequest &request) {
  return request.isSign() ? QStringLiteral("Signed") : QStringLiteral("Signed in");
}

QString signingSuccessMessage(const LoginRequest &request) {
  if (request.isSign())
    return (request.docTitle() ? plainText(*request.docTitle()) : QStringLiteral("The document")) +
           QStringLiteral(" was signed and sent to ") + request.callbackHost() + QLatin1Char('.');
  return QStringLiteral("You are signed in to ") + plainText(request.rp()) + QLatin1Char('.');
}

QString signingErrorTitle(const LoginRequest &request) {
  return request.isSign() ? QStringLiteral("Signing failed") : QStringLiteral("Sign-in failed");
}

} // namespace tallowmark
