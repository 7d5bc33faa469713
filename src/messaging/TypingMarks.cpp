/*
 * Keeps an expiry time for each owner and peer pair. Marking sets it and starts a one-second
 * timer, whose sweep drops expired marks and stops the timer once none are left. Readers check the
 * time themselves, so they needn't wait for the sweep.
 */
#include "TypingMarks.h"

#include "platform/Clock.h"
#include "platform/Timer.h"

#include <utility>

namespace tallowmark {

namespace {

constexpr qint64 kTypingMarkMs = 6000;

QString typingKey(const QString &ownerId, const QString &peer) {
  return ownerId + QLatin1Char('|') + peer;
}

QDateTime typingNow() {
  return Clock::instance().now();
}

} // namespace

TypingMarks::TypingMarks(std::function<void(int tick)> changed) : m_changed(std::move(changed)) {}

TypingMarks::~TypingMarks() {
  delete m_sweep;
}

void TypingMarks::bumpTick() {
  ++m_tick;
  if (m_changed)
    m_changed(m_tick);
}

void TypingMarks::sweep() {
  const QDateTime t = typingNow();
  bool removed = false;
  for (auto it = m_until.begin(); it != m_until.end();) {
    if (it.value() < t) {
      it = m_until.erase(it);
      removed = true;
    } else {
      ++it;
    }
  }
  if (removed)
    bumpTick();
  if (m_until.isEmpty() && m_sweep) {
    m_sweep->stop();
    // sweep runs inside this timer's own callback, so the timer is deleted later, not under the
    // running call.
    m_sweep->deleteLater();
    m_sweep = nullptr;
  }
}

void TypingMarks::mark(const QString &ownerId, const QString &peerVladHex) {
  // A repeated mark replaces the old expiry: marks at 0 s and 4 s end at 10 s.
  m_until.insert(typingKey(ownerId, peerVladHex), typingNow().addMSecs(kTypingMarkMs));
  bumpTick();
  if (!m_sweep) {
    m_sweep = new Timer();
    m_sweep->start(1000, [this] { sweep(); });
  }
}

void TypingMarks::clear(const QString &ownerId, const QString &peerVladHex) {
  if (m_until.remove(typingKey(ownerId, peerVladHex)) > 0)
    bumpTick();
}

bool TypingMarks::isPeerTyping(const QString &ownerId, const QString &peerVladHex) const {
  auto it = m_until.find(typingKey(ownerId, peerVladHex));
  if (it == m_until.end())
    return false;
  if (typingNow() > it.value()) {
    m_until.erase(it);
    return false;
  }
  return true;
}

void TypingMarks::reset() {
  if (m_sweep) {
    m_sweep->stop();
    delete m_sweep;
    m_sweep = nullptr;
  }
  // The tick returns to 0 without a call to m_changed.
  m_tick = 0;
  m_until.clear();
}

} // namespace tallowmark
