// What the request-ingest page reads from its text, and the texts of the pending request.
#pragma once

#include "LoginRequest.h"

#include <QString>

#include <optional>

namespace tallowmark {

// What the page asks for; it changes the page's texts only.
enum class RequestPurpose { any, signIn, sign };

QString requestPurposeTitle(RequestPurpose p);
// The word in the heading "Paste the … request".
QString requestPurposeWord(RequestPurpose p);

struct IngestReading {
  std::optional<LoginRequest> request;
  std::optional<QString> error;
};

// The latest text alone decides: blank gives neither, a request gives it, anything else the
// "isn't a Tallowmark request" error.
IngestReading readRequestText(const QString &text);

inline constexpr const char *kNotARequest =
    "That isn't a Tallowmark request. On the website, use the \"Copy request\" link under the QR code and "
    "paste the result here.";
inline constexpr const char *kClipboardEmpty = "The clipboard is empty.";

// "Signature request from <rp>" or "Sign-in request from <rp>".
QString requestTitle(const LoginRequest &r);
// "<title or Document> · sends to <host>" or "Sends to <host>".
QString requestSummary(const LoginRequest &r);

} // namespace tallowmark
