/*
 * Turns typed core calls into dispatches by number. The function table is expanded at compile time
 * into named constants that hold a function's id and whether it has an error decoder. An
 * asynchronous method picks its constant, names the result type and hands its arguments in
 * declared order to call; the two stream methods give only the id to openStream. The methods keep
 * no state and check no values, so constant, result type and argument order together must match
 * what the core expects. The compiler does not compare them with the table, so a wrong constant
 * can still build.
 */
#include "CoreLibApiImpl.h"

namespace ambrel {

namespace {
// One table row reduced to what dispatch needs. The macro fills it by position, so the order of
// the two fields matters, and it has to stay usable in a constant expression.
struct Fn {
  // The macro initialises this inside braces, which forbid narrowing: a table id that does not fit
  // in 32 signed bits stops the build and is not cut short.
  int32_t id;
  // Passed to call next to the id; the stream methods do not use it.
  bool hasErrorDecoder;
};
namespace fn {
// A table row named msgSend becomes the constant fn::msgSend. An err of 0 gives hasErrorDecoder
// false, and a nonzero one gives true. The module, args and result columns are dropped, so a
// changed result type in the table goes unnoticed here and the template argument of the matching
// method must be edited by hand. The macro has to exist before the include, and undefining it
// afterwards leaves the name free for another expansion. The maybe_unused attribute keeps rows
// that no method refers to from raising warnings.
#define AMBREL_FN(id, module, name, args, result, err) [[maybe_unused]] constexpr Fn name{id, (err) != 0};
#include "bridge/CoreFunctions.def"
#undef AMBREL_FN
} // namespace fn
} // namespace

// Sets the pattern for the task methods below. The result type is spelled out because the
// arguments do not reveal it. The method is not a coroutine: it returns the task that call makes,
// and its own parameters end with it, so the task must not rely on references to them. Renaming
// the table row breaks the build here, while a new id needs only a rebuild.
QCoro::Task<PlogInfo> CoreLibApiImpl::coreApiIdentityCommitKeyRotation(QString folder, QByteArray entry,
                                                                       quint64 seq) {
  return call<PlogInfo>(fn::commitKeyRotation.id, fn::commitKeyRotation.hasErrorDecoder, folder, entry, seq);
}

// Open and Seal have the same parameter and result types, so only the constant tells them apart;
// with the constants swapped the code would build and run the other function.
QCoro::Task<QByteArray> CoreLibApiImpl::coreApiFillFillAeadOpen(QByteArray key, QByteArray sealed) {
  return call<QByteArray>(fn::fillAeadOpen.id, fn::fillAeadOpen.hasErrorDecoder, key, sealed);
}

QCoro::Task<QByteArray> CoreLibApiImpl::coreApiFillFillAeadSeal(QByteArray key, QByteArray plain) {
  return call<QByteArray>(fn::fillAeadSeal.id, fn::fillAeadSeal.hasErrorDecoder, key, plain);
}

QCoro::Task<EnvelopeHeaderInfo> CoreLibApiImpl::coreApiFillFillEnvelopeHeader(QString envelope) {
  return call<EnvelopeHeaderInfo>(fn::fillEnvelopeHeader.id, fn::fillEnvelopeHeader.hasErrorDecoder,
                                  envelope);
}

QCoro::Task<FillKeys> CoreLibApiImpl::coreApiFillFillIdentityKeys(QString folder, QByteArray primarySecret,
                                                                  QByteArray encryptSecret) {
  return call<FillKeys>(fn::fillIdentityKeys.id, fn::fillIdentityKeys.hasErrorDecoder, folder, primarySecret,
                        encryptSecret);
}

// Shares its parameter list with coreApiFillFillOpenRequest but yields another record. The
// constant and the template argument must change together, or the bytes of one record would be
// read as the other.
QCoro::Task<OutcomeInfo> CoreLibApiImpl::coreApiFillFillOpenOutcome(QString envelope,
                                                                    QByteArray browserSignPub,
                                                                    QByteArray encryptSecret, qint64 now) {
  return call<OutcomeInfo>(fn::fillOpenOutcome.id, fn::fillOpenOutcome.hasErrorDecoder, envelope,
                           browserSignPub, encryptSecret, now);
}

QCoro::Task<OpenedRequest> CoreLibApiImpl::coreApiFillFillOpenRequest(QString envelope,
                                                                      QByteArray browserSignPub,
                                                                      QByteArray encryptSecret, qint64 now) {
  return call<OpenedRequest>(fn::fillOpenRequest.id, fn::fillOpenRequest.hasErrorDecoder, envelope,
                             browserSignPub, encryptSecret, now);
}

// The offer is the record type that coreApiFillFillParseOffer yields. nickname and browserLabel
// are both QString, and primarySecret and encryptSecret both QByteArray, so exchanging either pair
// gives no compile error and puts the values in the wrong slots.
QCoro::Task<PairAccepted> CoreLibApiImpl::coreApiFillFillPairAccept(QString folder, ParsedOffer offer,
                                                                    QString nickname, QString browserLabel,
                                                                    QByteArray primarySecret,
                                                                    QByteArray encryptSecret, qint64 now) {
  return call<PairAccepted>(fn::fillPairAccept.id, fn::fillPairAccept.hasErrorDecoder, folder, offer,
                            nickname, browserLabel, primarySecret, encryptSecret, now);
}

QCoro::Task<QString> CoreLibApiImpl::coreApiFillFillPairingSas(ParsedOffer offer, QByteArray primarySecret) {
  return call<QString>(fn::fillPairingSas.id, fn::fillPairingSas.hasErrorDecoder, offer, primarySecret);
}

// This layer reads no clock: the time is whatever the caller passes as now, and it goes on
// unchecked.
QCoro::Task<ParsedOffer> CoreLibApiImpl::coreApiFillFillParseOffer(QString pairingCode, qint64 now) {
  return call<ParsedOffer>(fn::fillParseOffer.id, fn::fillParseOffer.hasErrorDecoder, pairingCode, now);
}

QCoro::Task<QByteArray> CoreLibApiImpl::coreApiFillFillRandomKey() {
  return call<QByteArray>(fn::fillRandomKey.id, fn::fillRandomKey.hasErrorDecoder);
}

// Here now stands third, before body, while the other fill methods that take it have it last. Keep
// this order when passing the arguments on.
QCoro::Task<RelayAuthHeaders> CoreLibApiImpl::coreApiFillFillRelayAuth(QString method, QString path,
                                                                       qint64 now, QByteArray body,
                                                                       QByteArray primarySecret) {
  return call<RelayAuthHeaders>(fn::fillRelayAuth.id, fn::fillRelayAuth.hasErrorDecoder, method, path, now,
                                body, primarySecret);
}

// The request has the record type that coreApiFillFillOpenRequest returns, so a caller keeps that
// record after opening and passes it back with the decision.
QCoro::Task<QString> CoreLibApiImpl::coreApiFillFillSealResponse(OpenedRequest request, FillDecision decision,
                                                                 QByteArray primarySecret, qint64 now) {
  return call<QString>(fn::fillSealResponse.id, fn::fillSealResponse.hasErrorDecoder, request, decision,
                       primarySecret, now);
}

QCoro::Task<GeneratedIdentity> CoreLibApiImpl::coreApiIdentityGenerateIdentity(QString folder) {
  return call<GeneratedIdentity>(fn::generateIdentity.id, fn::generateIdentity.hasErrorDecoder, folder);
}

QCoro::Task<CurrentKeys> CoreLibApiImpl::coreApiIdentityIdentityCurrentKeys(QString folder) {
  return call<CurrentKeys>(fn::identityCurrentKeys.id, fn::identityCurrentKeys.hasErrorDecoder, folder);
}

// An answer without a value arrives as an empty optional, which is distinct from an empty string,
// so callers must test it before use.
QCoro::Task<std::optional<QString>> CoreLibApiImpl::coreApiIdentityIdentityLogId(QString folder) {
  return call<std::optional<QString>>(fn::identityLogId.id, fn::identityLogId.hasErrorDecoder, folder);
}

// Nothing follows the decoder flag because the function takes no arguments. The void task tells
// the caller only that the call finished or failed.
QCoro::Task<void> CoreLibApiImpl::coreApiIdentityInitApp() {
  return call<void>(fn::initApp.id, fn::initApp.hasErrorDecoder);
}

QCoro::Task<QList<IncomingMessage>>
CoreLibApiImpl::coreApiMsgMsgCheck(QString folder, QByteArray primarySecret, QByteArray encryptSecret) {
  return call<QList<IncomingMessage>>(fn::msgCheck.id, fn::msgCheck.hasErrorDecoder, folder, primarySecret,
                                      encryptSecret);
}

// Differs from coreApiMsgMsgCheck only in the constant, so a copy that keeps the old one would
// silently run the other check.
QCoro::Task<QList<IncomingMessage>>
CoreLibApiImpl::coreApiMsgMsgCheckDirect(QString folder, QByteArray primarySecret, QByteArray encryptSecret) {
  return call<QList<IncomingMessage>>(fn::msgCheckDirect.id, fn::msgCheckDirect.hasErrorDecoder, folder,
                                      primarySecret, encryptSecret);
}

QCoro::Task<void> CoreLibApiImpl::coreApiMsgMsgSend(QString folder, QString recipientVlad, QString body,
                                                    QByteArray primarySecret) {
  return call<void>(fn::msgSend.id, fn::msgSend.hasErrorDecoder, folder, recipientVlad, body, primarySecret);
}

// The list travels as one argument after folder and is not spread out, so an empty list still
// fills its place.
QCoro::Task<void>
CoreLibApiImpl::coreApiMsgMsgSetPreviousEncryptKeys(QString folder,
                                                    QList<QByteArray> previousEncryptSecrets) {
  return call<void>(fn::msgSetPreviousEncryptKeys.id, fn::msgSetPreviousEncryptKeys.hasErrorDecoder, folder,
                    previousEncryptSecrets);
}

QCoro::Task<QString> CoreLibApiImpl::coreApiMsgMsgDeliveryReceipt(QString folder) {
  return call<QString>(fn::msgDeliveryReceipt.id, fn::msgDeliveryReceipt.hasErrorDecoder, folder);
}

// Takes a string of the type that coreApiMsgMsgDeliveryReceipt returns. Nothing here checks that
// the receipt belongs to the given folder.
QCoro::Task<void> CoreLibApiImpl::coreApiMsgMsgConfirmDelivery(QString folder, QString receipt) {
  return call<void>(fn::msgConfirmDelivery.id, fn::msgConfirmDelivery.hasErrorDecoder, folder, receipt);
}

QCoro::Task<QString> CoreLibApiImpl::coreApiNetNetConnect(QString folder, QString bootstrap) {
  return call<QString>(fn::netConnect.id, fn::netConnect.hasErrorDecoder, folder, bootstrap);
}

QCoro::Task<void> CoreLibApiImpl::coreApiNetNetDisconnect() {
  return call<void>(fn::netDisconnect.id, fn::netDisconnect.hasErrorDecoder);
}

// A stream is opened with the id alone, and there is nothing to await. The event type must suit
// the events of this id, since nothing here compares the two.
std::shared_ptr<EventStream<NetEvent>> CoreLibApiImpl::coreApiNetNetEventStream() {
  return openStream<NetEvent>(fn::netEventStream.id);
}

QCoro::Task<QList<PeerInfo>> CoreLibApiImpl::coreApiNetNetPeers() {
  return call<QList<PeerInfo>>(fn::netPeers.id, fn::netPeers.hasErrorDecoder);
}

QCoro::Task<void> CoreLibApiImpl::coreApiNetNetPublishIdentity(QString folder) {
  return call<void>(fn::netPublishIdentity.id, fn::netPublishIdentity.hasErrorDecoder, folder);
}

QCoro::Task<void> CoreLibApiImpl::coreApiNetNetRedial() {
  return call<void>(fn::netRedial.id, fn::netRedial.hasErrorDecoder);
}

// Takes the same arguments as coreApiMsgResolvedKeys but uses another row and another result
// record.
QCoro::Task<ResolveResult> CoreLibApiImpl::coreApiNetNetResolve(QString folder, QString vlad) {
  return call<ResolveResult>(fn::netResolve.id, fn::netResolve.hasErrorDecoder, folder, vlad);
}

std::shared_ptr<EventStream<PeerNodeEvent>> CoreLibApiImpl::coreApiPeerNodePeerNodeEvents() {
  return openStream<PeerNodeEvent>(fn::peerNodeEvents.id);
}

QCoro::Task<QStringList> CoreLibApiImpl::coreApiPeerNodePeerNodeFullPeers(QStringList peerIds) {
  return call<QStringList>(fn::peerNodeFullPeers.id, fn::peerNodeFullPeers.hasErrorDecoder, peerIds);
}

QCoro::Task<PeerNodeInfo> CoreLibApiImpl::coreApiPeerNodePeerNodeInfo() {
  return call<PeerNodeInfo>(fn::peerNodeInfo.id, fn::peerNodeInfo.hasErrorDecoder);
}

QCoro::Task<void> CoreLibApiImpl::coreApiPeerNodePeerNodeSetRecordKey(QString folder, QByteArray recordKey) {
  return call<void>(fn::peerNodeSetRecordKey.id, fn::peerNodeSetRecordKey.hasErrorDecoder, folder, recordKey);
}

// listenPort is 16 bits wide, so a caller's int of 70000 has already wrapped to 4464 (70000 -
// 65536) before this body runs; a range check belongs before the call. bootstrap is a list here,
// whereas coreApiNetNetConnect takes a single string.
QCoro::Task<PeerNodeInfo> CoreLibApiImpl::coreApiPeerNodePeerNodeStart(QString folder, QString listenHost,
                                                                       quint16 listenPort,
                                                                       QStringList bootstrap, bool flag) {
  return call<PeerNodeInfo>(fn::peerNodeStart.id, fn::peerNodeStart.hasErrorDecoder, folder, listenHost,
                            listenPort, bootstrap, flag);
}

QCoro::Task<void> CoreLibApiImpl::coreApiPeerNodePeerNodeStop() {
  return call<void>(fn::peerNodeStop.id, fn::peerNodeStop.hasErrorDecoder);
}

// The result is optional here, while coreApiIdentityCommitKeyRotation gives a plain PlogInfo, so
// the two template arguments are not interchangeable.
QCoro::Task<std::optional<PlogInfo>> CoreLibApiImpl::coreApiIdentityPlogInfo(QString folder) {
  return call<std::optional<PlogInfo>>(fn::plogInfo.id, fn::plogInfo.hasErrorDecoder, folder);
}

QCoro::Task<PreparedRotation> CoreLibApiImpl::coreApiIdentityPrepareKeyRotation(QString folder,
                                                                                QByteArray primarySecret) {
  return call<PreparedRotation>(fn::prepareKeyRotation.id, fn::prepareKeyRotation.hasErrorDecoder, folder,
                                primarySecret);
}

QCoro::Task<QByteArray> CoreLibApiImpl::coreApiIdentityPublicKeyOf(QByteArray secret) {
  return call<QByteArray>(fn::publicKeyOf.id, fn::publicKeyOf.hasErrorDecoder, secret);
}

QCoro::Task<QList<PlogEntry>> CoreLibApiImpl::coreApiIdentityReadEntries(QString folder) {
  return call<QList<PlogEntry>>(fn::readEntries.id, fn::readEntries.hasErrorDecoder, folder);
}

QCoro::Task<QByteArray> CoreLibApiImpl::coreApiIdentityReencodeKeyForStorage(QString legacyKeyFile) {
  return call<QByteArray>(fn::reencodeKeyForStorage.id, fn::reencodeKeyForStorage.hasErrorDecoder,
                          legacyKeyFile);
}

QCoro::Task<ResolvedKeys> CoreLibApiImpl::coreApiMsgResolvedKeys(QString folder, QString vlad) {
  return call<ResolvedKeys>(fn::resolvedKeys.id, fn::resolvedKeys.hasErrorDecoder, folder, vlad);
}

// Four strings stand in a row, with contentType before body. An exchanged pair would compile and
// reach the core in the wrong places.
QCoro::Task<void> CoreLibApiImpl::coreApiMsgSealedSend(QString folder, QString recipientVlad,
                                                       QString contentType, QString body,
                                                       QByteArray primarySecret) {
  return call<void>(fn::sealedSend.id, fn::sealedSend.hasErrorDecoder, folder, recipientVlad, contentType,
                    body, primarySecret);
}

// The nonce is passed as text, so a caller that holds raw bytes has to turn them into a string
// first.
QCoro::Task<SignChallengeResult> CoreLibApiImpl::coreApiIdentitySignChallenge(QString folder, QString nonce,
                                                                              QByteArray primarySecret) {
  return call<SignChallengeResult>(fn::signChallenge.id, fn::signChallenge.hasErrorDecoder, folder, nonce,
                                   primarySecret);
}

} // namespace ambrel
