/*
 * Forwards every operation to a method of the CoreLibApi reached through the CoreLib singleton,
 * and hands back the task or stream it gets without touching it. None of the functions is a
 * coroutine, so the singleton lookup runs during the call, and an exception from it reaches the
 * caller directly instead of being stored in a task. No state is kept here: results that a later
 * operation needs, such as a parsed offer or a prepared rotation, travel through the caller.
 */
#include "Operations.h"

#include "CoreLib.h"

namespace ambrel {

namespace detail {
// Looked up afresh on each call, so no reference to the API is held between operations. The object
// stays owned elsewhere; callers here only borrow it.
static CoreLibApi &api() {
  return CoreLib::instance().api();
}
} // namespace detail

namespace fill {

// A plain return, here and below: with co_return, an exception from api() would surface only when
// the task is awaited.
QCoro::Task<QByteArray> fillAeadOpen(const QByteArray &key, const QByteArray &sealed) {
  return detail::api().coreApiFillFillAeadOpen(key, sealed);
}

QCoro::Task<QByteArray> fillAeadSeal(const QByteArray &key, const QByteArray &plain) {
  return detail::api().coreApiFillFillAeadSeal(key, plain);
}

QCoro::Task<EnvelopeHeaderInfo> fillEnvelopeHeader(const QString &envelope) {
  return detail::api().coreApiFillFillEnvelopeHeader(envelope);
}

// The two secrets share a type, so swapping them still compiles; the primary one goes first.
QCoro::Task<FillKeys> fillIdentityKeys(const QString &folder, const QByteArray &primarySecret,
                                       const QByteArray &encryptSecret) {
  return detail::api().coreApiFillFillIdentityKeys(folder, primarySecret, encryptSecret);
}

// The time is the caller's to supply, since no clock is read at this layer.
QCoro::Task<OutcomeInfo> fillOpenOutcome(const QString &envelope, const QByteArray &browserSignPub,
                                         const QByteArray &encryptSecret, qint64 now) {
  return detail::api().coreApiFillFillOpenOutcome(envelope, browserSignPub, encryptSecret, now);
}

QCoro::Task<OpenedRequest> fillOpenRequest(const QString &envelope, const QByteArray &browserSignPub,
                                           const QByteArray &encryptSecret, qint64 now) {
  return detail::api().coreApiFillFillOpenRequest(envelope, browserSignPub, encryptSecret, now);
}

// Takes the same record type that fillParseOffer yields and fillPairingSas reads, so one parsed
// offer can serve both steps. Nickname and browserLabel are adjacent strings; the compiler won't
// notice if they are exchanged.
QCoro::Task<PairAccepted> fillPairAccept(const QString &folder, const ParsedOffer &offer,
                                         const QString &nickname, const QString &browserLabel,
                                         const QByteArray &primarySecret, const QByteArray &encryptSecret,
                                         qint64 now) {
  return detail::api().coreApiFillFillPairAccept(folder, offer, nickname, browserLabel, primarySecret,
                                                 encryptSecret, now);
}

QCoro::Task<QString> fillPairingSas(const ParsedOffer &offer, const QByteArray &primarySecret) {
  return detail::api().coreApiFillFillPairingSas(offer, primarySecret);
}

QCoro::Task<ParsedOffer> fillParseOffer(const QString &pairingCode, qint64 now) {
  return detail::api().coreApiFillFillParseOffer(pairingCode, now);
}

QCoro::Task<QByteArray> fillRandomKey() {
  return detail::api().coreApiFillFillRandomKey();
}

// Here the time sits between path and body, while the other operations in this namespace that take
// one have it last.
QCoro::Task<RelayAuthHeaders> fillRelayAuth(const QString &method, const QString &path, qint64 now,
                                            const QByteArray &body, const QByteArray &primarySecret) {
  return detail::api().coreApiFillFillRelayAuth(method, path, now, body, primarySecret);
}

// Needs the whole OpenedRequest, the type fillOpenRequest yields, so the caller has to keep that
// record until a decision exists.
QCoro::Task<QString> fillSealResponse(const OpenedRequest &request, const FillDecision &decision,
                                      const QByteArray &primarySecret, qint64 now) {
  return detail::api().coreApiFillFillSealResponse(request, decision, primarySecret, now);
}

} // namespace fill

namespace identity {

// Entry and seq match the fields of the PreparedRotation that prepareKeyRotation yields. Nothing
// here links the two calls, so the caller carries both values over from the same preparation.
QCoro::Task<PlogInfo> commitKeyRotation(const QString &folder, const QByteArray &entry, quint64 seq) {
  return detail::api().coreApiIdentityCommitKeyRotation(folder, entry, seq);
}

QCoro::Task<GeneratedIdentity> generateIdentity(const QString &folder) {
  return detail::api().coreApiIdentityGenerateIdentity(folder);
}

QCoro::Task<CurrentKeys> identityCurrentKeys(const QString &folder) {
  return detail::api().coreApiIdentityIdentityCurrentKeys(folder);
}

// An absent id is a disengaged optional, which is distinct from an empty string; test it before
// dereferencing.
QCoro::Task<std::optional<QString>> identityLogId(const QString &folder) {
  return detail::api().coreApiIdentityIdentityLogId(folder);
}

QCoro::Task<void> initApp() {
  return detail::api().coreApiIdentityInitApp();
}

QCoro::Task<std::optional<PlogInfo>> plogInfo(const QString &folder) {
  return detail::api().coreApiIdentityPlogInfo(folder);
}

QCoro::Task<PreparedRotation> prepareKeyRotation(const QString &folder, const QByteArray &primarySecret) {
  return detail::api().coreApiIdentityPrepareKeyRotation(folder, primarySecret);
}

QCoro::Task<QByteArray> publicKeyOf(const QByteArray &secret) {
  return detail::api().coreApiIdentityPublicKeyOf(secret);
}

QCoro::Task<QList<PlogEntry>> readEntries(const QString &folder) {
  return detail::api().coreApiIdentityReadEntries(folder);
}

QCoro::Task<QByteArray> reencodeKeyForStorage(const QString &legacyKeyFile) {
  return detail::api().coreApiIdentityReencodeKeyForStorage(legacyKeyFile);
}

QCoro::Task<SignChallengeResult> signChallenge(const QString &folder, const QString &nonce,
                                               const QByteArray &primarySecret) {
  return detail::api().coreApiIdentitySignChallenge(folder, nonce, primarySecret);
}

} // namespace identity

namespace msg {

QCoro::Task<QList<IncomingMessage>> msgCheck(const QString &folder, const QByteArray &primarySecret,
                                             const QByteArray &encryptSecret) {
  return detail::api().coreApiMsgMsgCheck(folder, primarySecret, encryptSecret);
}

// Same signature as msgCheck but a different core function, so mixing them up goes unnoticed by
// the compiler.
QCoro::Task<QList<IncomingMessage>> msgCheckDirect(const QString &folder, const QByteArray &primarySecret,
                                                   const QByteArray &encryptSecret) {
  return detail::api().coreApiMsgMsgCheckDirect(folder, primarySecret, encryptSecret);
}

QCoro::Task<void> msgSend(const QString &folder, const QString &recipientVlad, const QString &body,
                          const QByteArray &primarySecret) {
  return detail::api().coreApiMsgMsgSend(folder, recipientVlad, body, primarySecret);
}

QCoro::Task<void> msgSetPreviousEncryptKeys(const QString &folder,
                                            const QList<QByteArray> &previousEncryptSecrets) {
  return detail::api().coreApiMsgMsgSetPreviousEncryptKeys(folder, previousEncryptSecrets);
}

QCoro::Task<ResolvedKeys> resolvedKeys(const QString &folder, const QString &vlad) {
  return detail::api().coreApiMsgResolvedKeys(folder, vlad);
}

QCoro::Task<QString> msgDeliveryReceipt(const QString &folder) {
  return detail::api().coreApiMsgMsgDeliveryReceipt(folder);
}

// Expects the string msgDeliveryReceipt gave, unmodified. An empty receipt is not filtered out
// here, so the caller checks for it.
QCoro::Task<void> msgConfirmDelivery(const QString &folder, const QString &receipt) {
  return detail::api().coreApiMsgMsgConfirmDelivery(folder, receipt);
}

QCoro::Task<void> sealedSend(const QString &folder, const QString &recipientVlad, const QString &body,
                             const QByteArray &primarySecret) {
  // The content type is fixed and goes between recipient and body. These are neighbouring strings,
  // so their order has to be checked by eye when the call changes.
  return detail::api().coreApiMsgSealedSend(
      folder, recipientVlad, QStringLiteral("application/vnd.tallowmark.group+json"), body, primarySecret);
}

} // namespace msg

namespace net {

QCoro::Task<QString> netConnect(const QString &folder, const QString &bootstrap) {
  return detail::api().coreApiNetNetConnect(folder, bootstrap);
}

QCoro::Task<void> netDisconnect() {
  return detail::api().coreApiNetNetDisconnect();
}

// Returns a stream at once instead of a task. The caller should hold on to the pointer while it
// wants events, because EventStream's destructor runs its release hook, and only one listen() call
// is accepted.
std::shared_ptr<EventStream<NetEvent>> netEventStream() {
  return detail::api().coreApiNetNetEventStream();
}

QCoro::Task<QList<PeerInfo>> netPeers() {
  return detail::api().coreApiNetNetPeers();
}

QCoro::Task<void> netPublishIdentity(const QString &folder) {
  return detail::api().coreApiNetNetPublishIdentity(folder);
}

QCoro::Task<void> netRedial() {
  return detail::api().coreApiNetNetRedial();
}

QCoro::Task<ResolveResult> netResolve(const QString &folder, const QString &vlad) {
  return detail::api().coreApiNetNetResolve(folder, vlad);
}

} // namespace net

namespace peer_node {

std::shared_ptr<EventStream<PeerNodeEvent>> peerNodeEvents() {
  return detail::api().coreApiPeerNodePeerNodeEvents();
}

QCoro::Task<QStringList> peerNodeFullPeers(const QStringList &peerIds) {
  return detail::api().coreApiPeerNodePeerNodeFullPeers(peerIds);
}

QCoro::Task<PeerNodeInfo> peerNodeInfo() {
  return detail::api().coreApiPeerNodePeerNodeInfo();
}

QCoro::Task<void> peerNodeSetRecordKey(const QString &folder, const QByteArray &recordKey) {
  return detail::api().coreApiPeerNodePeerNodeSetRecordKey(folder, recordKey);
}

QCoro::Task<PeerNodeInfo> peerNodeStart(const QString &folder, quint16 listenPort,
                                        const QStringList &bootstrap) {
  return detail::api().coreApiPeerNodePeerNodeStart(folder, QStringLiteral("0.0.0.0"), listenPort, bootstrap,
                                                    false);
}

QCoro::Task<void> peerNodeStop() {
  return detail::api().coreApiPeerNodePeerNodeStop();
}

} // namespace peer_node

} // namespace ambrel
