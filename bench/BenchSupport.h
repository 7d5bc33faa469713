// What the messaging benchmarks share: tasks run to completion, percentiles of samples, the
// offscreen platform unless one is asked for, and a store filled with a long history.
#pragma once

#include "messaging/MessagingStore.h"
#include "platform/Clock.h"

#include "Waits.h"

#include <QString>
#include <QtGlobal>

#include <algorithm>
#include <string_view>
#include <vector>

namespace benchsupport {

template <typename T> T runTask(QCoro::Task<T> &&task) {
  return testsupport::waitFor(std::move(task));
}

// The sample below which a share p (0 to 1) of the samples lie; p = 1 is the largest.
inline double percentile(std::vector<double> v, double p) {
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, size_t(p * double(v.size())))];
}

inline double median(std::vector<double> v) {
  return percentile(std::move(v), 0.5);
}

// The platform of QT_QPA_PLATFORM, offscreen when it is unset; before the application exists.
inline void useOffscreenUnlessSet() {
  qputenv("QT_QPA_PLATFORM",
          qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM") ? "offscreen" : qgetenv("QT_QPA_PLATFORM"));
}

// len hex digits, the same for the same seed in every run.
inline QString hexOf(int seed, int len) {
  QString s;
  s.reserve(len);
  quint32 x = 2654435761u * static_cast<quint32>(seed + 1);
  for (int i = 0; i < len; ++i) {
    x = x * 1664525u + 1013904223u;
    s += QLatin1Char("0123456789abcdef"[(x >> 24) & 15]);
  }
  return s;
}

// A verified one-to-one message, as the store keeps one that arrived or was sent.
inline tallowmark::MessageRecord message(const QString &owner, const QString &peer, const QString &body,
                                         bool mine, const tallowmark::LocalTime &time, bool read = false) {
  return tallowmark::MessageRecord{owner, peer, body, mine, time, true, QString(), read, QString(), false};
}

// The first of the history's times; its messages follow 61 s apart.
inline tallowmark::LocalTime historyStart() {
  return *tallowmark::LocalTime::parse(std::string_view("2025-01-01T00:00:00.000"));
}

inline tallowmark::LocalTime historyTime(int i) {
  return tallowmark::LocalTime::fromInstantMicros(historyStart().instantMicros() + qint64(i) * 61'000'123);
}

// The owner's contacts named "Contact n", and count messages shared among them in turn, every
// third one the owner's; in one batch.
inline void fillHistory(tallowmark::MessagingStore &store, const QString &owner,
                        const std::vector<QString> &peers, int count) {
  using namespace tallowmark;
  const int contacts = int(peers.size());
  runTask(store.batch([&]() -> QCoro::Task<void> {
    // Named values, not temporaries, inside co_await: g++ 12 may destroy a temporary built from
    // other temporaries twice there.
    for (int i = 0; i < contacts; ++i) {
      const Contact c{owner, peers[i], QStringLiteral("Contact %1").arg(i), true, true};
      co_await store.addOrUpdateContact(c);
    }
    for (int i = 0; i < count; ++i) {
      const MessageRecord m =
          message(owner, peers[i % contacts],
                  QStringLiteral("Message number %1, about the plans for the weekend and more.").arg(i),
                  i % 3 == 0, historyTime(i));
      co_await store.addMessage(m);
    }
  }));
}

} // namespace benchsupport
