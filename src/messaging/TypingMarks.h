// Which peers are typing to which identity: a mark lasts a few seconds after the peer's last
// typing message, or until a text from that peer arrives. Each change bumps a tick and is told
// to the owner, which announces it (Messaging: typingTickChanged).
#pragma once

#include <QDateTime>
#include <QHash>
#include <QString>

#include <functional>

namespace tallowmark {

class Timer;

class TypingMarks {
public:
  explicit TypingMarks(std::function<void(int tick)> changed);
  ~TypingMarks();
  TypingMarks(const TypingMarks &) = delete;
  TypingMarks &operator=(const TypingMarks &) = delete;

  void mark(const QString &ownerId, const QString &peerVladHex);
  // Drops the peer's mark, if it has one.
  void clear(const QString &ownerId, const QString &peerVladHex);
  bool isPeerTyping(const QString &ownerId, const QString &peerVladHex) const;
  int tick() const { return m_tick; }

  // Forgets every mark and the tick.
  void reset();

private:
  void bumpTick();
  void sweep();

  std::function<void(int)> m_changed;
  int m_tick = 0;
  // owner id + "|" + peer VLAD -> until when the peer counts as typing; a mark found over is
  // dropped by the reader too.
  mutable QHash<QString, QDateTime> m_until;
  Timer *m_sweep = nullptr;
};

} // namespace tallowmark
