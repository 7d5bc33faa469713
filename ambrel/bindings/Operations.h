// The callable core operations, one per core function, in the modules of the core. Parameters
// are in the core's wire order. Each checks that the bridge is initialised and throws
// StateError at the call otherwise, before any task exists; the result is a task that
// completes on the UI thread. sealedSend and peerNodeStart add their fixed arguments.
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

namespace fill {
QCoro::Task<QByteArray> fillAeadOpen(const QByteArray &key, const QByteArray &sealed);
QCoro::Task<QByteArray> fillAeadSeal(const QByteArray &key, const QByteArray &plain);
QCoro::Task<EnvelopeHeaderInfo> fillEnvelopeHeader(const QString &envelope);
QCoro::Task<FillKeys> fillIdentityKeys(const QString &folder, const QByteArray &primarySecret,
                                       const QByteArray &encryptSecret);
QCoro::Task<OutcomeInfo> fillOpenOutcome(const QString &envelope, const QByteArray &browserSignPub,
                                         const QByteArray &encryptSecret, qint64 now);
QCoro::Task<OpenedRequest> fillOpenRequest(const QString &envelope, const QByteArray &browserSignPub,
                                           const QByteArray &encryptSecret, qint64 now);
QCoro::Task<PairAccepted> fillPairAccept(const QString &folder, const ParsedOffer &offer,
                                         const QString &nickname, const QString &browserLabel,
                                         const QByteArray &primarySecret, const QByteArray &encryptSecret,
                                         qint64 now);
QCoro::Task<QString> fillPairingSas(const ParsedOffer &offer, const QByteArray &primarySecret);
QCoro::Task<ParsedOffer> fillParseOffer(const QString &pairingCode, qint64 now);
QCoro::Task<QByteArray> fillRandomKey();
QCoro::Task<RelayAuthHeaders> fillRelayAuth(const QString &method, const QString &path, qint64 now,
                                            const QByteArray &body, const QByteArray &primarySecret);
QCoro::Task<QString> fillSealResponse(const OpenedRequest &request, const FillDecision &decision,
                                      const QByteArray &primarySecret, qint64 now);
} // namespace fill

namespace identity {
QCoro::Task<PlogInfo> commitKeyRotation(const QString &folder, const QByteArray &entry, quint64 seq);
QCoro::Task<GeneratedIdentity> generateIdentity(const QString &folder);
QCoro::Task<CurrentKeys> identityCurrentKeys(const QString &folder);
QCoro::Task<std::optional<QString>> identityLogId(const QString &folder);
QCoro::Task<void> initApp();
QCoro::Task<std::optional<PlogInfo>> plogInfo(const QString &folder);
QCoro::Task<PreparedRotation> prepareKeyRotation(const QString &folder, const QByteArray &primarySecret);
QCoro::Task<QByteArray> publicKeyOf(const QByteArray &secret);
QCoro::Task<QList<PlogEntry>> readEntries(const QString &folder);
QCoro::Task<QByteArray> reencodeKeyForStorage(const QString &legacyKeyFile);
QCoro::Task<SignChallengeResult> signChallenge(const QString &folder, const QString &nonce,
                                               const QByteArray &primarySecret);
} // namespace identity

namespace msg {
QCoro::Task<QList<IncomingMessage>> msgCheck(const QString &folder, const QByteArray &primarySecret,
                                             const QByteArray &encryptSecret);
QCoro::Task<QList<IncomingMessage>> msgCheckDirect(const QString &folder, const QByteArray &primarySecret,
                                                   const QByteArray &encryptSecret);
QCoro::Task<void> msgSend(const QString &folder, const QString &recipientVlad, const QString &body,
                          const QByteArray &primarySecret);
QCoro::Task<void> msgSetPreviousEncryptKeys(const QString &folder,
                                            const QList<QByteArray> &previousEncryptSecrets);
QCoro::Task<ResolvedKeys> resolvedKeys(const QString &folder, const QString &vlad);
// The receipt of the latest drain's items that the core holds for confirmation (empty: none).
QCoro::Task<QString> msgDeliveryReceipt(const QString &folder);
// The receipt's items are stored by the application: the core marks them seen for good.
QCoro::Task<void> msgConfirmDelivery(const QString &folder, const QString &receipt);
QCoro::Task<void> sealedSend(const QString &folder, const QString &recipientVlad, const QString &body,
                             const QByteArray &primarySecret);
} // namespace msg

namespace net {
QCoro::Task<QString> netConnect(const QString &folder, const QString &bootstrap);
QCoro::Task<void> netDisconnect();
std::shared_ptr<EventStream<NetEvent>> netEventStream();
QCoro::Task<QList<PeerInfo>> netPeers();
QCoro::Task<void> netPublishIdentity(const QString &folder);
QCoro::Task<void> netRedial();
QCoro::Task<ResolveResult> netResolve(const QString &folder, const QString &vlad);
} // namespace net

namespace peer_node {
std::shared_ptr<EventStream<PeerNodeEvent>> peerNodeEvents();
QCoro::Task<QStringList> peerNodeFullPeers(const QStringList &peerIds);
QCoro::Task<PeerNodeInfo> peerNodeInfo();
QCoro::Task<void> peerNodeSetRecordKey(const QString &folder, const QByteArray &recordKey);
QCoro::Task<PeerNodeInfo> peerNodeStart(const QString &folder, quint16 listenPort,
                                        const QStringList &bootstrap);
QCoro::Task<void> peerNodeStop();
} // namespace peer_node

} // namespace ambrel
