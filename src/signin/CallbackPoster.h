#pragma once

#include <QByteArray>
#include <QString>
#include <QUrl>

#include <qcoro/qcorotask.h>

#include <chrono>
#include <optional>
#include <stdexcept>

// The one exchange in which the application answers a website: the JSON POST of a signed
// challenge to the request's callback address, and the rules that decide whether the website
// took it.
namespace tallowmark::callback {

// Whole exchange, from connecting to the last byte of the answer; not an inactivity timer.
inline constexpr std::chrono::milliseconds kDeadline{30000};
// Longest part of an answer body quoted in a message shown to the user.
inline constexpr qsizetype kMaxQuotedBody = 2000;

// A failure whose text is what the user sees.
class CallbackError : public std::runtime_error {
public:
  explicit CallbackError(const QString &text) : std::runtime_error(text.toStdString()) {}
};

struct Answer {
  int status = 0;
  QByteArray contentType;
  QByteArray body;
};

// "sessionId", "vlad", "signature", "nonce" and, only when given, "initialsPng", in this order.
QByteArray body(const QString &sessionId, const QString &vlad, const QString &signature, const QString &nonce,
                const std::optional<QString> &initialsPng = std::nullopt);

// Why an address pasted from a website must not receive a signature, or none when it may:
// https only (plain http only to a loopback host, for local development), no user info.
std::optional<QString> addressProblem(const QUrl &address);

// POSTs body as "application/json" to address, without redirects, through the client kept for
// callbacks. Returns the answer of any status; throws CallbackError with host + " did not respond
// in time. …" when the deadline passes, host + " answered with more than 64 KB." for a larger
// answer (the exchange's cap), and the exchange's own text for every other failure.
QCoro::Task<Answer> post(QUrl address, QByteArray body, QString host);

// The answer body as text in the character set its content type names: UTF-8 for JSON without
// one, Latin-1 for anything else without a known one.
QString answerText(const Answer &answer);

// Completes for exactly status 200 with a JSON object whose "ok" is the boolean true; otherwise
// throws CallbackError with the text the user sees. label is "Sign-in" or "Signature".
void checkAnswer(const Answer &answer, const QString &label, const QString &host);

// Tests shorten the deadline through this; production code never calls it.
void setDeadlineForTesting(std::optional<std::chrono::milliseconds> deadline);

} // namespace tallowmark::callback
