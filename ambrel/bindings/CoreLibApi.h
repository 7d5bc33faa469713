// The abstract interface of the core: one asynchronous method per core function, named
// coreApi<Module><Function>, parameters in wire order (the fixed arguments included).
//
// Every method has a default that fails with FaultError "... is not scripted", so a scripted
// core in a test overrides only what it needs; the real implementation (CoreLibApiImpl)
// overrides all of them. Parameters are taken by value: an override that is a coroutine may
// use them after it suspends.
#pragma once

#include "EventStream.h"
#include "Records.h"

#include <qcoro/qcorotask.h>

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>

namespace ambrel {

// No method is pure virtual, so the class can be created as it is, and a derived class that leaves
// a method out still compiles; the gap shows only when the method is called. Module Fill with
// function fillAeadOpen gives coreApiFillFillAeadOpen, while Msg with sealedSend gives
// coreApiMsgSealedSend. Neighbouring parameters often share a type, such as primarySecret and
// encryptSecret in coreApiMsgMsgCheck, so swapped arguments compile. A new method needs a
// declaration and a failing default here, and an override with its dispatch in CoreLibApiImpl.
class CoreLibApi {
public:
  // Virtual so that deleting a derived core through a CoreLibApi pointer runs the derived
  // destructor; without it that delete would be undefined behaviour. An override that is a
  // coroutine keeps its parameters in its own frame but holds only a pointer to the object, so the
  // core must outlive tasks that still use its members. Declaring the destructor also suppresses
  // the implicit move operations, so a move of this base falls back to a copy.
  virtual ~CoreLibApi() = default;

  // 4
  virtual QCoro::Task<PlogInfo> coreApiIdentityCommitKeyRotation(QString folder, QByteArray entry,
                                                                 quint64 seq);
  // 7
  virtual QCoro::Task<QByteArray> coreApiFillFillAeadOpen(QByteArray key, QByteArray sealed);
  // 8
  virtual QCoro::Task<QByteArray> coreApiFillFillAeadSeal(QByteArray key, QByteArray plain);
  // 11
  virtual QCoro::Task<EnvelopeHeaderInfo> coreApiFillFillEnvelopeHeader(QString envelope);
  // 12
  virtual QCoro::Task<FillKeys> coreApiFillFillIdentityKeys(QString folder, QByteArray primarySecret,
                                                            QByteArray encryptSecret);
  // 13
  virtual QCoro::Task<OutcomeInfo> coreApiFillFillOpenOutcome(QString envelope, QByteArray browserSignPub,
                                                              QByteArray encryptSecret, qint64 now);
  // 14
  virtual QCoro::Task<OpenedRequest> coreApiFillFillOpenRequest(QString envelope, QByteArray browserSignPub,
                                                                QByteArray encryptSecret, qint64 now);
  // 15
  virtual QCoro::Task<PairAccepted> coreApiFillFillPairAccept(QString folder, ParsedOffer offer,
                                                              QString nickname, QString browserLabel,
                                                              QByteArray primarySecret,
                                                              QByteArray encryptSecret, qint64 now);
  // 16
  virtual QCoro::Task<QString> coreApiFillFillPairingSas(ParsedOffer offer, QByteArray primarySecret);
  // 17
  virtual QCoro::Task<ParsedOffer> coreApiFillFillParseOffer(QString pairingCode, qint64 now);
  // 18
  virtual QCoro::Task<QByteArray> coreApiFillFillRandomKey();
  // 19
  virtual QCoro::Task<RelayAuthHeaders> coreApiFillFillRelayAuth(QString method, QString path, qint64 now,
                                                                 QByteArray body, QByteArray primarySecret);
  // 20
  virtual QCoro::Task<QString> coreApiFillFillSealResponse(OpenedRequest request, FillDecision decision,
                                                           QByteArray primarySecret, qint64 now);
  // 21
  virtual QCoro::Task<GeneratedIdentity> coreApiIdentityGenerateIdentity(QString folder);
  // 22
  virtual QCoro::Task<CurrentKeys> coreApiIdentityIdentityCurrentKeys(QString folder);
  // 24
  virtual QCoro::Task<std::optional<QString>> coreApiIdentityIdentityLogId(QString folder);
  // 26
  virtual QCoro::Task<void> coreApiIdentityInitApp();
  // 27
  virtual QCoro::Task<QList<IncomingMessage>> coreApiMsgMsgCheck(QString folder, QByteArray primarySecret,
                                                                 QByteArray encryptSecret);
  // 28
  virtual QCoro::Task<QList<IncomingMessage>>
  coreApiMsgMsgCheckDirect(QString folder, QByteArray primarySecret, QByteArray encryptSecret);
  // 29
  virtual QCoro::Task<void> coreApiMsgMsgSend(QString folder, QString recipientVlad, QString body,
                                              QByteArray primarySecret);
  // 30
  virtual QCoro::Task<void> coreApiMsgMsgSetPreviousEncryptKeys(QString folder,
                                                                QList<QByteArray> previousEncryptSecrets);
  // 51
  virtual QCoro::Task<QString> coreApiMsgMsgDeliveryReceipt(QString folder);
  // 52
  virtual QCoro::Task<void> coreApiMsgMsgConfirmDelivery(QString folder, QString receipt);
  // 31
  virtual QCoro::Task<QString> coreApiNetNetConnect(QString folder, QString bootstrap);
  // 32
  virtual QCoro::Task<void> coreApiNetNetDisconnect();
  // 33
  virtual std::shared_ptr<EventStream<NetEvent>> coreApiNetNetEventStream();
  // 34
  virtual QCoro::Task<QList<PeerInfo>> coreApiNetNetPeers();
  // 35
  virtual QCoro::Task<void> coreApiNetNetPublishIdentity(QString folder);
  // 36
  virtual QCoro::Task<void> coreApiNetNetRedial();
  // 37
  virtual QCoro::Task<ResolveResult> coreApiNetNetResolve(QString folder, QString vlad);
  // 38
  virtual std::shared_ptr<EventStream<PeerNodeEvent>> coreApiPeerNodePeerNodeEvents();
  // 39
  virtual QCoro::Task<QStringList> coreApiPeerNodePeerNodeFullPeers(QStringList peerIds);
  // 40
  virtual QCoro::Task<PeerNodeInfo> coreApiPeerNodePeerNodeInfo();
  // 41
  virtual QCoro::Task<void> coreApiPeerNodePeerNodeSetRecordKey(QString folder, QByteArray recordKey);
  // 42
  virtual QCoro::Task<PeerNodeInfo> coreApiPeerNodePeerNodeStart(QString folder, QString listenHost,
                                                                 quint16 listenPort, QStringList bootstrap,
                                                                 bool flag);
  // 43
  virtual QCoro::Task<void> coreApiPeerNodePeerNodeStop();
  // 45
  virtual QCoro::Task<std::optional<PlogInfo>> coreApiIdentityPlogInfo(QString folder);
  // 46
  virtual QCoro::Task<PreparedRotation> coreApiIdentityPrepareKeyRotation(QString folder,
                                                                          QByteArray primarySecret);
  // 47
  virtual QCoro::Task<QByteArray> coreApiIdentityPublicKeyOf(QByteArray secret);
  // 48
  virtual QCoro::Task<QList<PlogEntry>> coreApiIdentityReadEntries(QString folder);
  // 49
  virtual QCoro::Task<QByteArray> coreApiIdentityReencodeKeyForStorage(QString legacyKeyFile);
  // 50
  virtual QCoro::Task<ResolvedKeys> coreApiMsgResolvedKeys(QString folder, QString vlad);
  // 53
  virtual QCoro::Task<void> coreApiMsgSealedSend(QString folder, QString recipientVlad, QString contentType,
                                                 QString body, QByteArray primarySecret);
  // 54
  virtual QCoro::Task<SignChallengeResult> coreApiIdentitySignChallenge(QString folder, QString nonce,
                                                                        QByteArray primarySecret);
};

} // namespace ambrel
