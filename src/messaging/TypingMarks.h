// Which peers are typing to which identity: a mark lasts a few seconds after the peer's last
// typing message, or until a text from that peer arrives. Each change bumps a tick that screens
// follow through Messaging::notifier(). State is process-wide and static.
#pragma once

#include <QString>

namespace tallowmark {

class TypingMarks {
public:
  static void mark(const QString &ownerId, const QString &peerVladHex);
  // Drops the peer's mark, if it has one.
  static void clear(const QString &ownerId, const QString &peerVladHex);
  static bool isPeerTyping(const QString &ownerId, const QString &peerVladHex);
  static int tick();

  // Forgets every mark and the tick; for tests.
  static void resetForTesting();
};

} // namespace tallowmark
