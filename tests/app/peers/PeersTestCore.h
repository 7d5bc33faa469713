// The messaging tests' scripted core plus what presence and the peers screen ask: lookups that
// can be held and counted, the peer list, redial and the activity stream.
#pragma once

#include "FakeCore.h"

#include "platform/Clock.h"

namespace tmtest {

using ScriptedCore = testsupport::FakeCore;
using namespace ambrel;

class PeersCore : public ScriptedCore {
public:
  // Lookups
  int resolveDelayMs = 0;
  // While set, every lookup waits (however long the machine takes) until the test clears it.
  bool holdLookups = false;
  // Moves the test clock by this much during each lookup.
  qint64 resolveAdvanceMs = 0;
  int resolvesInFlight = 0;
  int maxResolvesInFlight = 0;
  QStringList resolved;
  QHash<QString, QString> resolveErrors;

  // Peer list
  QList<PeerInfo> peerList;
  std::optional<QString> peersError;
  int peersCalls = 0;
  int peersDelayMs = 0;
  int redialCalls = 0;
  std::optional<QString> redialError;
  std::optional<QString> streamError;
  std::vector<std::shared_ptr<EventStream<NetEvent>>> netStreams;

  // Presence checks and identity lookups are both network lookups here, counted and held alike;
  // `resolve` scripts what each VLAD answers ("found" is "online" for a presence check).
  QCoro::Task<ResolveResult> lookup(QString vlad) {
    ++resolveCalls;
    resolved.append(vlad);
    ++resolvesInFlight;
    maxResolvesInFlight = std::max(maxResolvesInFlight, resolvesInFlight);
    co_await pause(resolveDelayMs);
    while (holdLookups)
      co_await pause(5);
    if (resolveAdvanceMs)
      tallowmark::Clock::instance().advanceForTesting(resolveAdvanceMs * 1000);
    --resolvesInFlight;
    if (resolveErrors.contains(vlad))
      throw CoreError(resolveErrors.value(vlad));
    co_return resolve.value(vlad);
  }

  QCoro::Task<ResolveResult> coreApiNetNetResolve(QString, QString vlad) override {
    co_return co_await lookup(vlad);
  }

  QCoro::Task<PresenceInfo> coreApiNetNetPresence(QString, QString vlad) override {
    const ResolveResult r = co_await lookup(vlad);
    PresenceInfo p;
    p.online = r.found;
    p.lastSeenMs = r.found ? 1 : 0;
    co_return p;
  }

  QCoro::Task<QList<PeerInfo>> coreApiNetNetPeers() override {
    ++peersCalls;
    co_await pause(peersDelayMs);
    if (peersError)
      throw CoreError(*peersError);
    QList<PeerInfo> answer = peerList;
    co_return answer;
  }

  QCoro::Task<void> coreApiNetNetRedial() override {
    ++redialCalls;
    if (redialError)
      throw CoreError(*redialError);
    co_return;
  }

  std::shared_ptr<EventStream<NetEvent>> coreApiNetNetEventStream() override {
    if (streamError)
      throw CoreError(*streamError);
    auto stream = std::make_shared<EventStream<NetEvent>>();
    netStreams.push_back(stream);
    return stream;
  }
};

inline ResolveResult found(bool yes) {
  ResolveResult r;
  r.found = yes;
  r.verified = yes;
  return r;
}

} // namespace tmtest
