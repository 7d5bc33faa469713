// The real core API: every method encodes its arguments into a library buffer and dispatches
// them by function id (ids and error decoders come from the core's function table).
#pragma once

#include "CoreLibApi.h"
#include "CoreLibApiImplPlatform.h"

namespace ambrel {

// Joins two bases: CoreLibApi gives the interface that callers use, and CoreLibApiImplPlatform
// gives the constructors, which are inherited so that an object is created with that base's
// arguments. The class adds no data of its own. Bases are built in the listed order and destroyed
// in reverse, so the platform part is gone before the interface part. A method added to CoreLibApi
// without an override here still compiles, and then fails at run time with the "is not scripted"
// error.
class CoreLibApiImpl : public CoreLibApi, public CoreLibApiImplPlatform {
public:
  using CoreLibApiImplPlatform::CoreLibApiImplPlatform;

  // The override keyword makes the compiler compare the signature with CoreLibApi. If seq became
  // qint64 in only one of the two, the build would stop; without the keyword this would be a
  // separate method, and calls through the interface would reach the failing default.
  QCoro::Task<PlogInfo> coreApiIdentityCommitKeyRotation(QString folder, QByteArray entry,
                                                         quint64 seq) override;
  QCoro::Task<QByteArray> coreApiFillFillAeadOpen(QByteArray key, QByteArray sealed) override;
  QCoro::Task<QByteArray> coreApiFillFillAeadSeal(QByteArray key, QByteArray plain) override;
  QCoro::Task<EnvelopeHeaderInfo> coreApiFillFillEnvelopeHeader(QString envelope) override;
  QCoro::Task<FillKeys> coreApiFillFillIdentityKeys(QString folder, QByteArray primarySecret,
                                                    QByteArray encryptSecret) override;
  QCoro::Task<OutcomeInfo> coreApiFillFillOpenOutcome(QString envelope, QByteArray browserSignPub,
                                                      QByteArray encryptSecret, qint64 now) override;
  QCoro::Task<OpenedRequest> coreApiFillFillOpenRequest(QString envelope, QByteArray browserSignPub,
                                                        QByteArray encryptSecret, qint64 now) override;
  // Only types are compared with the interface, not parameter names. Exchanging nickname and
  // browserLabel in one declaration goes unnoticed, so keep the order equal in the interface, here
  // and in the definition.
  QCoro::Task<PairAccepted> coreApiFillFillPairAccept(QString folder, ParsedOffer offer, QString nickname,
                                                      QString browserLabel, QByteArray primarySecret,
                                                      QByteArray encryptSecret, qint64 now) override;
  QCoro::Task<QString> coreApiFillFillPairingSas(ParsedOffer offer, QByteArray primarySecret) override;
  // The parsed offer is later taken by value in the PairingSas and PairAccept methods, so one
  // result can serve both calls.
  QCoro::Task<ParsedOffer> coreApiFillFillParseOffer(QString pairingCode, qint64 now) override;
  QCoro::Task<QByteArray> coreApiFillFillRandomKey() override;
  QCoro::Task<RelayAuthHeaders> coreApiFillFillRelayAuth(QString method, QString path, qint64 now,
                                                         QByteArray body, QByteArray primarySecret) override;
  QCoro::Task<QString> coreApiFillFillSealResponse(OpenedRequest request, FillDecision decision,
                                                   QByteArray primarySecret, qint64 now) override;
  QCoro::Task<GeneratedIdentity> coreApiIdentityGenerateIdentity(QString folder) override;
  QCoro::Task<CurrentKeys> coreApiIdentityIdentityCurrentKeys(QString folder) override;
  // Two layers have to be unwrapped: awaiting the task gives an optional, and that may be empty.
  QCoro::Task<std::optional<QString>> coreApiIdentityIdentityLogId(QString folder) override;
  QCoro::Task<void> coreApiIdentityInitApp() override;
  QCoro::Task<QList<IncomingMessage>> coreApiMsgMsgCheck(QString folder, QByteArray primarySecret,
                                                         QByteArray encryptSecret) override;
  QCoro::Task<QList<IncomingMessage>> coreApiMsgMsgCheckDirect(QString folder, QByteArray primarySecret,
                                                               QByteArray encryptSecret) override;
  QCoro::Task<void> coreApiMsgMsgSend(QString folder, QString recipientVlad, QString body,
                                      QByteArray primarySecret) override;
  // Returns no value, so await the task to learn whether the call failed.
  QCoro::Task<void> coreApiMsgMsgSetPreviousEncryptKeys(QString folder,
                                                        QList<QByteArray> previousEncryptSecrets) override;
  QCoro::Task<QString> coreApiMsgMsgDeliveryReceipt(QString folder) override;
  QCoro::Task<void> coreApiMsgMsgConfirmDelivery(QString folder, QString receipt) override;
  QCoro::Task<QString> coreApiNetNetConnect(QString folder, QString bootstrap) override;
  QCoro::Task<void> coreApiNetNetDisconnect() override;
  // The caller receives shared ownership of the stream, directly and not in a task, so it can be
  // opened from code that is not a coroutine.
  std::shared_ptr<EventStream<NetEvent>> coreApiNetNetEventStream() override;
  QCoro::Task<QList<PeerInfo>> coreApiNetNetPeers() override;
  QCoro::Task<void> coreApiNetNetPublishIdentity(QString folder) override;
  QCoro::Task<void> coreApiNetNetRedial() override;
  QCoro::Task<ResolveResult> coreApiNetNetResolve(QString folder, QString vlad) override;
  std::shared_ptr<EventStream<PeerNodeEvent>> coreApiPeerNodePeerNodeEvents() override;
  QCoro::Task<QStringList> coreApiPeerNodePeerNodeFullPeers(QStringList peerIds) override;
  QCoro::Task<PeerNodeInfo> coreApiPeerNodePeerNodeInfo() override;
  QCoro::Task<void> coreApiPeerNodePeerNodeSetRecordKey(QString folder, QByteArray recordKey) override;
  // Neither this declaration nor the interface gives default arguments, so callers must write out
  // the port, the bootstrap list and the flag.
  QCoro::Task<PeerNodeInfo> coreApiPeerNodePeerNodeStart(QString folder, QString listenHost,
                                                         quint16 listenPort, QStringList bootstrap,
                                                         bool flag) override;
  QCoro::Task<void> coreApiPeerNodePeerNodeStop() override;
  QCoro::Task<std::optional<PlogInfo>> coreApiIdentityPlogInfo(QString folder) override;
  QCoro::Task<PreparedRotation> coreApiIdentityPrepareKeyRotation(QString folder,
                                                                  QByteArray primarySecret) override;
  // Argument and result are both QByteArray, so calling code can mix up the secret and the public
  // key without a type error.
  QCoro::Task<QByteArray> coreApiIdentityPublicKeyOf(QByteArray secret) override;
  QCoro::Task<QList<PlogEntry>> coreApiIdentityReadEntries(QString folder) override;
  QCoro::Task<QByteArray> coreApiIdentityReencodeKeyForStorage(QString legacyKeyFile) override;
  QCoro::Task<ResolvedKeys> coreApiMsgResolvedKeys(QString folder, QString vlad) override;
  // Has one more string than coreApiMsgMsgSend, contentType in third place, which moves body to
  // fourth.
  QCoro::Task<void> coreApiMsgSealedSend(QString folder, QString recipientVlad, QString contentType,
                                         QString body, QByteArray primarySecret) override;
  QCoro::Task<SignChallengeResult> coreApiIdentitySignChallenge(QString folder, QString nonce,
                                                                QByteArray primarySecret) override;
};

} // namespace ambrel
