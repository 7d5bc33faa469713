#pragma once

#include "TestCertificates.h"

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QSslConfiguration>
#include <QString>
#include <QTimer>
#include <QUrl>

#include <chrono>
#include <functional>

class QSslServer;
class QSslSocket;

namespace tallowmark::testrelay {

// Answers the next requests whose path starts with `path` (any path when empty) instead of the
// relay, `count` times.
struct Fault {
  QByteArray path;
  int status = 500;
  QByteArray body;
  QByteArray redirect;               // sent as Location
  std::chrono::milliseconds delay{0}; // before the answer
  std::chrono::milliseconds trickle{0}; // announce a long body, then one byte per interval
  int count = 1;
  int junk = 0; // junk items appended to the "items" of a JSON body: a flood in one answer
};

struct LogEntry {
  QByteArray method;
  QByteArray path;  // without the query
  QByteArray query;
  QHash<QByteArray, QByteArray> headers; // names in lower case
  QByteArray body;
  int status = 0;
};

struct InboxEntry {
  QString kind, reqId, env;
};

// A fill relay for tests: HTTPS on 127.0.0.1 with a certificate authority made at start. The
// identity side is authenticated by the three x-tm headers (checked with the browser harness's
// code, within 300 s, each time stamp once); the extension side is open. It closes by itself
// when its lifetime ends.
class TestRelay : public QObject {
  Q_OBJECT
public:
  static constexpr qsizetype kMaxBody = 128 * 1024;

  explicit TestRelay(std::chrono::milliseconds lifetime = std::chrono::seconds(120), QObject *parent = nullptr);
  ~TestRelay() override;

  void start(quint16 port = 0); // throws std::runtime_error
  void stop();
  quint16 port() const { return m_port; }
  QUrl url(const QString &path = QString()) const;
  const testsite::TestCertificates &certificates() const { return m_certificates; }
  QSslConfiguration clientConfiguration() const;

  void addFault(const Fault &fault) { m_faults.append(fault); }
  const QList<LogEntry> &log() const { return m_log; }
  void reset();
  // Seconds since the epoch; tests may move it.
  void setClock(std::function<qint64()> clock) { m_clock = std::move(clock); }
  void setBindingLifetime(qint64 seconds) { m_bindingTtl = seconds; }
  // Serve below a path, as a relay that lives below a path of its host ("/relay").
  void setPathPrefix(const QByteArray &prefix) { m_prefix = prefix; }

  // The extension side, also reachable over HTTP.
  void send(const QString &address, const InboxEntry &entry);

signals:
  void requestLogged();

private:
  struct Request {
    QByteArray method, path, query;
    QByteArray route; // path below the prefix
    QHash<QByteArray, QByteArray> headers;
    QByteArray body;
  };
  struct Binding {
    QString pub;
    qint64 expires = 0;
  };
  struct Waiter {
    QPointer<QSslSocket> socket;
    int logIndex = -1;
    QString pub;       // inbox polls
    QByteArray slot;   // "resp/<id>" or "pair/<id>" polls
    QTimer *timer = nullptr;
  };
  struct Answer {
    int status = 200;
    QByteArray body;
    QByteArray location;
  };

  void accept();
  void onData(QSslSocket *socket);
  void handle(QSslSocket *socket, Request request);
  Answer route(QSslSocket *socket, const Request &request, int logIndex, bool &held);
  Answer testRoute(const Request &request);
  QString authenticate(const Request &request, Answer &refusal);
  QStringList addressesOf(const QString &pub) const;
  QString resolve(QString address) const;
  QByteArray takeInbox(const QString &pub);
  void wake();
  void reply(QPointer<QSslSocket> socket, int logIndex, const Answer &answer,
             std::chrono::milliseconds trickle = std::chrono::milliseconds(0));
  qint64 now() const { return m_clock(); }

  testsite::TestCertificates m_certificates;
  QSslServer *m_server = nullptr;
  QTimer m_lifetime;
  quint16 m_port = 0;
  std::function<qint64()> m_clock;
  qint64 m_bindingTtl = 30 * 24 * 3600;
  QByteArray m_prefix;
  QList<Fault> m_faults;
  QList<LogEntry> m_log;
  QHash<QSslSocket *, QByteArray> m_buffers;
  QSet<QSslSocket *> m_busy;          // a request of the connection is being answered
  QSet<QSslSocket *> m_known;         // connections whose end is followed
  QHash<QString, Binding> m_bindings; // address → key
  QHash<QString, QString> m_aliases;  // address handed over → new address
  QHash<QString, QList<InboxEntry>> m_inbox;
  QHash<QByteArray, QString> m_slots;    // "resp/<id>", "pair/<id>" → envelope
  QHash<QString, qint64> m_seenStamps;   // pub + " " + x-tm-ts → when it may be forgotten
  QList<Waiter> m_waiters;
};

} // namespace tallowmark::testrelay
