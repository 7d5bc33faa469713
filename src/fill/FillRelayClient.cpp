/*
 * Speaks HTTP to one relay: signs a request, sends it through the shared client and turns the
 * answer into inbox items or an exception. Every operation runs through call(), which hands back
 * whatever status arrives; inbox() and postExpecting() then judge that status and throw errorOf()
 * for one they do not expect. Time-outs and other transport failures become RelayNetworkError,
 * while an answer over the size limit or an inbox answer that is not JSON becomes FormatError. The
 * time-out overrides are static, so they act on all clients in the process.
 */
#include "fill/FillRelayClient.h"

#include "base/ErrorText.h"
#include "fill/RelayException.h"
#include "fill/UriParser.h"

#include "platform/http/HttpClient.h"

#include <QtDebug>

#include <nlohmann/json.hpp>

namespace tallowmark::fill {

namespace {

using json = nlohmann::ordered_json;
using std::chrono::milliseconds;

// Names a PEM file of certificate authorities to trust besides the system's, for trying the
// application against the test relay. It only adds trust; verification stays on.
constexpr const char *kExtraCaVariable = "TALLOWMARK_TEST_RELAY_CA";

// Empty means that kExchangeTimeout applies. Returning a reference to the local static lets the
// same function serve for reading and for setting.
std::optional<milliseconds> &exchangeOverride() {
  static std::optional<milliseconds> value;
  return value;
}
std::optional<milliseconds> &longPollOverride() {
  static std::optional<milliseconds> value;
  return value;
}

// Without indentation, and with the members in the order they were added, which ordered_json
// preserves.
QByteArray compact(const json &body) {
  return QByteArray::fromStdString(body.dump());
}

} // namespace

// The HTTP client is held as a plain pointer and is not deleted here, so it must outlive this
// object and its running calls.
FillRelayClient::FillRelayClient(QUrl baseUri, platform::http::HttpClient *httpClient, RelaySigner signer,
                                 std::function<qint64()> clock)
    : m_baseUri(std::move(baseUri)), m_http(httpClient), m_signer(std::move(signer)),
      m_clock(std::move(clock)) {}

QUrl FillRelayClient::parseRelayUri(const QString &relay) {
  const std::optional<ParsedUri> parsed = parseUri(relay);
  // Both readers must accept the text: parseUri() supplies the check for a host, and strict QUrl
  // refuses what it would otherwise repair silently.
  QUrl url(relay, QUrl::StrictMode);
  if (!parsed || parsed->host.isEmpty() || !url.isValid())
    throw FormatError(QStringLiteral("malformed relay address \"%1\"").arg(relay));
  return url;
}

QString FillRelayClient::prefix() const {
  // Kept percent-encoded because call() passes it on to a strict setPath(). A base path of
  // "/relay/" gives "/relay" and a bare "/" gives an empty text, so adding "/v1/inbox" never
  // doubles the slash.
  QString path = m_baseUri.path(QUrl::FullyEncoded);
  while (path.endsWith(u'/'))
    path.chop(1);
  return path;
}

milliseconds FillRelayClient::inboxTimeout(int waitSeconds) {
  // The longest wait asked of the relay is 25 s, so the 35 s limit leaves 10 s for the answer to
  // travel.
  return waitSeconds > 0 ? longPollOverride().value_or(kLongPollTimeout)
                         : exchangeOverride().value_or(kExchangeTimeout);
}

const QList<QSslCertificate> &FillRelayClient::testRelayAuthorities() {
  static const QList<QSslCertificate> fromEnvironment =
      platform::http::authoritiesFromEnvironment(kExtraCaVariable);
  return fromEnvironment;
}

void FillRelayClient::setTimeoutsForTesting(std::optional<milliseconds> exchange,
                                            std::optional<milliseconds> longPoll) {
  exchangeOverride() = exchange;
  longPollOverride() = longPoll;
}

RelayException FillRelayClient::errorOf(const Response &response) {
  // The fallback stands whenever the body gives no usable text: a 502 with an HTML page stays
  // "http-502", since the parse error below is swallowed on purpose.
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
                                                             QString query, milliseconds timeout,
                                                             qsizetype limit) {
  QUrl url = m_baseUri;
  // Strict mode takes the text as already encoded, so a "%2F" in the prefix is not escaped a
  // second time. A path it cannot accept makes the URL invalid, which the check below reports.
  url.setPath(prefix() + path, QUrl::StrictMode);
  // A null string removes the query altogether; an empty one that is not null would leave a bare
  // "?" at the end of the URL.
  url.setQuery(query.isEmpty() ? QString() : query);
  if (!url.isValid())
    throw FormatError(QStringLiteral("malformed relay address \"%1\"").arg(m_baseUri.toString()));
  // Read back from the finished URL, prefix included, so that the signer gets the path as the
  // request carries it.
  const QString fullPath = url.path(QUrl::FullyEncoded);
  const qint64 time = m_clock();
  // Signed before anything is sent, over exactly the bytes that are sent.
  const RelayHeaders headers = co_await m_signer(method, fullPath, time, body);

  platform::http::Request request;
  request.method = method.toUtf8();
  request.url = url;
  for (auto it = headers.begin(); it != headers.end(); ++it)
    request.headers.append(platform::http::Header{it.key(), it.value()});
  if (!body.isEmpty()) {
    request.headers.append(platform::http::Header{"content-type", "application/json"});
    request.body = body;
  }
  // The answer's head within the time-out, and then its body within it again.
  request.headWithin = timeout;
  request.total = 2 * timeout;
  request.maxBodyBytes = limit;
  platform::http::Answer answer;
  try {
    answer = co_await m_http->exchange(std::move(request));
  } catch (const platform::http::HttpFailure &failure) {
    // A status other than 0 in the failure's head means the head had arrived. With the 20 s
    // time-out the message then names 40 s, the limit for the whole exchange; without a head it
    // names 20 s.
    switch (failure.kind()) {
    case platform::http::Failure::timedOut:
    case platform::http::Failure::stalled:
      // A head that came in time leaves its body the rest of the whole exchange's time.
      if (failure.head().status != 0)
        throw RelayNetworkError(QStringLiteral("the relay %1 did not finish its answer within %2 s")
                                    .arg(m_baseUri.host())
                                    .arg(double(2 * timeout.count()) / 1000.0),
                                true);
      throw RelayNetworkError(QStringLiteral("the relay %1 did not answer within %2 s")
                                  .arg(m_baseUri.host())
                                  .arg(double(timeout.count()) / 1000.0),
                              true);
    case platform::http::Failure::tooLarge:
      throw FormatError(QStringLiteral("the relay %1 answered with more than %2 KB")
                            .arg(m_baseUri.host())
                            .arg(limit / 1024));
    default:
      throw RelayNetworkError(failure.text());
    }
  }
  // Error statuses are returned too, because which status means success differs from one operation
  // to the next.
  co_return Response{answer.head.status, answer.body};
}

QCoro::Task<QList<InboxItem>> FillRelayClient::inbox(int waitSeconds) {
  // A wait of 60 is sent as "wait=25"; 0 or a negative value is sent as "wait=0" and gets the
  // short time-out.
  const int wait = std::clamp(waitSeconds, 0, kMaxWait);
  const QString method = QStringLiteral("GET");
  const QString path = QStringLiteral("/v1/inbox");
  const QString query = QStringLiteral("wait=%1").arg(wait);
  const milliseconds timeout = inboxTimeout(waitSeconds);
  const QByteArray noBody;
  const Response response = co_await call(method, path, noBody, query, timeout, kMaxInboxBytes);
  // 204 is the relay's answer for an empty inbox. It must be caught before parseInbox(), which
  // would throw on an empty body.
  if (response.status == 204)
    co_return QList<InboxItem>();
  if (response.status != 200)
    throw errorOf(response);
  co_return parseInbox(response.body);
}

QList<InboxItem> FillRelayClient::parseInbox(const QByteArray &answer) {
  json body;
  try {
    body = json::parse(answer.toStdString());
  } catch (const json::exception &e) {
    throw FormatError(QStringLiteral("the relay's inbox answer is not JSON: %1").arg(errorText(e)));
  }
  if (!body.is_object() || !body.contains("items") || !body["items"].is_array())
    throw RelayException(200, QStringLiteral("bad-body"));
  QList<InboxItem> items;
  for (const json &item : body["items"]) {
    // One unusable item is passed over without an exception, so the good items beside it still
    // reach the caller.
    if (!item.is_object())
      continue;
    // The contains() test has to come first: reading a missing key from a const JSON object with
    // [] is undefined.
    const auto text = [&](const char *key) { return item.contains(key) && item[key].is_string(); };
    if (!text("kind") || !text("reqId") || !text("env"))
      continue;
    items.append({QString::fromStdString(item["kind"].get<std::string>()),
                  QString::fromStdString(item["reqId"].get<std::string>()),
                  QString::fromStdString(item["env"].get<std::string>())});
  }
  return items;
}

// Exactly one status counts as success, so a 200 where 201 is expected is thrown as a failure as
// well.
QCoro::Task<void> FillRelayClient::postExpecting(QString path, QByteArray body, int expected) {
  const QString method = QStringLiteral("POST");
  const QString noQuery;
  const milliseconds timeout = exchangeOverride().value_or(kExchangeTimeout);
  const Response response =
      co_await call(method, path, body, noQuery, timeout, platform::http::kDefaultMaxBodyBytes);
  if (response.status != expected)
    throw errorOf(response);
}

QCoro::Task<void> FillRelayClient::postResponse(QString envelope, QByteArray requestId) {
  const QString path = QStringLiteral("/v1/resp/") + b64u(requestId);
  const QByteArray body = compact(json{{"env", envelope.toStdString()}});
  co_await postExpecting(path, body, 201);
}

QCoro::Task<void> FillRelayClient::registerIdentity(std::optional<QString> pushToken, QByteArray address) {
  // Without a token the member is sent as an explicit null, not left out.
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

// The body carries the new address and the new public key, but no old key: the identity handing
// over shows itself through the request's signature, made by this client's signer.
QCoro::Task<void> FillRelayClient::handover(QByteArray newSignPub, QByteArray newAddress) {
  json object;
  object["to"] = b64u(newAddress).toStdString();
  object["newPub"] = b64u(newSignPub).toStdString();
  const QString path = QStringLiteral("/v1/push/handover");
  const QByteArray body = compact(object);
  co_await postExpecting(path, body, 200);
}

} // namespace tallowmark::fill
