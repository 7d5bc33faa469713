// The value records that travel between the bindings and the core. Fields are declared in wire
// order; records compare by content.
#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

#include <QHashFunctions>

#include <cstddef>
#include <optional>
#include <tuple>
#include <type_traits>

namespace ambrel {

// No enumerator has an explicit value, so they number from messageStored = 0 to stopped = 15.
// Inserting or reordering one shifts the numbers after it, and hashValue works on those numbers.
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
// Kept in step with the enum by hand. The last enumerator, stopped, is 15, so the count is 16 and
// a valid index is below it.
inline constexpr int kPeerNodeEventKindCount = 16;

// Scalar members in these records have initialisers, so a default-constructed one never holds
// indeterminate values; here it starts as not verified. Adding a member also means extending the
// record's field list further down.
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

struct PlogInfo {
  QString vlad;
  QString extraText;
  quint32 extraNumber = 0;
  bool operator==(const PlogInfo &) const = default;
};

// Holds PlogInfo by value, so that struct has to be defined above this one.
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
  QByteArray value;
  bool valueIsText = false;
  bool operator==(const PlogEntry &) const = default;
};

// commitKeyRotation takes entry and seq but neither of the new secrets, so whoever holds this
// record is responsible for keeping those.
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

// A default-constructed result reads as not found and not verified.
struct ResolveResult {
  bool found = false;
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
  QStringList externalAddrs;
  QString lastError;
  bool operator==(const PeerNodeInfo &) const = default;
};

// The default kind is messageStored, value 0, so a default-constructed event is not a neutral "no
// event" and can't be told from a real one by its kind.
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

// The longest record, with 19 members. The field macros below handle up to 20, so a second
// addition here needs those extended first.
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
  // A disengaged optional and an empty string are different values, both for operator== and for
  // the hash.
  std::optional<QString> username;
  std::optional<QString> password;
  bool operator==(const OpenedRequest &) const = default;
};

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

// ---- field lists, for the codec and the hash ----

namespace codec {

// The fields of each record in wire order, with their names (the names keep the list honest
// against the core's record table).
template <typename R> struct RecordFields;

// Each tie names the members themselves; the structured binding fails to compile when the list
// misses a member.
#define AMBREL_FE_1(m, x) m(x)
// Each step applies m to the first argument and passes the rest to the next smaller macro, since
// macros can't recurse. AMBREL_FE_3(m, a, b, c) becomes m(a), m(b), m(c).
#define AMBREL_FE_2(m, x, ...) m(x), AMBREL_FE_1(m, __VA_ARGS__)
#define AMBREL_FE_3(m, x, ...) m(x), AMBREL_FE_2(m, __VA_ARGS__)
#define AMBREL_FE_4(m, x, ...) m(x), AMBREL_FE_3(m, __VA_ARGS__)
#define AMBREL_FE_5(m, x, ...) m(x), AMBREL_FE_4(m, __VA_ARGS__)
#define AMBREL_FE_6(m, x, ...) m(x), AMBREL_FE_5(m, __VA_ARGS__)
#define AMBREL_FE_7(m, x, ...) m(x), AMBREL_FE_6(m, __VA_ARGS__)
#define AMBREL_FE_8(m, x, ...) m(x), AMBREL_FE_7(m, __VA_ARGS__)
#define AMBREL_FE_9(m, x, ...) m(x), AMBREL_FE_8(m, __VA_ARGS__)
#define AMBREL_FE_10(m, x, ...) m(x), AMBREL_FE_9(m, __VA_ARGS__)
#define AMBREL_FE_11(m, x, ...) m(x), AMBREL_FE_10(m, __VA_ARGS__)
#define AMBREL_FE_12(m, x, ...) m(x), AMBREL_FE_11(m, __VA_ARGS__)
#define AMBREL_FE_13(m, x, ...) m(x), AMBREL_FE_12(m, __VA_ARGS__)
#define AMBREL_FE_14(m, x, ...) m(x), AMBREL_FE_13(m, __VA_ARGS__)
#define AMBREL_FE_15(m, x, ...) m(x), AMBREL_FE_14(m, __VA_ARGS__)
#define AMBREL_FE_16(m, x, ...) m(x), AMBREL_FE_15(m, __VA_ARGS__)
#define AMBREL_FE_17(m, x, ...) m(x), AMBREL_FE_16(m, __VA_ARGS__)
#define AMBREL_FE_18(m, x, ...) m(x), AMBREL_FE_17(m, __VA_ARGS__)
#define AMBREL_FE_19(m, x, ...) m(x), AMBREL_FE_18(m, __VA_ARGS__)
#define AMBREL_FE_20(m, x, ...) m(x), AMBREL_FE_19(m, __VA_ARGS__)
// Selects by position: the first 20 arguments are swallowed and the 21st, N, is pasted onto the
// macro name.
#define AMBREL_FE_PICK(_1, _2, _3, _4, _5, _6, _7, _8, _9, _10, _11, _12, _13, _14, _15, _16, _17, _18, _19, \
                       _20, N, ...)                                                                          \
  AMBREL_FE_##N
// Puts the field names ahead of the countdown so that N lands on their count. With three names,
// the 20 swallowed slots hold those three and the 17 numbers 20 to 4, which leaves N = 3 and picks
// AMBREL_FE_3. With 21 names, N would be a field name and the expansion would fail to compile.
#define AMBREL_FE(m, ...)                                                                                    \
  AMBREL_FE_PICK(__VA_ARGS__, 20, 19, 18, 17, 16, 15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1)         \
  (m, __VA_ARGS__)
// Relies on both tie() parameters being called r.
#define AMBREL_FIELD_OF_R(f) r.f
// The structured binding checks the number of names and not their order. Names listed in another
// order still compile, yet change the order in which tie() yields the fields, so keep each list in
// the struct's order. The tuples hold references into the record and must not outlive it; the
// non-const overload allows writing through them.
#define AMBREL_RECORD_FIELDS(R, ...)                                                                         \
  template <> struct RecordFields<R> {                                                                       \
    static constexpr const char *name = #R;                                                                  \
    static constexpr const char *names = #__VA_ARGS__;                                                       \
    static auto tie(R &r) {                                                                                  \
      [[maybe_unused]] auto &[__VA_ARGS__] = r;                                                              \
      return std::tie(AMBREL_FE(AMBREL_FIELD_OF_R, __VA_ARGS__));                                            \
    }                                                                                                        \
    static auto tie(const R &r) { return std::tie(AMBREL_FE(AMBREL_FIELD_OF_R, __VA_ARGS__)); }              \
  };

// A record without a line here has no RecordFields specialisation, so IsRecord is false for it and
// hashValue does not go through its fields.
AMBREL_RECORD_FIELDS(IncomingMessage, sender, body, contentType, verified, error)
AMBREL_RECORD_FIELDS(CurrentKeys, primaryPublic, extraBytes)
AMBREL_RECORD_FIELDS(GeneratedIdentity, plog, extraText, primarySecret, recoverySecret, encryptSecret)
AMBREL_RECORD_FIELDS(PlogInfo, vlad, extraText, extraNumber)
AMBREL_RECORD_FIELDS(PlogEntry, seq, cid, key, value, valueIsText)
AMBREL_RECORD_FIELDS(PreparedRotation, entry, seq, newPrimarySecret, newEncryptSecret)
AMBREL_RECORD_FIELDS(SignChallengeResult, extraText, vlad, signature)
AMBREL_RECORD_FIELDS(ResolvedKeys, extraText1, extraText2)
AMBREL_RECORD_FIELDS(NetEvent, label, detail)
AMBREL_RECORD_FIELDS(PeerInfo, peerId, address, bootstrap, inDht, connections, connectedSecs, dialMs,
                     extraNumber, health)
AMBREL_RECORD_FIELDS(ResolveResult, found, extraNumber1, extraNumber2, extraText1, verified, extraText2)
AMBREL_RECORD_FIELDS(PeerNodeInfo, extraFlag, running, peerId, mode, listenHost, listenPort, connectedPeers,
                     externalAddrs, lastError)
AMBREL_RECORD_FIELDS(PeerNodeEvent, kind, logId, extraText1, extraText2)
AMBREL_RECORD_FIELDS(FillKeys, extraBytes, inboxKey, idSignPub, idEncPub)
AMBREL_RECORD_FIELDS(OutcomeInfo, requestId, outcome)
AMBREL_RECORD_FIELDS(EnvelopeHeaderInfo, contentType, recipient, sender, grantId, requestId, extraNumber,
                     expires)
AMBREL_RECORD_FIELDS(OpenedRequest, kind, requestId, extraBytes1, origin, secondOrigin, thirdOrigin, site,
                     pageTitle, extraFlag1, extraFlag2, extraFlag3, extraFlag4, extraBytes2, extraNumber,
                     expires, code, codes, username, password)
AMBREL_RECORD_FIELDS(FillDecision, decision, reason, username, password, extraOptional, extraFlag)
AMBREL_RECORD_FIELDS(PairAccepted, grantId, pairingEnvelope, extraText)
AMBREL_RECORD_FIELDS(ParsedOffer, pairingId, extSignPub, extEncPub, browserName, relay, extraNumber)
AMBREL_RECORD_FIELDS(RelayAuthHeaders, publicKey, timestamp, signature)

#undef AMBREL_RECORD_FIELDS
#undef AMBREL_FIELD_OF_R

template <typename T, typename = void> struct IsRecord : std::false_type {};
// RecordFields has no primary definition, so naming its member for any other type is a
// substitution failure and the false_type version is chosen.
template <typename T> struct IsRecord<T, std::void_t<decltype(RecordFields<T>::name)>> : std::true_type {};

// Picks a branch by the type's shape and calls itself for nested values: GeneratedIdentity reaches
// plog, which is hashed through its own three fields. A disengaged optional returns the seed as it
// is, while an engaged one starts from seed + 1, so the two take different paths. QString and
// QByteArray also offer begin() and value_type, so they are excluded from the container branch and
// hashed whole by qHash.
template <typename T> size_t hashValue(const T &v, size_t seed) {
  if constexpr (std::is_enum_v<T>)
    return qHash(static_cast<int>(v), seed);
  else if constexpr (IsRecord<T>::value)
    return std::apply(
        [seed](const auto &...f) {
          // The comma fold runs left to right and feeds each result into the next step, so the
          // same values in different fields normally give different hashes.
          size_t h = seed;
          ((h = QtPrivate::QHashCombine{}(h, hashValue(f, 0))), ...);
          return h;
        },
        RecordFields<T>::tie(v));
  else if constexpr (requires { v.has_value(); })
    return v ? QtPrivate::QHashCombine{}(seed + 1, hashValue(*v, 0)) : seed;
  else if constexpr (requires {
                       v.begin();
                       typename T::value_type;
                     } &&
                     !std::is_same_v<T, QString> && !std::is_same_v<T, QByteArray>) {
    // An empty list leaves the seed unchanged. Items are mixed in sequence, so order counts, as it
    // does in list equality.
    size_t h = seed;
    for (const auto &item : v)
      h = QtPrivate::QHashCombine{}(h, hashValue(item, 0));
    return h;
  } else
    return qHash(v, seed);
}

} // namespace codec

// Records hash the same fields they compare.
#define AMBREL_RECORD_HASH(R)                                                                                \
  inline size_t qHash(const R &r, size_t seed = 0) {                                                         \
    return codec::hashValue(r, seed);                                                                        \
  }
// These overloads sit in the records' own namespace so that QHash and QSet find them by
// argument-dependent lookup. Equal records hash alike, because the defaulted operator== and the
// field list cover the same members. A new record needs its line here as well as its field list.
AMBREL_RECORD_HASH(IncomingMessage)
AMBREL_RECORD_HASH(CurrentKeys)
AMBREL_RECORD_HASH(GeneratedIdentity)
AMBREL_RECORD_HASH(PlogInfo)
AMBREL_RECORD_HASH(PlogEntry)
AMBREL_RECORD_HASH(PreparedRotation)
AMBREL_RECORD_HASH(SignChallengeResult)
AMBREL_RECORD_HASH(ResolvedKeys)
AMBREL_RECORD_HASH(NetEvent)
AMBREL_RECORD_HASH(PeerInfo)
AMBREL_RECORD_HASH(ResolveResult)
AMBREL_RECORD_HASH(PeerNodeInfo)
AMBREL_RECORD_HASH(PeerNodeEvent)
AMBREL_RECORD_HASH(FillKeys)
AMBREL_RECORD_HASH(OutcomeInfo)
AMBREL_RECORD_HASH(EnvelopeHeaderInfo)
AMBREL_RECORD_HASH(OpenedRequest)
AMBREL_RECORD_HASH(FillDecision)
AMBREL_RECORD_HASH(PairAccepted)
AMBREL_RECORD_HASH(ParsedOffer)
AMBREL_RECORD_HASH(RelayAuthHeaders)
#undef AMBREL_RECORD_HASH

} // namespace ambrel
