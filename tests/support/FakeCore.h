// The one scripted core of the in-process tests: records every call and answers from fields a
// test sets. Calls it does not script fail like the defaults of CoreLibApi ("... is not
// scripted"). Install it with CoreLib::instance().installApiForTesting.
#pragma once

#include <utility>

#include "ambrel/bindings/CoreLibApi.h"
#include "ambrel/bindings/Errors.h"
#include "platform/AtomicFile.h"

#include <QCoro/QCoroTimer>
#include <QFile>
#include <QHash>
#include <QList>
#include <QSet>
#include <QStringList>

#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace testsupport {

using namespace ambrel;

struct SentMessage {
  QString folder;
  QString recipient;
  QString body;
  QByteArray secret;
};

struct SealedMessage {
  QString folder;
  QString recipient;
  QString contentType;
  QString body;
  QByteArray secret;
};

struct StartCall {
  QString folder;
  QString listenHost;
  quint16 listenPort = 0;
  QStringList bootstrap;
  bool flag = true;
};

class FakeCore : public CoreLibApi {
public:
  // identity: publicKeyOf(s) = "pub:" + s. The log names logPrimary when it is set, else the
  // secret in the folder's file "core-log", which a commit replaces atomically (so the log
  // outlives a process that crashes). A rotation goes from "primary-<n>" / "encrypt-<n>" to
  // n + 1. Legacy texts re-encode to "re:" + text; the text "bad" is refused.
  std::optional<QByteArray> logPrimary;
  int currentKeysCalls = 0;
  int reencodeCalls = 0;

  // net
  int connectCalls = 0;
  int connectDelayMs = 0;
  std::optional<QString> connectError;
  QStringList connectBootstraps;
  int disconnectCalls = 0;
  std::optional<QString> disconnectError;
  QHash<QString, ResolveResult> resolve;
  std::optional<QString> resolveError;
  int resolveCalls = 0;
  // How long a resolve of that VLAD takes (resolveDelayMs for the others); the most resolves
  // that ran at once.
  QHash<QString, int> resolveDelays;
  int resolveDelayMs = 0;
  int resolvesRunning = 0;
  int resolvesAtOnce = 0;
  int publishCalls = 0;
  std::optional<QString> publishError;

  // msg
  QList<IncomingMessage> mailbox;
  QList<IncomingMessage> directStore;
  int checkCalls = 0;
  QString lastReceipt;
  int receiptSeq = 0;
  QStringList confirmed;
  int directCalls = 0;
  int checkDelayMs = 0;
  std::optional<QString> checkError;
  std::vector<SentMessage> sent;
  std::optional<QString> sendError;
  // The outbox id msgSend answers for a send no storing node confirmed; empty: sent.
  QString sendPendingId;
  // Sealed by msgSeal and not put yet, by item id; called as msgSendSealed puts one.
  QHash<QString, SentMessage> sealedSends;
  std::function<void(const QString &itemId)> onSendSealed;
  std::optional<QString> sealError;
  int sealSeq = 0;
  // What the next msgRetryPending answers; the calls it had, with their everyDue flag.
  QList<SendUpdate> retryUpdates;
  QList<bool> retryCalls;
  // Keys the core holds already (resolvedKeys succeeds for these).
  QSet<QString> heldKeys;
  int resolvedKeysCalls = 0;
  std::vector<SealedMessage> sealed;
  // Recipient -> the error its sealed send fails with.
  QHash<QString, QString> sealedErrors;
  // Called as a sealed send goes out, with its recipient.
  std::function<void(const QString &recipient)> onSealedSend;
  int previousKeyCalls = 0;

  // peer node
  std::vector<StartCall> starts;
  int startDelayMs = 0;
  std::optional<QString> startError;
  int stopCalls = 0;
  int stopDelayMs = 0;
  int infoCalls = 0;
  PeerNodeInfo nodeInfo;
  bool nodeRunning = false;
  std::optional<QString> infoError;
  int recordKeyCalls = 0;
  std::vector<std::shared_ptr<EventStream<PeerNodeEvent>>> eventStreams;
  QStringList fullPeers;
  std::optional<QString> fullPeersError;
  int fullPeersCalls = 0;

  static QByteArray secretOf(const char *kind, qint64 n) {
    return kind + QByteArray("-") + QByteArray::number(n);
  }
  static qint64 numberOf(const QByteArray &secret) {
    return secret.mid(secret.indexOf('-') + 1).toLongLong();
  }
  static QByteArray readCoreLog(const QString &folder) {
    QFile f(folder + "/core-log");
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
  }

  QCoro::Task<QByteArray> coreApiIdentityPublicKeyOf(QByteArray secret) override {
    QByteArray pub = "pub:" + secret;
    co_return pub;
  }
  QCoro::Task<CurrentKeys> coreApiIdentityIdentityCurrentKeys(QString folder) override {
    ++currentKeysCalls;
    CurrentKeys keys;
    keys.primaryPublic = "pub:" + (logPrimary ? *logPrimary : readCoreLog(folder));
    co_return keys;
  }
  QCoro::Task<QByteArray> coreApiIdentityReencodeKeyForStorage(QString legacy) override {
    ++reencodeCalls;
    if (legacy == "bad")
      throw CoreError(std::string("cannot decode legacy key"));
    co_return "re:" + legacy.toUtf8();
  }
  QCoro::Task<PreparedRotation> coreApiIdentityPrepareKeyRotation(QString, QByteArray primary) override {
    const qint64 next = numberOf(primary) + 1;
    PreparedRotation p;
    p.entry = secretOf("primary", next);
    p.seq = quint64(next);
    p.newPrimarySecret = secretOf("primary", next);
    p.newEncryptSecret = secretOf("encrypt", next);
    co_return p;
  }
  QCoro::Task<PlogInfo> coreApiIdentityCommitKeyRotation(QString folder, QByteArray entry, quint64) override {
    platform::writeFileAtomically(folder + "/core-log", entry);
    PlogInfo info;
    info.vlad = "vlad";
    co_return info;
  }

  static QCoro::Task<void> pause(int ms) {
    if (ms > 0)
      co_await QCoro::sleepFor(std::chrono::milliseconds(ms));
  }

  QCoro::Task<QString> coreApiNetNetConnect(QString, QString bootstrap) override {
    ++connectCalls;
    connectBootstraps.append(bootstrap);
    co_await pause(connectDelayMs);
    if (connectError)
      throw CoreError(*connectError);
    co_return QStringLiteral("connected");
  }

  QCoro::Task<void> coreApiNetNetDisconnect() override {
    ++disconnectCalls;
    if (disconnectError)
      throw CoreError(*disconnectError);
    co_return;
  }

  QCoro::Task<ResolveResult> coreApiNetNetResolve(QString, QString vlad) override {
    ++resolveCalls;
    ++resolvesRunning;
    resolvesAtOnce = std::max(resolvesAtOnce, resolvesRunning);
    co_await pause(resolveDelays.value(vlad, resolveDelayMs));
    --resolvesRunning;
    if (resolveError)
      throw CoreError(*resolveError);
    co_return resolve.value(vlad);
  }

  QCoro::Task<void> coreApiNetNetPublishIdentity(QString) override {
    ++publishCalls;
    if (publishError)
      throw CoreError(*publishError);
    co_return;
  }

  QCoro::Task<QList<IncomingMessage>> coreApiMsgMsgCheck(QString, QByteArray, QByteArray) override {
    ++checkCalls;
    co_await pause(checkDelayMs);
    if (checkError)
      throw CoreError(*checkError);
    co_return handOut(std::exchange(mailbox, {}));
  }

  QCoro::Task<QList<IncomingMessage>> coreApiMsgMsgCheckDirect(QString, QByteArray, QByteArray) override {
    ++directCalls;
    co_await pause(checkDelayMs);
    if (checkError)
      throw CoreError(*checkError);
    co_return handOut(std::exchange(directStore, {}));
  }

  // As the core does with confirmed delivery: each drain that hands out something has a
  // receipt, which the application confirms once it has stored the messages.
  QList<IncomingMessage> handOut(QList<IncomingMessage> out) {
    lastReceipt = out.isEmpty() ? QString() : QStringLiteral("r%1").arg(++receiptSeq);
    return out;
  }
  QCoro::Task<QString> coreApiMsgMsgDeliveryReceipt(QString) override { co_return lastReceipt; }
  QCoro::Task<void> coreApiMsgMsgConfirmDelivery(QString, QString receipt) override {
    confirmed.append(receipt);
    co_return;
  }

  QCoro::Task<QString> coreApiMsgMsgSend(QString folder, QString recipient, QString body,
                                         QByteArray secret) override {
    if (sendError)
      throw CoreError(*sendError);
    sent.push_back({folder, recipient, body, secret});
    co_return sendPendingId;
  }

  // The item id is the outbox id its send answers when no storing node confirms it.
  QCoro::Task<QString> coreApiMsgMsgSeal(QString folder, QString recipient, QString body,
                                         QByteArray secret) override {
    if (sealError)
      throw CoreError(*sealError);
    const QString id =
        sendPendingId.isEmpty() ? QStringLiteral("sealed-") + QString::number(++sealSeq) : sendPendingId;
    sealedSends.insert(id, SentMessage{folder, recipient, body, secret});
    co_return id;
  }

  QCoro::Task<QString> coreApiMsgMsgSendSealed(QString, QString itemId) override {
    if (sendError)
      throw CoreError(*sendError);
    if (!sealedSends.contains(itemId))
      throw CoreError(std::string("no sealed message waits here"));
    if (onSendSealed)
      onSendSealed(itemId);
    sent.push_back(sealedSends.take(itemId));
    co_return sendPendingId.isEmpty() ? QString() : itemId;
  }

  QCoro::Task<QList<SendUpdate>> coreApiMsgMsgRetryPending(QString, bool everyDue) override {
    retryCalls.append(everyDue);
    co_return std::exchange(retryUpdates, {});
  }

  QCoro::Task<ResolvedKeys> coreApiMsgResolvedKeys(QString, QString vlad) override {
    ++resolvedKeysCalls;
    if (!heldKeys.contains(vlad))
      throw CoreError(std::string("no keys of this identity have been resolved yet"));
    co_return ResolvedKeys{};
  }

  QCoro::Task<QString> coreApiMsgSealedSend(QString folder, QString recipient, QString contentType,
                                            QString body, QByteArray secret) override {
    if (sealedErrors.contains(recipient))
      throw CoreError(sealedErrors.value(recipient));
    if (onSealedSend)
      onSealedSend(recipient);
    sealed.push_back({folder, recipient, contentType, body, secret});
    co_return QString();
  }

  QCoro::Task<void> coreApiMsgMsgSetPreviousEncryptKeys(QString, QList<QByteArray>) override {
    ++previousKeyCalls;
    co_return;
  }

  QCoro::Task<void> coreApiPeerNodePeerNodeSetRecordKey(QString, QByteArray) override {
    ++recordKeyCalls;
    co_return;
  }

  QCoro::Task<PeerNodeInfo> coreApiPeerNodePeerNodeStart(QString folder, QString host, quint16 port,
                                                         QStringList bootstrap, bool flag) override {
    starts.push_back({folder, host, port, bootstrap, flag});
    co_await pause(startDelayMs);
    if (startError)
      throw CoreError(*startError);
    nodeRunning = true;
    PeerNodeInfo info = nodeInfo;
    info.running = true;
    info.listenPort = port;
    co_return info;
  }

  QCoro::Task<void> coreApiPeerNodePeerNodeStop() override {
    ++stopCalls;
    co_await pause(stopDelayMs);
    nodeRunning = false;
    co_return;
  }

  QCoro::Task<PeerNodeInfo> coreApiPeerNodePeerNodeInfo() override {
    ++infoCalls;
    if (infoError)
      throw CoreError(*infoError);
    PeerNodeInfo info = nodeInfo;
    info.running = nodeRunning;
    co_return info;
  }

  std::shared_ptr<EventStream<PeerNodeEvent>> coreApiPeerNodePeerNodeEvents() override {
    auto stream = std::make_shared<EventStream<PeerNodeEvent>>();
    eventStreams.push_back(stream);
    return stream;
  }

  QCoro::Task<QStringList> coreApiPeerNodePeerNodeFullPeers(QStringList) override {
    ++fullPeersCalls;
    if (fullPeersError)
      throw CoreError(*fullPeersError);
    co_return fullPeers;
  }
};

} // namespace testsupport
