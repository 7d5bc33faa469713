// What the loopback test servers (the test website, the test relay, the update feed server)
// share: TLS with the run's certificates, reason phrases, and the reading of a request's head
// from the bytes a connection has sent so far.
#pragma once

#include "RequestHead.h"
#include "StatusText.h"
#include "TestCertificates.h"

#include <QByteArray>
#include <QHash>
#include <QObject>
#include <QSslConfiguration>
#include <QTcpServer>
#include <QTcpSocket>

#include <optional>

namespace tallowmark::testsite {

// A request head that has not ended by this many bytes ends the connection.
constexpr qsizetype kMaxRequestHeadBytes = 16 * 1024;

// The server's TLS: the run's server certificate; no certificate asked of clients.
QSslConfiguration serverConfiguration(const TestCertificates &certificates);
// A client's TLS trusting the run's authority beside the system's.
QSslConfiguration clientConfiguration(const TestCertificates &certificates);
// The reason phrase sent with an HTTP status.
using tools::statusText;

using tools::RequestHead;
using tools::requestHead;

// Takes the server's pending connections: each owned by owner, with an empty buffer until it
// disconnects, and its bytes handed to onData as they come.
template <typename Socket, typename OnData>
void acceptConnections(QTcpServer *server, QObject *owner, QHash<Socket *, QByteArray> &buffers,
                       OnData onData) {
  while (server->hasPendingConnections()) {
    auto *socket = qobject_cast<Socket *>(server->nextPendingConnection());
    if (!socket)
      continue;
    socket->setParent(owner);
    buffers.insert(socket, {});
    QObject::connect(socket, &QIODevice::readyRead, owner, [onData, socket] { onData(socket); });
    QObject::connect(socket, &QAbstractSocket::disconnected, owner, [&buffers, socket] {
      buffers.remove(socket);
      socket->deleteLater();
    });
    if (socket->bytesAvailable() > 0)
      onData(socket);
  }
}

} // namespace tallowmark::testsite
