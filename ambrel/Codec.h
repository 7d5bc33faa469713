// The value layout on the application side: one encoder per argument type and one decoder per
// result type, built from the records' field lists below. Decoders are bounds-checked and turn
// every malformed frame into DecodeError.
#pragma once

#include "Errors.h"
#include "Records.h"

#include "bridge/Wire.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <optional>
#include <string>
#include <tuple>
#include <type_traits>

namespace ambrel::codec {

using platform::bridge::BasicWireWriter;
using platform::bridge::WireReader;

// The fields of each record in wire order, with their names (the names keep the list honest
// against the core's record table).
template <typename R> struct RecordFields;

// Each tie names the members themselves; the structured binding fails to compile when the list
// misses a member.
#define AMBREL_FE_1(m, x) m(x)
// Each step applies m to its first argument and passes the rest to the step one lower, so
// AMBREL_FE_3(m, a, b, c) ends as m(a), m(b), m(c). The result is comma-separated and can stand as
// an argument list.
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
// Picks a step by the number of fields: the fields push the numbers 20 to 1 to the right, and N is
// whatever lands in place 21. With five fields, places 6 to 21 hold 20 down to 5, so N is 5 and
// AMBREL_FE_5 is chosen. With more than 20 fields a field name lands there and the code does not
// compile; a longer record needs further steps and numbers.
#define AMBREL_FE_PICK(_1, _2, _3, _4, _5, _6, _7, _8, _9, _10, _11, _12, _13, _14, _15, _16, _17, _18, _19, _20, N, ...) AMBREL_FE_##N
#define AMBREL_FE(m, ...) AMBREL_FE_PICK(__VA_ARGS__, 20, 19, 18, 17, 16, 15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1)(m, __VA_ARGS__)
// The member is reached through a parameter named r, so both tie overloads must use that name.
#define AMBREL_FIELD_OF_R(f) r.f
// Specialises RecordFields for one record. tie returns a tuple of references to the members, so
// decoding writes straight into the record and encoding reads without copying the fields. The
// structured binding checks how many members there are, not their order: two neighbours of one
// type can be swapped in a list and still compile, yet the wire layout changes.
#define AMBREL_RECORD_FIELDS(R, ...)                                                               \
  template <> struct RecordFields<R> {                                                             \
    static constexpr const char *name = #R;                                                        \
    static constexpr const char *names = #__VA_ARGS__;                                             \
    static auto tie(R &r) {                                                                        \
      [[maybe_unused]] auto &[__VA_ARGS__] = r;                                                    \
      return std::tie(AMBREL_FE(AMBREL_FIELD_OF_R, __VA_ARGS__));                                  \
    }                                                                                              \
    static auto tie(const R &r) { return std::tie(AMBREL_FE(AMBREL_FIELD_OF_R, __VA_ARGS__)); }    \
  };

// Order matters inside a list, not between the lists: GeneratedIdentity may come before PlogInfo,
// which it contains, because the nested record's fields are looked up only when a codec template
// further down is instantiated.
AMBREL_RECORD_FIELDS(IncomingMessage, sender, body, contentType, verified, error)
AMBREL_RECORD_FIELDS(CurrentKeys, primaryPublic, extraBytes)
AMBREL_RECORD_FIELDS(GeneratedIdentity, plog, extraText, primarySecret, recoverySecret, encryptSecret)
AMBREL_RECORD_FIELDS(PlogInfo, vlad, extraText, extraNumber)
AMBREL_RECORD_FIELDS(PlogEntry, seq, cid, key, value, valueIsText)
AMBREL_RECORD_FIELDS(PreparedRotation, entry, seq, newPrimarySecret, newEncryptSecret)
AMBREL_RECORD_FIELDS(SignChallengeResult, extraText, vlad, signature)
AMBREL_RECORD_FIELDS(ResolvedKeys, extraText1, extraText2)
AMBREL_RECORD_FIELDS(NetEvent, label, detail)
AMBREL_RECORD_FIELDS(PeerInfo, peerId, address, bootstrap, inDht, connections, connectedSecs, dialMs, extraNumber,
                     health)
AMBREL_RECORD_FIELDS(ResolveResult, found, extraNumber1, extraNumber2, extraText1, verified, extraText2)
AMBREL_RECORD_FIELDS(PeerNodeInfo, extraFlag, running, peerId, mode, listenHost, listenPort, connectedPeers,
                     externalAddrs, lastError)
AMBREL_RECORD_FIELDS(PeerNodeEvent, kind, logId, extraText1, extraText2)
AMBREL_RECORD_FIELDS(FillKeys, extraBytes, inboxKey, idSignPub, idEncPub)
AMBREL_RECORD_FIELDS(OutcomeInfo, requestId, outcome)
AMBREL_RECORD_FIELDS(EnvelopeHeaderInfo, contentType, recipient, sender, grantId, requestId, extraNumber, expires)
AMBREL_RECORD_FIELDS(OpenedRequest, kind, requestId, extraBytes1, origin, secondOrigin, thirdOrigin, site,
                     pageTitle, extraFlag1, extraFlag2, extraFlag3, extraFlag4, extraBytes2, extraNumber, expires,
                     code, codes, username, password)
AMBREL_RECORD_FIELDS(FillDecision, decision, reason, username, password, extraOptional, extraFlag)
AMBREL_RECORD_FIELDS(PairAccepted, grantId, pairingEnvelope, extraText)
AMBREL_RECORD_FIELDS(ParsedOffer, pairingId, extSignPub, extEncPub, browserName, relay, extraNumber)
AMBREL_RECORD_FIELDS(RelayAuthHeaders, publicKey, timestamp, signature)

#undef AMBREL_RECORD_FIELDS
#undef AMBREL_FIELD_OF_R

template <typename T, typename = void> struct IsRecord : std::false_type {};
template <typename T> struct IsRecord<T, std::void_t<decltype(RecordFields<T>::name)>> : std::true_type {};

template <typename T> struct IsList : std::false_type {};
// QStringList is QList<QString>, so it takes the list path too.
template <typename T> struct IsList<QList<T>> : std::true_type {
  using Item = T;
};
template <typename T> struct IsOptional : std::false_type {};
template <typename T> struct IsOptional<std::optional<T>> : std::true_type {
  using Value = T;
};

// The name of a value type as the core's tables write it ("text", "list<PeerInfo>", ...).
template <typename T> std::string typeName() {
  // Containers recurse, so QList<std::optional<QString>> gives "list<optional<text>>". A type that
  // matches no branch must have a RecordFields specialisation, or the call does not compile.
  if constexpr (std::is_same_v<T, QString>)
    return "text";
  else if constexpr (std::is_same_v<T, QByteArray>)
    return "bytes";
  else if constexpr (std::is_same_v<T, bool>)
    return "flag";
  else if constexpr (std::is_same_v<T, quint16>)
    return "uint16";
  else if constexpr (std::is_same_v<T, quint32>)
    return "uint32";
  else if constexpr (std::is_same_v<T, quint64>)
    return "uint64";
  else if constexpr (std::is_same_v<T, qint32>)
    return "int32";
  else if constexpr (std::is_same_v<T, qint64>)
    return "int64";
  else if constexpr (std::is_same_v<T, PeerNodeEventKind>)
    return "PeerNodeEventKind";
  else if constexpr (std::is_same_v<T, void>)
    return "none";
  else if constexpr (IsList<T>::value)
    return "list<" + typeName<typename IsList<T>::Item>() + ">";
  else if constexpr (IsOptional<T>::value)
    return "optional<" + typeName<typename IsOptional<T>::Value>() + ">";
  else
    return RecordFields<T>::name;
}

// The fewest bytes one value of the type takes on the wire: a list count that would need more
// bytes than the frame has left is refused before anything is allocated.
template <typename T> size_t minWireSize() {
  // Text, bytes and lists count 4 for the length alone, as they may be empty; an optional counts 1
  // for its flag, as the value may be absent. A record adds up its fields: PeerInfo gives
  // 4+4+1+1+4+8+8+8+4 = 42, so a list count of 3 needs at least 126 more bytes. The temporary T{}
  // serves only to give the field types.
  if constexpr (std::is_same_v<T, QString> || std::is_same_v<T, QByteArray> || IsList<T>::value)
    return 4;
  else if constexpr (std::is_same_v<T, bool> || IsOptional<T>::value)
    return 1;
  else if constexpr (std::is_same_v<T, PeerNodeEventKind>)
    return 4;
  else if constexpr (std::is_arithmetic_v<T>)
    return sizeof(T);
  else
    return std::apply([](const auto &...f) { return (size_t{0} + ... + minWireSize<std::decay_t<decltype(f)>>()); },
                      RecordFields<T>::tie(T{}));
}

// ---- encoding ---------------------------------------------------------------------------

template <typename Sink, typename T> void encode(BasicWireWriter<Sink> &w, const T &v) {
  // The type selects one branch at compile time, and containers and records call encode again for
  // their parts. No type tag is written, so the reader has to ask for the same types in the same
  // order.
  if constexpr (std::is_same_v<T, QString>) {
    // The length sent counts UTF-8 bytes, not QString's UTF-16 units: "é" is one unit but two
    // bytes. The array is a named local because the writer reads through its pointer.
    const QByteArray utf8 = v.toUtf8();
    w.bytes(utf8.constData(), static_cast<size_t>(utf8.size()));
  } else if constexpr (std::is_same_v<T, QByteArray>) {
    w.bytes(v.constData(), static_cast<size_t>(v.size()));
  } else if constexpr (std::is_same_v<T, bool>) {
    w.flag(v);
  } else if constexpr (std::is_same_v<T, quint16>) {
    w.u16(v);
  } else if constexpr (std::is_same_v<T, quint32>) {
    w.u32(v);
  } else if constexpr (std::is_same_v<T, quint64>) {
    w.u64(v);
  } else if constexpr (std::is_same_v<T, qint32>) {
    w.i32(v);
  } else if constexpr (std::is_same_v<T, qint64>) {
    w.i64(v);
  } else if constexpr (std::is_same_v<T, PeerNodeEventKind>) {
    w.i32(static_cast<int32_t>(v));
  } else if constexpr (IsList<T>::value) {
    // The count goes first because decodeInto must know how many items follow; an empty list is
    // the count alone.
    w.length(static_cast<size_t>(v.size()));
    for (const auto &item : v)
      encode(w, item);
  } else if constexpr (IsOptional<T>::value) {
    // An absent value is the flag alone: an unset std::optional<bool> takes one byte, a set one
    // two.
    w.flag(v.has_value());
    if (v)
      encode(w, *v);
  } else {
    // The comma fold runs from left to right, which keeps the fields in list order. With 4 bytes
    // for each length, a NetEvent of "a" and "bc" takes 4+1 and 4+2 bytes, 11 in all.
    std::apply([&](const auto &...f) { (encode(w, f), ...); }, RecordFields<T>::tie(v));
  }
}

// ---- decoding ---------------------------------------------------------------------------

template <typename T> void decodeInto(WireReader &r, T &out);

// Value-initialises the result before filling it, so T must be default-constructible. This
// function and decodeInto call each other, hence the declaration above.
template <typename T> T decodeValue(WireReader &r) {
  T v{};
  decodeInto(r, v);
  return v;
}

// An exception from the reader can leave out partly filled. decodeAll never hands such a value on,
// because it decodes into a local that is dropped with the exception.
template <typename T> void decodeInto(WireReader &r, T &out) {
  if constexpr (std::is_same_v<T, QString>) {
    const std::string s = r.text();
    out = QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size()));
  } else if constexpr (std::is_same_v<T, QByteArray>) {
    const auto b = r.bytes();
    // The explicit size keeps zero bytes inside the data, and the constructor copies, so the
    // result does not depend on the frame's buffer.
    out = QByteArray(reinterpret_cast<const char *>(b.data()), static_cast<qsizetype>(b.size()));
  } else if constexpr (std::is_same_v<T, bool>) {
    out = r.flag();
  } else if constexpr (std::is_same_v<T, quint16>) {
    out = r.u16();
  } else if constexpr (std::is_same_v<T, quint32>) {
    out = r.u32();
  } else if constexpr (std::is_same_v<T, quint64>) {
    out = r.u64();
  } else if constexpr (std::is_same_v<T, qint32>) {
    out = r.i32();
  } else if constexpr (std::is_same_v<T, qint64>) {
    out = r.i64();
  } else if constexpr (std::is_same_v<T, PeerNodeEventKind>) {
    // The cast itself checks nothing; the count passed to the reader is what limits the index.
    out = static_cast<PeerNodeEventKind>(r.enumIndex(kPeerNodeEventKindCount));
  } else if constexpr (IsList<T>::value) {
    using Item = typename IsList<T>::Item;
    const size_t n = r.count(minWireSize<Item>());
    // Clearing first makes the result exactly the n items read, even when out already held some.
    out.clear();
    for (size_t i = 0; i < n; ++i)
      out.append(decodeValue<Item>(r));
  } else if constexpr (IsOptional<T>::value) {
    // An absent value resets out, so nothing from before the call survives.
    if (r.present())
      out = decodeValue<typename IsOptional<T>::Value>(r);
    else
      out.reset();
  } else {
    // The tuple refers to out's own members, so each step fills one in place. The order must be
    // the encoder's, or later fields are read from the wrong bytes.
    std::apply([&](auto &...f) { (decodeInto(r, f), ...); }, RecordFields<T>::tie(out));
  }
}

// Decodes one whole value from a byte range: nothing may be left over.
template <typename T> T decodeAll(const uint8_t *data, size_t size) {
  // expectEnd stands inside the try so that left-over bytes are reported like any other malformed
  // frame, for example as "cannot decode list<PeerInfo>: " and the reader's text. Exceptions other
  // than WireError pass through unchanged.
  try {
    WireReader r(data, size);
    T v = decodeValue<T>(r);
    r.expectEnd();
    return v;
  } catch (const platform::bridge::WireError &e) {
    throw DecodeError(std::string("cannot decode ") + typeName<T>() + ": " + e.what());
  }
}

template <typename T> T decodeAll(const QByteArray &bytes) {
  return decodeAll<T>(reinterpret_cast<const uint8_t *>(bytes.constData()), static_cast<size_t>(bytes.size()));
}

// Encodes values into a QByteArray (for tests and scripted cores).
struct QByteArraySink {
  QByteArray data;
  // The writer delivers its output through this method, and the bytes stay in the order of the
  // calls.
  void append(const uint8_t *p, size_t n) { data.append(reinterpret_cast<const char *>(p), static_cast<qsizetype>(n)); }
};

// Writes the values back to back with nothing between them, so two QStrings give the same bytes as
// a NetEvent with those fields. Without arguments the result is empty.
template <typename... T> QByteArray encodeToBytes(const T &...values) {
  QByteArraySink sink;
  BasicWireWriter<QByteArraySink> w(sink);
  (encode(w, values), ...);
  return sink.data;
}

} // namespace ambrel::codec
