/*
 * Checks a callback address, builds the JSON body, posts it and judges the reply. addressProblem()
 * returns its message, while post() and checkAnswer() throw CallbackError. post() looks at neither
 * the address nor the reply's status, so the first belongs before it and checkAnswer() after it. A
 * reply passes only with status 200 and a JSON object whose ok is true.
 */
#include "CallbackPoster.h"

#include "LoginRequest.h"

#include "base/TextHelpers.h"
#include "platform/http/HttpClient.h"

#include <QHostAddress>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>
#include <QStringDecoder>

#include <nlohmann/json.hpp>

namespace tallowmark::callback {

namespace {

// Kept for the process: callbacks to one website reuse its connection.
platform::http::HttpClient &client() {
  static platform::http::HttpClient value;
  return value;
}

// Holds the deadline that post() uses in place of kDeadline; empty means the default applies.
std::optional<std::chrono::milliseconds> &deadlineOverride() {
  static std::optional<std::chrono::milliseconds> value;
  return value;
}

// Apart from the name localhost, only a literal IP address can pass. No name is looked up: any
// other host name gives a null QHostAddress and is refused.
bool isLoopbackHost(const QString &host) {
  if (host.compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0)
    return true;
  const QHostAddress address(host);
  return !address.isNull() && address.isLoopback();
}

QString quotedBody(const Answer &answer) {
  QString text = plainText(answerText(answer));
  // Measured after plainText, so the limit applies to the text as shown. The ellipsis comes on top
  // of it, making a cut text one character longer than kMaxQuotedBody.
  if (text.size() > kMaxQuotedBody) {
    text.truncate(kMaxQuotedBody);
    text += QChar(0x2026);
  }
  return text;
}

// The text form of a JSON value as a message shows it: a string without quotes, null as "null".
QString textForm(const QJsonValue &value) {
  switch (value.type()) {
  case QJsonValue::Null:
  // Undefined is what a missing key yields, so an answer without an error member reads as null.
  case QJsonValue::Undefined:
    return QStringLiteral("null");
  case QJsonValue::Bool:
    return value.toBool() ? QStringLiteral("true") : QStringLiteral("false");
  case QJsonValue::Double:
    return value.toVariant().toString();
  case QJsonValue::String:
    return plainText(value.toString());
  case QJsonValue::Array:
    // QJsonDocument holds only an array or an object at its top, so these two kinds are written
    // out through it and the simple values are not.
    return plainText(QString::fromUtf8(QJsonDocument(value.toArray()).toJson(QJsonDocument::Compact)));
  case QJsonValue::Object:
    return plainText(QString::fromUtf8(QJsonDocument(value.toObject()).toJson(QJsonDocument::Compact)));
  }
  return {};
}

} // namespace

QByteArray body(const QString &sessionId, const QString &vlad, const QString &signature, const QString &nonce,
                const std::optional<QString> &initialsPng) {
  // The ordered form keeps the keys as inserted, sessionId first; the plain json type would sort
  // them by name.
  nlohmann::ordered_json object = nlohmann::ordered_json::object();
  object["sessionId"] = sessionId.toStdString();
  object["vlad"] = vlad.toStdString();
  object["signature"] = signature.toStdString();
  object["nonce"] = nonce.toStdString();
  // Without initials the key is left out altogether, not sent as null.
  if (initialsPng)
    object["initialsPng"] = initialsPng->toStdString();
  return QByteArray::fromStdString(object.dump());
}

// No value means the address may be used. User info is refused before the scheme is looked at, so
// https does not excuse it. Plain http passes only for a loopback host.
std::optional<QString> addressProblem(const QUrl &address) {
  if (!address.isValid())
    return QStringLiteral("The callback address is not a valid web address.");
  if (!address.userInfo().isEmpty())
    return QStringLiteral("The callback address must not contain a user name or password.");
  const QString scheme = address.scheme().toLower();
  if (scheme == QLatin1String("https") && !address.host().isEmpty())
    return std::nullopt;
  if (scheme == QLatin1String("http") && isLoopbackHost(address.host()))
    return std::nullopt;
  return QStringLiteral("The callback address must begin with https:// (plain http only to this "
                        "computer).");
}

QCoro::Task<Answer> post(QUrl address, QByteArray body, QString host) {
  platform::http::Request request;
  request.method = "POST";
  request.url = std::move(address);
  request.headers = {{"Content-Type", "application/json"}};
  request.body = std::move(body);
  request.total = deadlineOverride().value_or(kDeadline);
  try {
    const platform::http::Answer answer = co_await client().exchange(std::move(request));
    co_return Answer{answer.head.status, answer.head.header("content-type"), answer.body};
  } catch (const platform::http::HttpFailure &failure) {
    // Both kinds of waiting too long share one message that names the host; kinds not listed keep
    // the client's own text. Exceptions of other types pass through unchanged.
    switch (failure.kind()) {
    case platform::http::Failure::timedOut:
    case platform::http::Failure::stalled:
      throw CallbackError(host +
                          QStringLiteral(" did not respond in time. Check your connection and try again."));
    case platform::http::Failure::tooLarge:
      throw CallbackError(host + QStringLiteral(" answered with more than 64 KB."));
    default:
      throw CallbackError(failure.text());
    }
  }
}

// Decodes by the charset in the content type. For "application/json; charset=utf-8" the first part
// is the media type and the second names the decoder. Plain text without a charset falls to
// Latin-1, which has a character for each byte and so cannot fail.
QString answerText(const Answer &answer) {
  const QList<QByteArray> parts = answer.contentType.split(';');
  const QByteArray mediaType = parts.value(0).trimmed().toLower();
  bool namesCharset = false;
  for (qsizetype i = 1; i < parts.size(); ++i) {
    const QByteArray parameter = parts[i].trimmed();
    const qsizetype eq = parameter.indexOf('=');
    if (eq < 0 || parameter.left(eq).trimmed().toLower() != "charset")
      continue;
    // Set before the name is tried, so a charset that Qt does not know still rules out the UTF-8
    // default for JSON.
    namesCharset = true;
    QByteArray name = parameter.mid(eq + 1).trimmed();
    // The name may come in quotes. The size test keeps a lone quote mark from counting as both the
    // opening and the closing one.
    if (name.size() >= 2 && name.startsWith('"') && name.endsWith('"'))
      name = name.mid(1, name.size() - 2);
    QStringDecoder decoder(name.constData());
    if (decoder.isValid())
      return decoder(answer.body);
  }
  // UTF-8 only for JSON that names no character set; an unknown one reads as Latin-1.
  if (mediaType == "application/json" && !namesCharset)
    return QString::fromUtf8(answer.body);
  return QString::fromLatin1(answer.body);
}

void checkAnswer(const Answer &answer, const QString &label, const QString &host) {
  // Other success codes, such as 201 or 204, are refused too.
  if (answer.status != 200)
    throw CallbackError(label + QStringLiteral(" was not accepted by ") + host + QStringLiteral(" (HTTP ") +
                        QString::number(answer.status) + QStringLiteral("). ") + quotedBody(answer));
  QJsonParseError parseError;
  // The parser takes UTF-8 only, so the decoded text is encoded again. The offset in the error
  // message therefore counts bytes of that text, not of the body as received.
  const QJsonDocument document = QJsonDocument::fromJson(answerText(answer).toUtf8(), &parseError);
  if (parseError.error != QJsonParseError::NoError)
    throw CallbackError(QStringLiteral("The answer of ") + host + QStringLiteral(" is not valid JSON: ") +
                        parseError.errorString() + QStringLiteral(" at offset ") +
                        QString::number(parseError.offset) + QLatin1Char('.'));
  if (!document.isObject())
    throw CallbackError(QStringLiteral("The answer of ") + host + QStringLiteral(" is not a JSON object."));
  const QJsonObject object = document.object();
  const QJsonValue ok = object.value(QLatin1String("ok"));
  // The string "true" or the number 1 is not enough.
  if (ok.isBool() && ok.toBool())
    return;
  // With ok false and an error of "expired", the message ends in the host, a colon and expired.
  throw CallbackError(label + QStringLiteral(" was rejected by ") + host + QStringLiteral(": ") +
                      textForm(object.value(QLatin1String("error"))));
}

// The value stays in force for later posts until it is set again; passing no value brings back
// kDeadline.
void setDeadlineForTesting(std::optional<std::chrono::milliseconds> deadline) {
  deadlineOverride() = deadline;
}

} // namespace tallowmark::callback
