// The one way this program talks HTTP to outside servers. An HttpClient owns its connections
// (kept alive and reused per host) and does its network work on a thread of its own, so the
// deadlines and the byte caps of its exchanges hold whatever the caller's thread is doing: bytes
// are counted as they arrive, and a streamed body waits in a bounded buffer for its reader.
#pragma once

#include <QByteArray>
#include <QHostAddress>
#include <QList>
#include <QSslCertificate>
#include <QString>
#include <QUrl>

#include <qcoro/qcorotask.h>

#include <chrono>
#include <memory>
#include <optional>
#include <stdexcept>

namespace platform::http {

// The cap of an answer whose caller names none: a short JSON answer of a website or a relay.
inline constexpr qint64 kDefaultMaxBodyBytes = 64 * 1024;

struct Header {
  QByteArray name;
  QByteArray value;
};

enum class Redirects {
  none,      // a 3xx answer is returned as it is
  httpsOnly, // followed, each hop only to an https address
};

struct Request {
  QByteArray method = "GET"; // "GET" or "POST"
  QUrl url;
  // Sent exactly as named, besides "Host" and the length of a body; nothing is added.
  QList<Header> headers;
  QByteArray body;
  // From the start of the exchange to its last byte.
  std::chrono::milliseconds total{30000};
  // The answer's status line and headers must have come by then.
  std::optional<std::chrono::milliseconds> headWithin;
  // No byte from the server for this long (time spent waiting for a slow reader not counted).
  std::optional<std::chrono::milliseconds> inactivity;
  qint64 maxBodyBytes = kDefaultMaxBodyBytes;
  // A declared length past the cap fails at once; when false the body is read up to the cap
  // all the same (the failure then carries what came), for a caller that uses its start.
  bool refuseDeclaredOverCap = true;
  qint64 maxHeaderBytes = 64 * 1024;
  Redirects redirects = Redirects::none;
  int maxRedirects = 5;
  // Connect to this address instead of looking the host up (one the caller has checked); the
  // host name still names the site for its headers and its certificate.
  std::optional<QHostAddress> connectTo;
};

struct Head {
  int status = 0;
  QList<Header> headers; // of the final answer, in the order received
  std::optional<qint64> declaredLength;
  QUrl url; // after the redirects that were followed
  // The first header of that name (case-insensitive), or empty.
  QByteArray header(QByteArrayView name) const;
  bool has(QByteArrayView name) const;
};

struct Answer {
  Head head;
  QByteArray body;
};

// What went wrong, for the caller to put in its own words.
enum class Failure {
  tooLarge,        // body or headers past the cap (declared or counted)
  timedOut,        // the total deadline or the head's passed
  stalled,         // the inactivity deadline passed
  refused,         // the connection was refused
  tls,             // the secure connection failed (certificate, handshake)
  redirectRefused, // a redirect the policy does not follow, or too many
  network,         // any other failure to reach or hear the server
  cancelled,
};

class HttpFailure : public std::runtime_error {
public:
  HttpFailure(Failure kind, const QString &text, Head head = {}, QByteArray body = {}, qint64 counted = 0)
      : std::runtime_error(text.toStdString()), m_kind(kind), m_text(text), m_head(std::move(head)),
        m_body(std::move(body)), m_counted(counted) {}
  Failure kind() const { return m_kind; }
  QString text() const { return m_text; }
  // The head when it had come (status 0 otherwise) and the body read up to the failure.
  const Head &head() const { return m_head; }
  const QByteArray &body() const { return m_body; }
  // For tooLarge: the declared length or the count that passed the cap.
  qint64 counted() const { return m_counted; }

private:
  Failure m_kind;
  QString m_text;
  Head m_head;
  QByteArray m_body;
  qint64 m_counted;
};

class HttpClient;
struct Transfer;

// One exchange under way. Its methods are called on the thread that opened it; dropping it
// cancels the exchange.
class HttpExchange {
public:
  ~HttpExchange();
  HttpExchange(const HttpExchange &) = delete;
  HttpExchange &operator=(const HttpExchange &) = delete;

  // The final answer's head; throws HttpFailure.
  QCoro::Task<Head> head();
  // What has come of the body since the last call (at most a small buffer's worth), none at
  // its end; throws HttpFailure.
  QCoro::Task<std::optional<QByteArray>> next();
  // The whole answer, its body within the cap; throws HttpFailure.
  QCoro::Task<Answer> collect();
  void cancel();

private:
  friend class HttpClient;
  explicit HttpExchange(std::shared_ptr<Transfer> transfer) : m_transfer(std::move(transfer)) {}
  QCoro::Task<void> waitFor(std::function<bool()> ready);

  std::shared_ptr<Transfer> m_transfer;
};

class HttpClient {
public:
  HttpClient();
  ~HttpClient();
  HttpClient(const HttpClient &) = delete;
  HttpClient &operator=(const HttpClient &) = delete;

  // Starts an exchange whose body is streamed to next(), at most a small buffer ahead.
  std::unique_ptr<HttpExchange> open(Request request);
  // Starts an exchange and waits for its whole answer; throws HttpFailure.
  QCoro::Task<Answer> exchange(Request request);

  // Certificate authorities this client trusts besides the system's and the test authority.
  void addAuthorities(const QList<QSslCertificate> &authorities);
  // New connections opened so far (a reused connection opens none).
  qint64 connectionsOpened() const;

  class Engine;

private:
  std::shared_ptr<Engine> m_engine;
};

// The certificate authorities that TALLOWMARK_TEST_CA names (a PEM file), trusted by every
// client besides the system's. Read once; logged when set. Verification stays on.
const QList<QSslCertificate> &testAuthorities();
// The certificate authorities in the PEM file that the environment variable names; none when it
// is unset. Logged when set.
QList<QSslCertificate> authoritiesFromEnvironment(const char *variable);
// Tests add their own authority this way instead of the environment.
void setTestAuthoritiesForTesting(std::optional<QList<QSslCertificate>> authorities);

} // namespace platform::http
