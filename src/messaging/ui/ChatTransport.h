// What the chat screens ask of the transport, in one place, so a screen test can answer for it.
// By default each call goes to Messaging.
#pragma once

#include <QString>

#include <qcoro/qcorotask.h>

#include <functional>
#include <optional>

namespace tallowmark {

struct ChatTransport {
  std::function<QCoro::Task<int>(QString bootstrap, QString ownerDir, QString ownerId)> refresh;
  std::function<QCoro::Task<std::optional<QString>>(QString bootstrap, QString ownerDir, QString ownerId,
                                                    QString peerVladHex, QString text)>
      send;
  std::function<QCoro::Task<void>(QString bootstrap, QString ownerDir, QString peerVladHex, QString type)>
      sendControl;
  std::function<QCoro::Task<std::optional<QString>>(QString bootstrap, QString nickname, QString ownerDir,
                                                    QString ownerId, QString vladText)>
      addContact;
  std::function<QCoro::Task<std::optional<QString>>(QString bootstrap, QString nickname, QString ownerDir,
                                                    QString ownerId, QString vladHex)>
      resolveContact;

  // The transport in use: Messaging's, or the one a test set.
  static const ChatTransport &current();
  // Test hook: calls go to these functions (a missing one goes to Messaging); none restores.
  static void setForTesting(std::optional<ChatTransport> transport);
};

} // namespace tallowmark
