// Runs this installation's full peer inside the core for the active identity, keeps the node's
// latest information for the screens and passes every event of the core's node stream on.
#pragma once

#include "ambrel/bindings/EventStream.h"
#include "ambrel/bindings/Records.h"
#include "platform/Coroutines.h"
#include "platform/Timer.h"

#include <QCoro/QCoroTask>
#include <QObject>
#include <QSet>
#include <QStringList>

#include <memory>
#include <optional>

namespace tallowmark {

class PeerNodeController : public QObject {
  Q_OBJECT
public:
  static PeerNodeController &instance();

  static constexpr quint16 kDefaultListenPort = 1984;

  // None of these fails its caller; failures go to the debug log.
  QCoro::Task<void> start();
  QCoro::Task<void> stop();
  QCoro::Task<void> restartForActiveIdentity();
  // With no active identity the node runs in the folder "default" below the identities; once an
  // identity is active it moves there (stop, then start). Callers that wait for this share one
  // move; a node that is stopped or already in an identity's folder stays as it is.
  QCoro::Task<void> followActiveIdentity();
  QCoro::Task<void> refresh();
  QCoro::Task<QSet<QString>> knownFullPeers(QStringList vladHexes);

  const std::optional<ambrel::PeerNodeInfo> &info() const { return m_info; }
  bool starting() const { return m_starting; }
  bool subscribed() const { return m_subscription != nullptr; }
  // The folder of the last start, and whether it was the no-identity fallback.
  const std::optional<QString> &folder() const { return m_folder; }
  bool inFallbackFolder() const { return m_fallback; }

  // The node's bootstrap list from a text of addresses separated by commas, semicolons or blanks.
  static QStringList splitBootstrap(const QString &text);
  // 1984 for the default instance, any free port for a named one.
  static quint16 listenPort();

  void resetForTesting();

signals:
  void changed();
  // Every event the core reports while subscribed; a listener sees those after it connected.
  void events(const ambrel::PeerNodeEvent &event);

private:
  PeerNodeController();

  QCoro::Task<void> readInfo();
  void subscribe();
  void onEvent(const ambrel::PeerNodeEvent &event);
  void onStreamEnded(const std::shared_ptr<ambrel::EventStream<ambrel::PeerNodeEvent>> &stream);
  void scheduleRefresh();

  std::optional<ambrel::PeerNodeInfo> m_info;
  bool m_starting = false;
  std::optional<QString> m_folder;
  bool m_fallback = false;
  std::shared_ptr<SharedOutcome<bool>> m_moving;
  std::shared_ptr<ambrel::EventStream<ambrel::PeerNodeEvent>> m_subscription;
  bool m_refreshScheduled = false;
  Timer m_refreshTimer;
  // Start and stop of the node run one after the other, so the last one asked for wins.
  AsyncLock m_nodeOps;
  Timer m_resubscribeTimer;
  // How long to wait before subscribing again after the core's stream ended while the node runs:
  // 1 s, doubling to 30 s, back to 1 s once an event arrives.
  static constexpr int kFirstResubscribeMs = 1000;
  static constexpr int kMaxResubscribeMs = 30000;
  int m_nextResubscribeMs = kFirstResubscribeMs;
};

} // namespace tallowmark
