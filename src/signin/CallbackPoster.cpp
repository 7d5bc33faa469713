#include "CallbackPoster.h"

#include "LoginRequest.h"

#include "base/TextHelpers.h"

#include <QHostAddress>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QStringDecoder>
#include <QTimer>

#include <qcoro/qcorosignal.h>

#include <nlohmann/json.hpp>

namespace tallowmark::callback {

namespace {

std::optional<QSslConfiguration> &tlsOverride() {
  static std::optional<QSslConfiguration> value;
  return value;
}

std::optional<std::chrono::milliseconds> &deadlineOverride() {
  static std::optional<std::chrono::milliseconds> value;
  return value;
}

bool isLoopbackHost(const QString &host) {
  if (host.compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0)
    return true;
  const QHostAddress address(host);
  return !address.isNull() && address.isLoopback();
}

// An error of the HTTP exchange itself (status 4xx or 5xx) still carries a whole answer; an
// error of the connection or of the protocol does not.
bool isStatusError(QNetworkReply::NetworkError error) {
  return error == QNetworkReply::NoError ||
         (error >= QNetworkReply::ContentAccessDenied && error <= QNetworkReply::UnknownContentError) ||
         error == QNetworkReply::ProtocolInvalidOperationError ||
         (error >= QNetworkReply::InternalServerError && error <= QNetworkReply::UnknownServerError);
}

QString quotedBody(const Answer &answer) {
  QString text = plainText(answerText(answer));
  if (text.size() > kMaxQuotedBody || answer.truncated) {
    text.truncate(kMaxQuotedBody);
    text += QChar(0x2026);
  }
  return text;
}

// The text form of a JSON value as a message shows it: a string without quotes, null as "null".
QString textForm(const QJsonValue &value) {
  switch (value.type()) {
  case QJsonValue::Null:
  case QJsonValue::Undefined:
    return QStringLiteral("null");
  case QJsonValue::Bool:
    return value.toBool() ? QStringLiteral("true") : QStringLiteral("false");
  case QJsonValue::Double:
    return value.toVariant().toString();
  case QJsonValue::String:
    return plainText(value.toString());
  case QJsonValue::Array:
    return plainText(QString::fromUtf8(QJsonDocument(value.toArray()).toJson(QJsonDocument::Compact)));
  case QJsonValue::Object:
    return plainText(QString::fromUtf8(QJsonDocument(value.toObject()).toJson(QJsonDocument::Compact)));
  }
  return {};
}

} // namespace

QByteArray body(const QString &sessionId, const QString &vlad, const QString &signature, const QString &nonce,
                const std::optional<QString> &initialsPng) {
  nlohmann::ordered_json object = nlohmann::ordered_json::object();
  object["sessionId"] = sessionId.toStdString();
  object["vlad"] = vlad.toStdString();
  object["signature"] = signature.toStdString();
  object["nonce"] = nonce.toStdString();
  if (initialsPng)
    object["initialsPng"] = initialsPng->toStdString();
  return QByteArray::fromStdString(object.dump());
}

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
  // A client of its own for this one exchange: no cookies, cache or connections shared.
  auto *client = new QNetworkAccessManager();
  client->setRedirectPolicy(QNetworkRequest::ManualRedirectPolicy);
  QNetworkRequest request(address);
  request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/json"));
  request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
  if (tlsOverride())
    request.setSslConfiguration(*tlsOverride());

  auto *deadline = new QTimer(client);
  deadline->setSingleShot(true);
  deadline->setTimerType(Qt::PreciseTimer);
  deadline->setInterval(deadlineOverride().value_or(kDeadline));

  Answer answer;
  bool timedOut = false;
  deadline->start();
  QNetworkReply *reply = client->post(request, body);
  // The network thread stops reading once this much waits unread, so a website that streams
  // without end cannot fill memory while this thread is slow to take it.
  reply->setReadBufferSize(kMaxAnswerBytes);

  const auto readSome = [&] {
    while (reply->bytesAvailable() > 0) {
      const qint64 room = kMaxAnswerBytes - answer.body.size();
      if (room <= 0) {
        answer.truncated = true;
        reply->abort();
        return;
      }
      answer.body += reply->read(std::min(room, reply->bytesAvailable()));
    }
  };
  const QMetaObject::Connection onData = QObject::connect(reply, &QIODevice::readyRead, readSome);
  const QMetaObject::Connection onProgress =
      QObject::connect(reply, &QNetworkReply::downloadProgress, [&](qint64 received, qint64) {
        if (received > kMaxAnswerBytes && !reply->isFinished()) {
          answer.truncated = true;
          reply->abort();
        }
      });
  const QMetaObject::Connection onDeadline = QObject::connect(deadline, &QTimer::timeout, [&] {
    // The answer may have completed just before, its resumption still queued.
    if (reply->isFinished())
      return;
    timedOut = true;
    reply->abort();
  });

  if (!reply->isFinished())
    co_await qCoro(reply, &QNetworkReply::finished);

  deadline->stop();
  QObject::disconnect(onDeadline);
  if (!timedOut && !answer.truncated)
    readSome();
  QObject::disconnect(onData);
  QObject::disconnect(onProgress);

  const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
  const QNetworkReply::NetworkError error = reply->error();
  const QString errorText = reply->errorString();
  answer.status = status.isValid() ? status.toInt() : 0;
  answer.contentType = reply->header(QNetworkRequest::ContentTypeHeader).toByteArray();
  // Deleted later: this may run inside one of the reply's own signals.
  client->deleteLater();

  if (timedOut)
    throw CallbackError(host + QStringLiteral(" did not respond in time. Check your connection and "
                                              "try again."));
  if (answer.truncated && answer.status > 0)
    co_return answer;
  if (answer.status <= 0 || !isStatusError(error))
    throw CallbackError(errorText);
  co_return answer;
}

QString answerText(const Answer &answer) {
  const QList<QByteArray> parts = answer.contentType.split(';');
  const QByteArray mediaType = parts.value(0).trimmed().toLower();
  bool namesCharset = false;
  for (qsizetype i = 1; i < parts.size(); ++i) {
    const QByteArray parameter = parts[i].trimmed();
    const qsizetype eq = parameter.indexOf('=');
    if (eq < 0 || parameter.left(eq).trimmed().toLower() != "charset")
      continue;
    namesCharset = true;
    QByteArray name = parameter.mid(eq + 1).trimmed();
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
  if (answer.status != 200)
    throw CallbackError(label + QStringLiteral(" was not accepted by ") + host + QStringLiteral(" (HTTP ") +
                        QString::number(answer.status) + QStringLiteral("). ") + quotedBody(answer));
  if (answer.truncated)
    throw CallbackError(QStringLiteral("The answer of ") + host + QStringLiteral(" is larger than 64 KiB."));
  QJsonParseError parseError;
  const QJsonDocument document = QJsonDocument::fromJson(answerText(answer).toUtf8(), &parseError);
  if (parseError.error != QJsonParseError::NoError)
    throw CallbackError(QStringLiteral("The answer of ") + host + QStringLiteral(" is not valid JSON: ") +
                        parseError.errorString() + QStringLiteral(" at offset ") +
                        QString::number(parseError.offset) + QLatin1Char('.'));
  if (!document.isObject())
    throw CallbackError(QStringLiteral("The answer of ") + host + QStringLiteral(" is not a JSON object."));
  const QJsonObject object = document.object();
  const QJsonValue ok = object.value(QLatin1String("ok"));
  if (ok.isBool() && ok.toBool())
    return;
  throw CallbackError(label + QStringLiteral(" was rejected by ") + host + QStringLiteral(": ") +
                      textForm(object.value(QLatin1String("error"))));
}

void setTlsConfigurationForTesting(std::optional<QSslConfiguration> configuration) {
  tlsOverride() = std::move(configuration);
}

void setDeadlineForTesting(std::optional<std::chrono::milliseconds> deadline) {
  deadlineOverride() = deadline;
}

} // namespace tallowmark::callback
