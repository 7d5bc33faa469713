/*
 * Supplies the fallback behaviour of a core whose functions have not been overridden. The
 * asynchronous methods return a task that carries a FaultError naming the function, and the two
 * stream methods throw the same kind of error directly. The tasks come from one small coroutine
 * template, notScripted, which turns a throw into a failed task. A caller therefore meets the
 * error at co_await for a task, but at the call itself for a stream. Arguments are ignored and no
 * state is kept, so repeated calls fail in the same way.
 */
#include "CoreLibApi.h"

#include "Errors.h"

namespace ambrel {

namespace {

// Must stay a coroutine. The co_return statements below are never reached, but their presence
// makes the compiler build a task around the body; the promise catches the throw and rethrows it
// when the task is awaited. Without them the exception would leave at the call, before the caller
// has a task to await. T must be default constructible, because the unreachable T{} is still
// compiled.
template <typename T> QCoro::Task<T> notScripted(const char *name) {
  // The name leads the message, so notScripted<QString>("coreApiNetNetConnect") fails with
  // "coreApiNetNetConnect is not scripted". The pointer is read only here, and the callers pass
  // string literals, which outlive the task.
  throw FaultError(std::string(name) + " is not scripted");
  // A void task finishes through return_void and other tasks through return_value, so the branch
  // has to be chosen at compile time for each T.
  if constexpr (std::is_void_v<T>)
    co_return;
  else
    co_return T{};
}

} // namespace

// This method and the other task fallbacks are plain functions, not coroutines: they hand back the
// task that notScripted made. The parameters are unnamed because nothing reads them.
QCoro::Task<PlogInfo> CoreLibApi::coreApiIdentityCommitKeyRotation(QString, QByteArray, quint64) {
  return notScripted<PlogInfo>("coreApiIdentityCommitKeyRotation");
}

QCoro::Task<QByteArray> CoreLibApi::coreApiFillFillAeadOpen(QByteArray, QByteArray) {
  return notScripted<QByteArray>("coreApiFillFillAeadOpen");
}

// The compiler does not check the name in the literal. Seal and Open share one signature, so a
// copied body with the wrong name would still build and would point a failing test at the wrong
// method.
QCoro::Task<QByteArray> CoreLibApi::coreApiFillFillAeadSeal(QByteArray, QByteArray) {
  return notScripted<QByteArray>("coreApiFillFillAeadSeal");
}

QCoro::Task<EnvelopeHeaderInfo> CoreLibApi::coreApiFillFillEnvelopeHeader(QString) {
  return notScripted<EnvelopeHeaderInfo>("coreApiFillFillEnvelopeHeader");
}

QCoro::Task<FillKeys> CoreLibApi::coreApiFillFillIdentityKeys(QString, QByteArray, QByteArray) {
  return notScripted<FillKeys>("coreApiFillFillIdentityKeys");
}

QCoro::Task<OutcomeInfo> CoreLibApi::coreApiFillFillOpenOutcome(QString, QByteArray, QByteArray, qint64) {
  return notScripted<OutcomeInfo>("coreApiFillFillOpenOutcome");
}

QCoro::Task<OpenedRequest> CoreLibApi::coreApiFillFillOpenRequest(QString, QByteArray, QByteArray, qint64) {
  return notScripted<OpenedRequest>("coreApiFillFillOpenRequest");
}

QCoro::Task<PairAccepted> CoreLibApi::coreApiFillFillPairAccept(QString, ParsedOffer, QString, QString,
                                                                QByteArray, QByteArray, qint64) {
  return notScripted<PairAccepted>("coreApiFillFillPairAccept");
}

QCoro::Task<QString> CoreLibApi::coreApiFillFillPairingSas(ParsedOffer, QByteArray) {
  return notScripted<QString>("coreApiFillFillPairingSas");
}

// The result type is an argument of the PairAccept and PairingSas methods, so a test that follows
// that path has to override this method or build a ParsedOffer itself.
QCoro::Task<ParsedOffer> CoreLibApi::coreApiFillFillParseOffer(QString, qint64) {
  return notScripted<ParsedOffer>("coreApiFillFillParseOffer");
}

QCoro::Task<QByteArray> CoreLibApi::coreApiFillFillRandomKey() {
  return notScripted<QByteArray>("coreApiFillFillRandomKey");
}

QCoro::Task<RelayAuthHeaders> CoreLibApi::coreApiFillFillRelayAuth(QString, QString, qint64, QByteArray,
                                                                   QByteArray) {
  return notScripted<RelayAuthHeaders>("coreApiFillFillRelayAuth");
}

QCoro::Task<QString> CoreLibApi::coreApiFillFillSealResponse(OpenedRequest, FillDecision, QByteArray,
                                                             qint64) {
  return notScripted<QString>("coreApiFillFillSealResponse");
}

QCoro::Task<GeneratedIdentity> CoreLibApi::coreApiIdentityGenerateIdentity(QString) {
  return notScripted<GeneratedIdentity>("coreApiIdentityGenerateIdentity");
}

QCoro::Task<CurrentKeys> CoreLibApi::coreApiIdentityIdentityCurrentKeys(QString) {
  return notScripted<CurrentKeys>("coreApiIdentityIdentityCurrentKeys");
}

// An unscripted call fails and does not yield an empty optional, so a forgotten override cannot be
// mistaken for a scripted answer without a value.
QCoro::Task<std::optional<QString>> CoreLibApi::coreApiIdentityIdentityLogId(QString) {
  return notScripted<std::optional<QString>>("coreApiIdentityIdentityLogId");
}

// There is no result to inspect, so the failure shows only when the task is awaited; a caller that
// drops the task carries on as if the call had worked.
QCoro::Task<void> CoreLibApi::coreApiIdentityInitApp() {
  return notScripted<void>("coreApiIdentityInitApp");
}

// The template argument has to repeat the declared result type, because a task of one type does
// not convert to a task of another.
QCoro::Task<QList<IncomingMessage>> CoreLibApi::coreApiMsgMsgCheck(QString, QByteArray, QByteArray) {
  return notScripted<QList<IncomingMessage>>("coreApiMsgMsgCheck");
}

QCoro::Task<QList<IncomingMessage>> CoreLibApi::coreApiMsgMsgCheckDirect(QString, QByteArray, QByteArray) {
  return notScripted<QList<IncomingMessage>>("coreApiMsgMsgCheckDirect");
}

QCoro::Task<void> CoreLibApi::coreApiMsgMsgSend(QString, QString, QString, QByteArray) {
  return notScripted<void>("coreApiMsgMsgSend");
}

QCoro::Task<void> CoreLibApi::coreApiMsgMsgSetPreviousEncryptKeys(QString, QList<QByteArray>) {
  return notScripted<void>("coreApiMsgMsgSetPreviousEncryptKeys");
}

QCoro::Task<QString> CoreLibApi::coreApiMsgMsgDeliveryReceipt(QString) {
  return notScripted<QString>("coreApiMsgMsgDeliveryReceipt");
}

QCoro::Task<void> CoreLibApi::coreApiMsgMsgConfirmDelivery(QString, QString) {
  return notScripted<void>("coreApiMsgMsgConfirmDelivery");
}

QCoro::Task<QString> CoreLibApi::coreApiNetNetConnect(QString, QString) {
  return notScripted<QString>("coreApiNetNetConnect");
}

QCoro::Task<void> CoreLibApi::coreApiNetNetDisconnect() {
  return notScripted<void>("coreApiNetNetDisconnect");
}

// Does not go through notScripted, because a shared_ptr has no place to hold an exception for
// later. The throw leaves from the call, so a handler must surround the call and not a later
// await.
std::shared_ptr<EventStream<NetEvent>> CoreLibApi::coreApiNetNetEventStream() {
  throw FaultError(std::string("coreApiNetNetEventStream is not scripted"));
}

QCoro::Task<QList<PeerInfo>> CoreLibApi::coreApiNetNetPeers() {
  return notScripted<QList<PeerInfo>>("coreApiNetNetPeers");
}

QCoro::Task<void> CoreLibApi::coreApiNetNetPublishIdentity(QString) {
  return notScripted<void>("coreApiNetNetPublishIdentity");
}

QCoro::Task<void> CoreLibApi::coreApiNetNetRedial() {
  return notScripted<void>("coreApiNetNetRedial");
}

QCoro::Task<ResolveResult> CoreLibApi::coreApiNetNetResolve(QString, QString) {
  return notScripted<ResolveResult>("coreApiNetNetResolve");
}

// Throws at the call as coreApiNetNetEventStream does, so a test whose code subscribes to this
// stream must override it even if it sends no events.
std::shared_ptr<EventStream<PeerNodeEvent>> CoreLibApi::coreApiPeerNodePeerNodeEvents() {
  throw FaultError(std::string("coreApiPeerNodePeerNodeEvents is not scripted"));
}

QCoro::Task<QStringList> CoreLibApi::coreApiPeerNodePeerNodeFullPeers(QStringList) {
  return notScripted<QStringList>("coreApiPeerNodePeerNodeFullPeers");
}

QCoro::Task<PeerNodeInfo> CoreLibApi::coreApiPeerNodePeerNodeInfo() {
  return notScripted<PeerNodeInfo>("coreApiPeerNodePeerNodeInfo");
}

QCoro::Task<void> CoreLibApi::coreApiPeerNodePeerNodeSetRecordKey(QString, QByteArray) {
  return notScripted<void>("coreApiPeerNodePeerNodeSetRecordKey");
}

QCoro::Task<PeerNodeInfo> CoreLibApi::coreApiPeerNodePeerNodeStart(QString, QString, quint16, QStringList,
                                                                   bool) {
  return notScripted<PeerNodeInfo>("coreApiPeerNodePeerNodeStart");
}

QCoro::Task<void> CoreLibApi::coreApiPeerNodePeerNodeStop() {
  return notScripted<void>("coreApiPeerNodePeerNodeStop");
}

QCoro::Task<std::optional<PlogInfo>> CoreLibApi::coreApiIdentityPlogInfo(QString) {
  return notScripted<std::optional<PlogInfo>>("coreApiIdentityPlogInfo");
}

QCoro::Task<PreparedRotation> CoreLibApi::coreApiIdentityPrepareKeyRotation(QString, QByteArray) {
  return notScripted<PreparedRotation>("coreApiIdentityPrepareKeyRotation");
}

// Bytes returned by default could pass for a real key in a test; a failed task cannot.
QCoro::Task<QByteArray> CoreLibApi::coreApiIdentityPublicKeyOf(QByteArray) {
  return notScripted<QByteArray>("coreApiIdentityPublicKeyOf");
}

QCoro::Task<QList<PlogEntry>> CoreLibApi::coreApiIdentityReadEntries(QString) {
  return notScripted<QList<PlogEntry>>("coreApiIdentityReadEntries");
}

QCoro::Task<QByteArray> CoreLibApi::coreApiIdentityReencodeKeyForStorage(QString) {
  return notScripted<QByteArray>("coreApiIdentityReencodeKeyForStorage");
}

QCoro::Task<ResolvedKeys> CoreLibApi::coreApiMsgResolvedKeys(QString, QString) {
  return notScripted<ResolvedKeys>("coreApiMsgResolvedKeys");
}

QCoro::Task<void> CoreLibApi::coreApiMsgSealedSend(QString, QString, QString, QString, QByteArray) {
  return notScripted<void>("coreApiMsgSealedSend");
}

QCoro::Task<SignChallengeResult> CoreLibApi::coreApiIdentitySignChallenge(QString, QString, QByteArray) {
  return notScripted<SignChallengeResult>("coreApiIdentitySignChallenge");
}

} // namespace ambrel
