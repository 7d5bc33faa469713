// The value records that travel between the bindings and the core. Fields are declared in wire
// order; records compare by content.
#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

namespace ambrel {

// An enumerator travels as its position, from messageStored = 0 to stopped = 15. Inserting or
// reordering entries therefore changes the meaning of numbers the core sends, and both sides must
// change together.
enum class PeerNodeEventKind {
  messageStored,
  modeChanged,
  connectionEstablished,
  connectionClosed,
  peerIdentified,
  peerDisconnected,
  externalAddrConfirmed,
  externalAddrExpired,
  reachabilityChanged,
  relayReservationAccepted,
  relayReservationEnded,
  holePunchSucceeded,
  holePunchFailed,
  plogUpdated,
  lagged,
  stopped,
};
// Must equal the number of enumerators, since decoding uses it as the index limit: if it stayed at
// 16 after an addition, the new last kind, 16, would be out of range.
inline constexpr int kPeerNodeEventKindCount = 16;

// Like the other records, this is a plain aggregate without constructors, which the structured
// binding in Codec.h relies on. A new member must also be added to the record's
// AMBREL_RECORD_FIELDS list, at the same place.
struct IncomingMessage {
  QString sender;
  QString body;
  QString contentType;
  bool verified = false;
  QString error;
  bool operator==(const IncomingMessage &) const = default;
};

struct CurrentKeys {
  QByteArray primaryPublic;
  QByteArray extraBytes;
  bool operator==(const CurrentKeys &) const = default;
};

// Declared before GeneratedIdentity, which holds one by value.
struct PlogInfo {
  QString vlad;
  QString extraText;
  quint32 extraNumber = 0;
  bool operator==(const PlogInfo &) const = default;
};

// On the wire the three fields of plog come first, directly followed by extraText, with no mark
// between the two records.
struct GeneratedIdentity {
  PlogInfo plog;
  QString extraText;
  QByteArray primarySecret;
  QByteArray recoverySecret;
  QByteArray encryptSecret;
  bool operator==(const GeneratedIdentity &) const = default;
};

struct PlogEntry {
  quint64 seq = 0;
  QString cid;
  QString key;
  // Sent as raw bytes whichever way valueIsText is set; the flag follows as a field of its own.
  QByteArray value;
  bool valueIsText = false;
  bool operator==(const PlogEntry &) const = default;
};

// Carries no recovery secret: a rotation replaces the primary and encryption secrets, the same
// pair that KeyVault's RotationKeys stages.
struct PreparedRotation {
  QByteArray entry;
  quint64 seq = 0;
  QByteArray newPrimarySecret;
  QByteArray newEncryptSecret;
  bool operator==(const PreparedRotation &) const = default;
};

struct SignChallengeResult {
  QString extraText;
  QString vlad;
  QString signature;
  bool operator==(const SignChallengeResult &) const = default;
};

struct ResolvedKeys {
  QString extraText1;
  QString extraText2;
  bool operator==(const ResolvedKeys &) const = default;
};

struct NetEvent {
  QString label;
  QString detail;
  bool operator==(const NetEvent &) const = default;
};

struct PeerInfo {
  QString peerId;
  QString address;
  bool bootstrap = false;
  bool inDht = false;
  quint32 connections = 0;
  quint64 connectedSecs = 0;
  quint64 dialMs = 0;
  quint64 extraNumber = 0;
  QString health;
  bool operator==(const PeerInfo &) const = default;
};

struct ResolveResult {
  bool found = false;
  // The two numbers share a type, so swapping them in the field list would compile and silently
  // exchange their values.
  quint32 extraNumber1 = 0;
  quint32 extraNumber2 = 0;
  QString extraText1;
  bool verified = false;
  QString extraText2;
  bool operator==(const ResolveResult &) const = default;
};

struct PeerNodeInfo {
  bool extraFlag = false;
  bool running = false;
  QString peerId;
  QString mode;
  QString listenHost;
  quint16 listenPort = 0;
  quint32 connectedPeers = 0;
  // Encoded as a count followed by one text per entry; with no entries only the count is sent.
  QStringList externalAddrs;
  QString lastError;
  bool operator==(const PeerNodeInfo &) const = default;
};

struct PeerNodeEvent {
  PeerNodeEventKind kind = PeerNodeEventKind::messageStored;
  QString logId;
  QString extraText1;
  QString extraText2;
  bool operator==(const PeerNodeEvent &) const = default;
};

struct FillKeys {
  QByteArray extraBytes;
  QByteArray inboxKey;
  QByteArray idSignPub;
  QByteArray idEncPub;
  bool operator==(const FillKeys &) const = default;
};

struct OutcomeInfo {
  QByteArray requestId;
  QString outcome;
  bool operator==(const OutcomeInfo &) const = default;
};

struct EnvelopeHeaderInfo {
  QString contentType;
  QByteArray recipient;
  QByteArray sender;
  QByteArray grantId;
  QByteArray requestId;
  qint64 extraNumber = 0;
  qint64 expires = 0;
  bool operator==(const EnvelopeHeaderInfo &) const = default;
};

// With 19 fields this is close to the limit of the field macros in Codec.h, which handle at most
// 20.
struct OpenedRequest {
  QString kind;
  QByteArray requestId;
  QByteArray extraBytes1;
  QString origin;
  QString secondOrigin;
  QString thirdOrigin;
  QString site;
  QString pageTitle;
  bool extraFlag1 = false;
  bool extraFlag2 = false;
  bool extraFlag3 = false;
  bool extraFlag4 = false;
  QByteArray extraBytes2;
  qint64 extraNumber = 0;
  qint64 expires = 0;
  QString code;
  QStringList codes;
  // Unset and empty are different values here, both on the wire and in the comparison:
  // std::nullopt is not equal to an optional holding an empty string.
  std::optional<QString> username;
  std::optional<QString> password;
  bool operator==(const OpenedRequest &) const = default;
};

// The smallest encoding is 9 bytes: 4 for an empty decision, 1 for each of the four unset
// optionals and 1 for the flag.
struct FillDecision {
  QString decision;
  std::optional<QString> reason;
  std::optional<QString> username;
  std::optional<QString> password;
  std::optional<bool> extraOptional; // never set by this program
  bool extraFlag = false;            // always false in this program
  bool operator==(const FillDecision &) const = default;
};

struct PairAccepted {
  QByteArray grantId;
  QString pairingEnvelope;
  QString extraText;
  bool operator==(const PairAccepted &) const = default;
};

struct ParsedOffer {
  QByteArray pairingId;
  QByteArray extSignPub;
  QByteArray extEncPub;
  QString browserName;
  QString relay;
  qint64 extraNumber = 0;
  bool operator==(const ParsedOffer &) const = default;
};

struct RelayAuthHeaders {
  QString publicKey;
  QString timestamp;
  QString signature;
  bool operator==(const RelayAuthHeaders &) const = default;
};

} // namespace ambrel
