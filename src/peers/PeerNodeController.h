// Runs this installation's full peer inside the core for the active identity, keeps the node's
// latest information for the screens and passes every event of the core's node stream on.
#pragma once

#include "platform/Coroutines.h"
#include "ambrel/bindings/EventStream.h"
#include "ambrel/bindings/Records.h"

#include <QCoro/QCoroTask>
#include <QObject>
#include <QSet>
#include <QStringList>
#include <QTimer>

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
  QCoro::Task<void> refresh();
  QCoro::Task<QSet<QString>> knownFullPeers(QStringList vladHexes);

  const std::optional<ambrel::PeerNodeInfo> &info() const { return m_info; }
  bool starting() const { return m_starting; }
  bool subscribed() const { return m_subscription != nullptr; }

  // The node's bootstrap list from a text of addresses separated by commas, semicolons or blanks.
  static QStringList splitBootstrap(const QString &text);
  // 1984 for the default instance, any free port for a named one.
  static quint16 listenPort();

  // How long to wait before subscribing again after the core's stream ended while the node runs.
  void setResubscribeDelaysForTesting(int firstMs, int maxMs);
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
  std::shared_ptr<ambrel::EventStream<ambrel::PeerNodeEvent>> m_subscription;
  bool m_refreshScheduled = false;
  QTimer m_refreshTimer;
  // Start and stop of the node run one after the other, so the last one asked for wins.
  AsyncLock m_nodeOps;
  QTimer m_resubscribeTimer;
  int m_firstResubscribeMs = 1000;
  int m_maxResubscribeMs = 30000;
  int m_nextResubscribeMs = 1000;
};

} // namespace tallowmark
