// The application's client of one fill relay, as seen by one identity.
#pragma once

#include "fill/FillEncoding.h"
#include "fill/RelayException.h"
#include "fill/RelaySigner.h"

#include <QByteArray>
#include <QList>
#include <QSslCertificate>
#include <QString>
#include <QUrl>

#include <qcoro/qcorotask.h>

#include <chrono>
#include <functional>
#include <optional>

namespace platform::http {
class HttpClient;
}

namespace tallowmark::fill {

struct InboxItem {
  QString kind; // "request" or "outcome"; others are carried and ignored by the caller
  QString reqId;
  QString env;
  bool operator==(const InboxItem &) const = default;
};

// Cheap: made anew for every poll pass, answer, registration, pairing and hand-over; the
// connections live in the shared client. Redirects are never followed; an answer's head must
// come within the time-out and the whole exchange end within twice it; answers are read up to a
// limit (1 MiB for the inbox, the client's default of 64 KiB otherwise).
class FillRelayClient {
public:
  static constexpr std::chrono::milliseconds kExchangeTimeout{20000};
  static constexpr std::chrono::milliseconds kLongPollTimeout{35000};
  static constexpr int kMaxWait = 25;
  static constexpr qsizetype kMaxInboxBytes = 1024 * 1024;

  FillRelayClient(QUrl baseUri, platform::http::HttpClient *httpClient, RelaySigner signer,
                  std::function<qint64()> clock = systemNowSeconds);

  // A relay text as stored in a browser grant; throws FormatError when it is no URL with a host.
  static QUrl parseRelayUri(const QString &relay);

  QCoro::Task<QList<InboxItem>> inbox(int waitSeconds);
  QCoro::Task<void> postResponse(QString envelope, QByteArray requestId);
  // The relay's "register" operation (a reserved word in C++).
  QCoro::Task<void> registerIdentity(std::optional<QString> pushToken, QByteArray address);
  QCoro::Task<void> postPairing(QString envelope, QByteArray pairingId);
  QCoro::Task<void> handover(QByteArray newSignPub, QByteArray newAddress);

  // The base path without its trailing slashes; every request path starts with it.
  QString prefix() const;
  // 35 s for a wait above 0 (decided before clamping), 20 s otherwise.
  static std::chrono::milliseconds inboxTimeout(int waitSeconds);

  // The authorities that TALLOWMARK_TEST_RELAY_CA names (a PEM file), for the relays' client
  // to trust besides the system's; read once, logged when set.
  static const QList<QSslCertificate> &testRelayAuthorities();
  // Tests shorten the deadlines through this.
  static void setTimeoutsForTesting(std::optional<std::chrono::milliseconds> exchange,
                                    std::optional<std::chrono::milliseconds> longPoll);

  struct Response {
    int status = 0;
    QByteArray body;
  };
  // The failure for an unexpected status: the relay's "error" text when the body is a JSON object
  // that names one, else "http-" + the status.
  static RelayException errorOf(const Response &response);
  // The items of an inbox answer of status 200; items without the three texts are skipped.
  // Throws FormatError when it is not JSON and RelayException "bad-body" without its list.
  static QList<InboxItem> parseInbox(const QByteArray &answer);

private:
  QCoro::Task<Response> call(QString method, QString path, QByteArray body, QString query,
                             std::chrono::milliseconds timeout, qsizetype limit);
  QCoro::Task<void> postExpecting(QString path, QByteArray body, int expected);

  QUrl m_baseUri;
  platform::http::HttpClient *m_http;
  RelaySigner m_signer;
  std::function<qint64()> m_clock;
};

} // namespace tallowmark::fill
