// The fill relay: store-and-forward of sealed envelopes between paired browser extensions and
// the identities they are paired with, over HTTPS (or plain HTTP on loopback behind a reverse
// proxy). Every request is signed (see core/README.md, "Relay authentication"): the identity
// side with the identity's fill key, which owns its inbox; the extension side with the
// extension's own key.
#pragma once

#include "RelayStore.h"

#include <QByteArray>
#include <QHash>
#include <QHostAddress>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QSslConfiguration>
#include <QTcpSocket>
#include <QTimer>

#include <functional>
#include <optional>

class QTcpServer;

namespace tallowmark::relay {

struct RelayLimits {
  qint64 maxBody = 96 * 1024;              // bytes of one request's body
  int maxItems = 64;                       // envelopes waiting in one inbox
  qint64 itemLifetime = 600;               // seconds an envelope waits in an inbox or slot
  qint64 bindingLifetime = 30 * 24 * 3600; // seconds an inbox stays bound to a key unrenewed
  int maxWait = 25;                        // seconds a poll may be held
  int maxWaiters = 1024;                   // polls held at once
  QByteArray prefix;                       // the path the relay lives below ("/fill"), or none
};

class RelayServer : public QObject {
  Q_OBJECT
public:
  RelayServer(RelayStore &store, RelayLimits limits, std::function<qint64()> clock,
              QObject *parent = nullptr);
  ~RelayServer() override;

  // Listens; with tls, only TLS. Throws std::runtime_error.
  void listen(const QHostAddress &address, quint16 port, std::optional<QSslConfiguration> tls);
  quint16 port() const;

  struct Answer {
    int status = 200;
    QByteArray body;
  };

private:
  struct Request {
    QByteArray method, path, query;
    QHash<QByteArray, QByteArray> headers; // names in lower case
    QByteArray body;
  };
  struct Waiter {
    QPointer<QTcpSocket> socket;
    QByteArray pub;  // an inbox poll
    QByteArray slot; // an answer or acceptance poll
    QTimer *timer = nullptr;
  };

  void accept();
  void onData(QTcpSocket *socket);
  void handle(QTcpSocket *socket, const Request &request);
  std::optional<Answer> route(QTcpSocket *socket, const Request &request);
  std::optional<Answer> authenticate(const Request &request, QByteArray &pub);
  std::optional<Answer> hold(QTcpSocket *socket, const Request &request, const QByteArray &pub,
                             const QByteArray &slot);
  std::optional<Answer> inboxAnswer(const QByteArray &pub);
  std::optional<Answer> slotAnswer(const QByteArray &slot);
  void wake();
  void reply(QTcpSocket *socket, const Answer &answer, bool close = false);
  qint64 now() const { return m_clock(); }

  RelayStore &m_store;
  RelayLimits m_limits;
  std::function<qint64()> m_clock;
  QTcpServer *m_server = nullptr;
  QTimer m_sweep;
  QHash<QTcpSocket *, QByteArray> m_buffers;
  QList<Waiter> m_waiters;
};

} // namespace tallowmark::relay
