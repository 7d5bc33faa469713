/*
 * Reads pasted text into a request or an error, and words the request for display. The parsing
 * itself is left to LoginRequest::tryParse, and the result depends on the given text alone.
 */
#include "RequestIngest.h"

#include "base/TextHelpers.h"

namespace tallowmark {

QString requestPurposeTitle(RequestPurpose p) {
  switch (p) {
  case RequestPurpose::any:
    // Leaves the switch for the general wording below, which also covers a value outside the
    // enumerators.
    break;
  case RequestPurpose::signIn:
    return QStringLiteral("Sign in to a website");
  case RequestPurpose::sign:
    return QStringLiteral("Sign a document");
  }
  return QStringLiteral("Signing or sign-in request");
}

QString requestPurposeWord(RequestPurpose p) {
  switch (p) {
  case RequestPurpose::any:
    break;
  case RequestPurpose::signIn:
    return QStringLiteral("sign-in");
  case RequestPurpose::sign:
    return QStringLiteral("signing");
  }
  return QStringLiteral("signing or sign-in");
}

IngestReading readRequestText(const QString &text) {
  IngestReading out;
  const QString trimmed = text.trimmed();
  // Blank text returns with both members empty, so an untouched field shows no error.
  if (trimmed.isEmpty())
    return out;
  out.request = LoginRequest::tryParse(trimmed);
  if (!out.request)
    out.error = QString::fromUtf8(kNotARequest);
  return out;
}

QString requestTitle(const LoginRequest &r) {
  return (r.isSign() ? QStringLiteral("Signature request from ") : QStringLiteral("Sign-in request from ")) +
         plainText(r.rp());
}

QString requestSummary(const LoginRequest &r) {
  if (r.isSign()) {
    // A missing title and an empty one both read as "Document".
    const QString title =
        r.docTitle() && !r.docTitle()->isEmpty() ? plainText(*r.docTitle()) : QStringLiteral("Document");
    return title + QStringLiteral(" · sends to ") + r.callbackHost();
  }
  return QStringLiteral("Sends to ") + r.callbackHost();
}

} // namespace tallowmark
