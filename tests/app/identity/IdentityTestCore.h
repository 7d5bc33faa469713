// The core of the identity screen tests: the real core for identities, keys and rotation, and
// scripted answers for the network and the full peer, every call written to a trace.
#pragma once

#include "ambrel/bindings/CoreLib.h"
#include "ambrel/bindings/CoreLibApiImpl.h"
#include "ambrel/bindings/Errors.h"

#include "bridge/CoreLibrary.h"
#include "platform/Coroutines.h"

#include <QStringList>

#include <memory>
#include <optional>
#include <vector>

namespace identitytest {

using namespace ambrel;

// Answers the network, messaging and full-peer calls overridden here from memory, while identity
// generation and key rotation end in the base class and so in the real core. A call first adds its
// name to the trace, then waits on a held outcome or throws a scripted error if the test has set
// one, and otherwise returns a fixed answer or delegates. Tests script it through the public
// fields before they act, and afterwards read the trace and the recorded folders, peers and
// secrets. install() makes a new object on every call, so scripts and records start empty, while
// the library beneath is shared.
class IdentityTestCore : public CoreLibApiImpl {
public:
  using CoreLibApiImpl::CoreLibApiImpl;

  // A fresh scripted core over the process's one opened core library, installed as the bridge.
  static std::shared_ptr<IdentityTestCore> install() {
    // A function-local static, so opening and binding happen on the first install() and later
    // cores wrap the same library.
    static std::shared_ptr<platform::bridge::CoreLibrary> library = [] {
      auto lib = platform::bridge::CoreLibrary::open();
      lib->bind();
      return lib;
    }();
    auto core = std::make_shared<IdentityTestCore>(platform::bridge::BaseHandler{}, CoreLibWire(library));
    static bool started = false;
    // The start-up call runs once per process, on the first core. install() is a plain function
    // and can't co_await, so it pumps the event loop in slices of up to 5 ms until the task is
    // ready; a QCoreApplication must exist by then.
    if (!started) {
      started = true;
      auto init = core->CoreLibApiImpl::coreApiIdentityInitApp();
      while (!init.isReady())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    CoreLib::instance().installApiForTesting(core);
    return core;
  }

  QStringList trace;
  // Matches whole entries: after netConnect and netPublishIdentity, count("netConnect") is 1 and
  // count("net") is 0.
  int count(const QString &name) const { return int(trace.count(name)); }

  std::optional<QString> generateError;
  std::optional<QString> connectError;
  std::optional<QString> publishError;
  // While set, a publish waits until the test sets it.
  std::shared_ptr<tallowmark::SharedOutcome<bool>> publishHeld;
  std::optional<QString> prepareError;
  std::optional<QString> previousKeysError;
  // While set, a key rotation's commit waits until the test sets it.
  std::shared_ptr<tallowmark::SharedOutcome<bool>> commitHeld;
  bool nodeRunning = false;
  QStringList startFolders;

  QCoro::Task<GeneratedIdentity> coreApiIdentityGenerateIdentity(QString folder) override {
    trace << QStringLiteral("generateIdentity");
    // Thrown before the real core is reached, so a scripted failure creates no keys or files of
    // its own.
    if (generateError)
      throw CoreError(*generateError);
    co_return co_await CoreLibApiImpl::coreApiIdentityGenerateIdentity(folder);
  }

  QCoro::Task<PreparedRotation> coreApiIdentityPrepareKeyRotation(QString folder,
                                                                  QByteArray secret) override {
    trace << QStringLiteral("prepareKeyRotation");
    if (prepareError)
      throw CoreError(*prepareError);
    co_return co_await CoreLibApiImpl::coreApiIdentityPrepareKeyRotation(folder, secret);
  }

  QCoro::Task<PlogInfo> coreApiIdentityCommitKeyRotation(QString folder, QByteArray entry,
                                                         quint64 seq) override {
    trace << QStringLiteral("commitKeyRotation");
    // The local copy keeps the outcome alive while this coroutine is suspended, even if the test
    // resets commitHeld meanwhile.
    if (const auto held = commitHeld)
      co_await tallowmark::awaitShared(held);
    co_return co_await CoreLibApiImpl::coreApiIdentityCommitKeyRotation(folder, entry, seq);
  }

  QCoro::Task<void> coreApiMsgMsgSetPreviousEncryptKeys(QString, QList<QByteArray>) override {
    trace << QStringLiteral("msgSetPreviousEncryptKeys");
    if (previousKeysError)
      throw CoreError(*previousKeysError);
    co_return;
  }

  QCoro::Task<QString> coreApiNetNetConnect(QString folder, QString bootstrap) override {
    trace << QStringLiteral("netConnect");
    // Recorded before the error check, so a connect that fails is counted in `connects` as well.
    connects.push_back({folder, bootstrap});
    if (connectError)
      throw CoreError(*connectError);
    co_return QStringLiteral("connected");
  }

  QCoro::Task<void> coreApiNetNetPublishIdentity(QString folder) override {
    trace << QStringLiteral("netPublishIdentity");
    published << folder;
    // The wait comes before the error check, so a test can set both: it looks at the busy state
    // first, then releases the publish and sees it fail. publishError is read after the release.
    if (const auto held = publishHeld)
      co_await tallowmark::awaitShared(held);
    if (publishError)
      throw CoreError(*publishError);
  }

  QCoro::Task<void> coreApiNetNetAnnouncePresence(QString, QByteArray primarySecret) override {
    trace << QStringLiteral("netAnnouncePresence");
    announced << primarySecret;
    co_return;
  }

  QCoro::Task<void> coreApiNetNetDisconnect() override {
    trace << QStringLiteral("netDisconnect");
    co_return;
  }

  QCoro::Task<QList<IncomingMessage>> coreApiMsgMsgCheck(QString, QByteArray, QByteArray) override {
    trace << QStringLiteral("msgCheck");
    co_return QList<IncomingMessage>();
  }

  QCoro::Task<void> coreApiPeerNodePeerNodeSetRecordKey(QString, QByteArray) override {
    trace << QStringLiteral("peerNodeSetRecordKey");
    co_return;
  }

  QCoro::Task<PeerNodeInfo> coreApiPeerNodePeerNodeStart(QString folder, QString, quint16 port, QStringList,
                                                         bool) override {
    trace << QStringLiteral("peerNodeStart");
    startFolders << folder;
    // This flag is what peerNodeInfo reports later, so start and stop must both keep it current.
    nodeRunning = true;
    PeerNodeInfo info;
    info.running = true;
    info.listenPort = port;
    co_return info;
  }

  QCoro::Task<void> coreApiPeerNodePeerNodeStop() override {
    trace << QStringLiteral("peerNodeStop");
    nodeRunning = false;
    co_return;
  }

  QCoro::Task<PeerNodeInfo> coreApiPeerNodePeerNodeInfo() override {
    PeerNodeInfo info;
    info.running = nodeRunning;
    co_return info;
  }

  std::shared_ptr<EventStream<PeerNodeEvent>> coreApiPeerNodePeerNodeEvents() override {
    auto stream = std::make_shared<EventStream<PeerNodeEvent>>();
    // Every call gets its own stream. Keeping a reference here lets a test reach the stream after
    // the caller has taken it.
    streams.push_back(stream);
    return stream;
  }

  struct Connect {
    QString folder;
    QString bootstrap;
  };
  std::vector<Connect> connects;
  QStringList published;
  // The primary secret of each presence announcement.
  QList<QByteArray> announced;
  std::vector<std::shared_ptr<EventStream<PeerNodeEvent>>> streams;
};

} // namespace identitytest
