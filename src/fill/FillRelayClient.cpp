#include "fill/FillRelayClient.h"

#include "fill/RelayException.h"
#include "fill/UriParser.h"

#include <QFile>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QSslCertificate>
#include <QTimer>
#include <QtDebug>

#include <qcoro/qcorosignal.h>

#include <nlohmann/json.hpp>

namespace tallowmark::fill {

namespace {

using json = nlohmann::ordered_json;
using std::chrono::milliseconds;

// Names a PEM file of certificate authorities to trust besides the system's, for trying the
// application against the test relay. It only adds trust; verification stays on.
constexpr const char *kExtraCaVariable = "TALLOWMARK_TEST_RELAY_CA";

std::optional<QSslConfiguration> &tlsOverride() {
  static std::optional<QSslConfiguration> value;
  return value;
}
std::optional<milliseconds> &exchangeOverride() {
  static std::optional<milliseconds> value;
  return value;
}
std::optional<milliseconds> &longPollOverride() {
  static std::optional<milliseconds> value;
  return value;
}

std::optional<QSslConfiguration> tlsConfiguration() {
  if (tlsOverride())
    return tlsOverride();
  static const std::optional<QSslConfiguration> fromEnvironment = []() -> std::optional<QSslConfiguration> {
    const QString path = qEnvironmentVariable(kExtraCaVariable);
    if (path.isEmpty())
      return std::nullopt;
    const QList<QSslCertificate> extra = QSslCertificate::fromPath(path, QSsl::Pem);
    qInfo().noquote() << "fill: trusting" << extra.size() << "extra certificate authorities from" << path << "("
                      << kExtraCaVariable << ")";
    QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
    configuration.addCaCertificates(extra);
    return configuration;
  }();
  return fromEnvironment;
}

// Errors of the network layer (connection, TLS, cancellation), as opposed to an HTTP status.
bool isTransportError(QNetworkReply::NetworkError error) {
  return error != QNetworkReply::NoError && error < QNetworkReply::ContentAccessDenied &&
         !(error >= QNetworkReply::ProtocolUnknownError && error <= QNetworkReply::ProtocolFailure);
}

// Aborting finishes the reply at once, which would resume the awaiting coroutine inside the
// signal that is still running; from the event loop it resumes on a clean stack.
void abortLater(QNetworkReply *reply) {
  QMetaObject::invokeMethod(reply, &QNetworkReply::abort, Qt::QueuedConnection);
}

QByteArray compact(const json &body) {
  return QByteArray::fromStdString(body.dump());
}

} // namespace

FillRelayClient::FillRelayClient(QUrl baseUri, QNetworkAccessManager *httpClient, RelaySigner signer,
                                 std::function<qint64()> clock)
    : m_baseUri(std::move(baseUri)), m_http(httpClient), m_signer(std::move(signer)), m_clock(std::move(clock)) {}

QUrl FillRelayClient::parseRelayUri(const QString &relay) {
  const std::optional<ParsedUri> parsed = parseUri(relay);
  QUrl url(relay, QUrl::StrictMode);
  if (!parsed || parsed->host.isEmpty() || !url.isValid())
    throw FormatError(QStringLiteral("malformed relay address \"%1\"").arg(relay));
  return url;
}

QString FillRelayClient::prefix() const {
  QString path = m_baseUri.path(QUrl::FullyEncoded);
  while (path.endsWith(u'/'))
    path.chop(1);
  return path;
}

milliseconds FillRelayClient::inboxTimeout(int waitSeconds) {
  return waitSeconds > 0 ? longPollOverride().value_or(kLongPollTimeout)
                         : exchangeOverride().value_or(kExchangeTimeout);
}

void FillRelayClient::setTlsConfigurationForTesting(std::optional<QSslConfiguration> configuration) {
  tlsOverride() = std::move(configuration);
}

void FillRelayClient::setTimeoutsForTesting(std::optional<milliseconds> exchange, std::optional<milliseconds> longPoll) {
  exchangeOverride() = exchange;
  longPollOverride() = longPoll;
}

RelayException FillRelayClient::errorOf(const Response &response) {
  QString error = QStringLiteral("http-%1").arg(response.status);
  try {
    const json body = json::parse(response.body.toStdString());
    if (body.is_object() && body.contains("error") && body["error"].is_string())
      error = QString::fromStdString(body["error"].get<std::string>());
  } catch (const json::exception &) {
  }
  return RelayException(response.status, error);
}

QCoro::Task<FillRelayClient::Response> FillRelayClient::call(QString method, QString path, QByteArray body,
                                                              QString query, milliseconds timeout, qsizetype limit) {
  QUrl url = m_baseUri;
  url.setPath(prefix() + path, QUrl::StrictMode);
  url.setQuery(query.isEmpty() ? QString() : query);
  if (!url.isValid())
    throw FormatError(QStringLiteral("malformed relay address \"%1\"").arg(m_baseUri.toString()));
  const QString fullPath = url.path(QUrl::FullyEncoded);
  const qint64 time = m_clock();
  // Signed before anything is sent, over exactly the bytes that are sent.
  const RelayHeaders headers = co_await m_signer(method, fullPath, time, body);

  QNetworkRequest request(url);
  request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
  for (auto it = headers.begin(); it != headers.end(); ++it)
    request.setRawHeader(it.key(), it.value());
  if (!body.isEmpty())
    request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/json"));
  if (const std::optional<QSslConfiguration> tls = tlsConfiguration())
    request.setSslConfiguration(*tls);

  QNetworkReply *reply = method == QLatin1String("GET") ? m_http->get(request) : m_http->post(request, body);
  QTimer deadline;
  deadline.setSingleShot(true);
  deadline.setTimerType(Qt::PreciseTimer);
  bool timedOut = false, oversize = false, bodyPhase = false;
  Response response;
  const auto readSome = [&] {
    while (reply->bytesAvailable() > 0 && !oversize) {
      response.body += reply->read(std::min<qint64>(reply->bytesAvailable(), limit + 1 - response.body.size()));
      if (response.body.size() > limit) {
        oversize = true;
        abortLater(reply);
      }
    }
  };
  // The answer's head must arrive within the time-out, and then its whole body within it again.
  const auto enterBody = [&] {
    if (!bodyPhase) {
      bodyPhase = true;
      deadline.start(timeout);
    }
  };
  QObject::connect(&deadline, &QTimer::timeout, reply, [&] {
    if (!reply->isFinished()) {
      timedOut = true;
      abortLater(reply);
    }
  });
  QObject::connect(reply, &QNetworkReply::metaDataChanged, reply, enterBody);
  QObject::connect(reply, &QIODevice::readyRead, reply, [&] {
    enterBody();
    readSome();
  });
  deadline.start(timeout);
  if (!reply->isFinished())
    co_await qCoro(reply, &QNetworkReply::finished);
  deadline.stop();
  QObject::disconnect(reply, nullptr, nullptr, nullptr);
  if (!timedOut && !oversize)
    readSome();
  const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
  const QNetworkReply::NetworkError error = reply->error();
  const QString errorText = reply->errorString();
  reply->deleteLater();

  if (timedOut)
    throw RelayNetworkError(QStringLiteral("the relay %1 did not answer within %2 s")
                                .arg(m_baseUri.host())
                                .arg(double(timeout.count()) / 1000.0),
                            true);
  if (oversize)
    throw FormatError(QStringLiteral("the relay's answer is larger than %1 KiB").arg(limit / 1024));
  if (!status.isValid() || isTransportError(error))
    throw RelayNetworkError(errorText);
  response.status = status.toInt();
  co_return response;
}

QCoro::Task<QList<InboxItem>> FillRelayClient::inbox(int waitSeconds) {
  const int wait = std::clamp(waitSeconds, 0, kMaxWait);
  const QString method = QStringLiteral("GET");
  const QString path = QStringLiteral("/v1/inbox");
  const QString query = QStringLiteral("wait=%1").arg(wait);
  const milliseconds timeout = inboxTimeout(waitSeconds);
  const QByteArray noBody;
  const Response response = co_await call(method, path, noBody, query, timeout, kMaxInboxBytes);
  if (response.status == 204)
    co_return QList<InboxItem>();
  if (response.status != 200)
    throw errorOf(response);
  json body;
  try {
    body = json::parse(response.body.toStdString());
  } catch (const json::exception &e) {
    throw FormatError(QStringLiteral("the relay's inbox answer is not JSON: %1").arg(QString::fromUtf8(e.what())));
  }
  if (!body.is_object() || !body.contains("items") || !body["items"].is_array())
    throw RelayException(200, QStringLiteral("bad-body"));
  QList<InboxItem> items;
  for (const json &item : body["items"]) {
    if (!item.is_object())
      continue;
    const auto text = [&](const char *key) { return item.contains(key) && item[key].is_string(); };
    if (!text("kind") || !text("reqId") || !text("env"))
      continue;
    items.append({QString::fromStdString(item["kind"].get<std::string>()),
                  QString::fromStdString(item["reqId"].get<std::string>()),
                  QString::fromStdString(item["env"].get<std::string>())});
  }
  co_return items;
}

QCoro::Task<void> FillRelayClient::postExpecting(QString path, QByteArray body, int expected) {
  const QString method = QStringLiteral("POST");
  const QString noQuery;
  const milliseconds timeout = exchangeOverride().value_or(kExchangeTimeout);
  const Response response = co_await call(method, path, body, noQuery, timeout, kMaxAnswerBytes);
  if (response.status != expected)
    throw errorOf(response);
}

QCoro::Task<void> FillRelayClient::postResponse(QString envelope, QByteArray requestId) {
  const QString path = QStringLiteral("/v1/resp/") + b64u(requestId);
  const QByteArray body = compact(json{{"env", envelope.toStdString()}});
  co_await postExpecting(path, body, 201);
}

QCoro::Task<void> FillRelayClient::registerIdentity(std::optional<QString> pushToken, QByteArray address) {
  json token = pushToken ? json(pushToken->toStdString()) : json(nullptr);
  json object;
  object["to"] = b64u(address).toStdString();
  object["fcmToken"] = token;
  const QString path = QStringLiteral("/v1/push/register");
  const QByteArray body = compact(object);
  co_await postExpecting(path, body, 200);
}

QCoro::Task<void> FillRelayClient::postPairing(QString envelope, QByteArray pairingId) {
  const QString path = QStringLiteral("/v1/pair/") + b64u(pairingId);
  const QByteArray body = compact(json{{"env", envelope.toStdString()}});
  co_await postExpecting(path, body, 201);
}

QCoro::Task<void> FillRelayClient::handover(QByteArray newSignPub, QByteArray newAddress) {
  json object;
  object["to"] = b64u(newAddress).toStdString();
  object["newPub"] = b64u(newSignPub).toStdString();
  const QString path = QStringLiteral("/v1/push/handover");
  const QByteArray body = compact(object);
  co_await postExpecting(path, body, 200);
}

} // namespace tallowmark::fill
