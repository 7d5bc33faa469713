#include "TypingMarks.h"

#include "Messaging.h"
#include "platform/Clock.h"
#include "platform/Timer.h"

#include <QDateTime>
#include <QHash>

namespace tallowmark {

namespace {

constexpr qint64 kTypingMarkMs = 6000;

struct TypingState {
  int tick = 0;
  // owner id + "|" + peer VLAD -> until when the peer counts as typing
  QHash<QString, QDateTime> until;
  Timer *sweep = nullptr;
};

TypingState &typingState() {
  static TypingState *s = new TypingState();
  return *s;
}

QString typingKey(const QString &ownerId, const QString &peer) {
  return ownerId + QLatin1Char('|') + peer;
}

QDateTime typingNow() {
  return Clock::instance().now();
}

void bumpTick() {
  auto &s = typingState();
  ++s.tick;
  Messaging::typingMarksChanged(s.tick);
}

void sweep() {
  auto &s = typingState();
  const QDateTime t = typingNow();
  bool removed = false;
  for (auto it = s.until.begin(); it != s.until.end();) {
    if (it.value() < t) {
      it = s.until.erase(it);
      removed = true;
    } else {
      ++it;
    }
  }
  if (removed)
    bumpTick();
  if (s.until.isEmpty() && s.sweep) {
    s.sweep->stop();
    s.sweep->deleteLater();
    s.sweep = nullptr;
  }
}

} // namespace

void TypingMarks::mark(const QString &ownerId, const QString &peerVladHex) {
  auto &s = typingState();
  s.until.insert(typingKey(ownerId, peerVladHex), typingNow().addMSecs(kTypingMarkMs));
  bumpTick();
  if (!s.sweep) {
    s.sweep = new Timer();
    s.sweep->start(1000, [] { sweep(); });
  }
}

void TypingMarks::clear(const QString &ownerId, const QString &peerVladHex) {
  if (typingState().until.remove(typingKey(ownerId, peerVladHex)) > 0)
    bumpTick();
}

bool TypingMarks::isPeerTyping(const QString &ownerId, const QString &peerVladHex) {
  auto &s = typingState();
  auto it = s.until.find(typingKey(ownerId, peerVladHex));
  if (it == s.until.end())
    return false;
  if (typingNow() > it.value()) {
    s.until.erase(it);
    return false;
  }
  return true;
}

int TypingMarks::tick() {
  return typingState().tick;
}

void TypingMarks::resetForTesting() {
  auto &s = typingState();
  if (s.sweep) {
    s.sweep->stop();
    delete s.sweep;
  }
  s = TypingState();
}

} // namespace tallowmark
