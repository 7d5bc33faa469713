#include "TypingMarks.h"

#include "Messaging.h"
#include "platform/Clock.h"

#include <QDateTime>
#include <QHash>
#include <QTimer>

namespace tallowmark {

namespace {

constexpr qint64 kTypingMarkMs = 6000;

struct State {
  int tick = 0;
  // owner id + "|" + peer VLAD -> until when the peer counts as typing
  QHash<QString, QDateTime> until;
  QTimer *sweep = nullptr;
};

State &state() {
  static State *s = new State();
  return *s;
}

QString key(const QString &ownerId, const QString &peer) {
  return ownerId + QLatin1Char('|') + peer;
}

QDateTime now() {
  return Clock::instance().now();
}

void bumpTick() {
  auto &s = state();
  ++s.tick;
  emit Messaging::notifier().typingTickChanged(s.tick);
  emit Messaging::notifier().changed();
}

void sweep() {
  auto &s = state();
  const QDateTime t = now();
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
  auto &s = state();
  s.until.insert(key(ownerId, peerVladHex), now().addMSecs(kTypingMarkMs));
  bumpTick();
  if (!s.sweep) {
    s.sweep = new QTimer();
    s.sweep->setInterval(1000);
    QObject::connect(s.sweep, &QTimer::timeout, [] { sweep(); });
    s.sweep->start();
  }
}

void TypingMarks::clear(const QString &ownerId, const QString &peerVladHex) {
  if (state().until.remove(key(ownerId, peerVladHex)) > 0)
    bumpTick();
}

bool TypingMarks::isPeerTyping(const QString &ownerId, const QString &peerVladHex) {
  auto &s = state();
  auto it = s.until.find(key(ownerId, peerVladHex));
  if (it == s.until.end())
    return false;
  if (now() > it.value()) {
    s.until.erase(it);
    return false;
  }
  return true;
}

int TypingMarks::tick() {
  return state().tick;
}

void TypingMarks::resetForTesting() {
  auto &s = state();
  if (s.sweep) {
    s.sweep->stop();
    delete s.sweep;
  }
  s = State();
}

} // namespace tallowmark
