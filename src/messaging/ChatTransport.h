// What the chat screens and the inbox ask of the transport, in one place: handed to each of them,
// so a test can answer for it.
#pragma once

#include "identity/OwnerContext.h"
#include "messaging/Messaging.h"

#include <QString>

#include <qcoro/qcorotask.h>

#include <functional>
#include <optional>

namespace tallowmark {

struct ChatTransport {
  std::function<QCoro::Task<int>(OwnerContext owner)> refresh;
  std::function<QCoro::Task<std::optional<QString>>(OwnerContext owner, QString peerVladHex, QString text)>
      send;
  std::function<QCoro::Task<void>(OwnerContext owner, QString peerVladHex, QString type)> sendControl;
  std::function<QCoro::Task<std::optional<QString>>(OwnerContext owner, QString nickname, QString vladText)>
      addContact;
  std::function<QCoro::Task<std::optional<QString>>(OwnerContext owner, QString nickname, QString vladHex)>
      resolveContact;
  // The mailbox drain and the drain of the full peer's store, with the records each stored.
  std::function<QCoro::Task<DrainResult>(OwnerContext owner)> drain;
  std::function<QCoro::Task<DrainResult>(OwnerContext owner)> drainDirect;

  // Every call going to Messaging.
  static ChatTransport messaging();
};

} // namespace tallowmark
