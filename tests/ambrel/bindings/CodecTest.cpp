// The value layout, the records' field lists and the API's signatures, checked against the
// core's function and record tables.
#include "ambrel/bindings/Codec.h"
#include "ambrel/bindings/CoreLibApi.h"
#include "ambrel/bindings/CoreLibApiImplPlatform.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <regex>

using namespace ambrel;
using codec::decodeAll;
using codec::encodeToBytes;

namespace {

// Turns the hex text of the tables into bytes. An empty string gives an empty array, which the
// frame tests use as well.
QByteArray hex(const char *h) {
  return QByteArray::fromHex(h);
}

// ---- value layouts ----------------------------------------------------------------------

struct LayoutCase {
  // Rows with different value types share one vector because the type is gone by the time a row
  // exists: both encodings are plain bytes, and the typed comparison hides inside decodesBack.
  const char *name;
  QByteArray encoded;
  QByteArray expected;
  std::function<bool(const QByteArray &)> decodesBack;
};

// Encodes the value at once and keeps a copy of it in the lambda, so the row stays valid after the
// temporary passed in is gone. T is needed twice, for the encoder and to tell decodeAll what to
// read back.
template <typename T> LayoutCase layout(const char *name, const T &value, const char *expectedHex) {
  return {name, encodeToBytes(value), hex(expectedHex),
          [value](const QByteArray &b) { return decodeAll<T>(b) == value; }};
}

// Pins the bytes themselves and not just a round trip, since an encoder and a decoder that shared
// a mistake would still agree. Integers are little-endian, so 0x01020304 becomes 04030201. Texts,
// byte arrays and lists start with a 32-bit count; for text it counts UTF-8 bytes, so the two
// characters of "hé" give 3. An optional starts with one flag byte, and a record is its fields in
// order with nothing around them.
TEST(Codec, ValueLayouts) {
  const std::vector<LayoutCase> cases = {
      layout("empty text", QString(), "00000000"),
      layout("text is UTF-8", QString::fromUtf8("h\xc3\xa9"),
             "03000000"
             "68c3a9"),
      layout("empty bytes", QByteArray(), "00000000"),
      layout("bytes", hex("00ff10"),
             "03000000"
             "00ff10"),
      layout("flag true", true, "01"),
      layout("flag false", false, "00"),
      layout("uint16", quint16(0x1234), "3412"),
      layout("uint32", quint32(0x01020304), "04030201"),
      layout("uint64 all ones", ~quint64(0), "ffffffffffffffff"),
      layout("uint64 above 2^63", quint64(0x8000000000000001ull), "0100000000000080"),
      layout("int64 negative", qint64(-2), "feffffffffffffff"),
      layout("absent optional", std::optional<QString>(), "00"),
      layout("present optional", std::optional<QString>(QStringLiteral("a")),
             "01"
             "01000000"
             "61"),
      layout("empty list", QStringList(), "00000000"),
      layout("list of text", QStringList{"a", ""},
             "02000000"
             "01000000"
             "61"
             "00000000"),
      layout("list of bytes", QList<QByteArray>{hex("ab")},
             "01000000"
             "01000000"
             "ab"),
      layout("enumeration", PeerNodeEventKind::stopped, "0f000000"),
      layout("record", NetEvent{"l", "d"},
             "01000000"
             "6c"
             "01000000"
             "64"),
      layout("optional record", std::optional<PlogInfo>(PlogInfo{"v", "", 7}),
             "01"
             "01000000"
             "76"
             "00000000"
             "07000000"),
      layout("FillDecision denied busy",
             FillDecision{"denied", QStringLiteral("busy"), std::nullopt, std::nullopt, std::nullopt, false},
             "06000000"
             "64656e696564"
             "01"
             "04000000"
             "62757379"
             "00"
             "00"
             "00"
             "00"),
  };
  for (const auto &c : cases) {
    // Compared as hex so that a failure prints readable digits instead of raw bytes.
    EXPECT_EQ(c.encoded.toHex(), c.expected.toHex()) << c.name;
    // Decodes the expected bytes, not the encoder's output, so the decoder is checked on its own
    // even when the line above fails.
    EXPECT_TRUE(c.decodesBack(c.expected)) << c.name;
  }
}

// Input that the encoder would not write itself but that the decoder has to accept, and values at
// the edge of a type's range.
TEST(Codec, DecodingEdgeCases) {
  EXPECT_TRUE(decodeAll<bool>(hex("02"))) << "any non-zero flag byte is true";
  EXPECT_TRUE(decodeAll<bool>(hex("ff")));
  // The flag byte 02 counts as present, as with a plain flag. The zero length after it then gives
  // a present but empty text, which must not turn into an absent one.
  EXPECT_EQ(decodeAll<std::optional<QString>>(hex("02"
                                                  "00000000")),
            std::optional<QString>(QString()));
  // Encoding several values in a row gives the same bytes as the record, as records add no
  // framing. The number lies above 2^63, so a decoder that went through a signed type with a range
  // check would fail here.
  EXPECT_EQ(decodeAll<PlogEntry>(
                encodeToBytes(quint64(0xF000000000000000ull), QString(), QString(), QByteArray(), false))
                .seq,
            0xF000000000000000ull);
  // The kind travels as a 32-bit index, and 15 is the last valid one; 16 is rejected in the
  // malformed frames below.
  const QByteArray kind15 = encodeToBytes(qint32(15), QString("log"), QString(), QString());
  EXPECT_EQ(decodeAll<PeerNodeEvent>(kind15).kind, PeerNodeEventKind::stopped);
}

// ---- bounds checks ----------------------------------------------------------------------

struct BadFrame {
  // The decoding is stored as a call so that it runs inside EXPECT_THROW and not while the table
  // is being built.
  const char *name;
  std::function<void()> decode;
};

// Keeps its own copy of the hex text and converts it on each call. The decoded value is dropped,
// because the one outcome of interest is the exception.
template <typename T> BadFrame bad(const char *name, const char *frameHex) {
  return {name,
          [h = std::string(frameHex)] { decodeAll<T>(QByteArray::fromHex(QByteArray::fromStdString(h))); }};
}

// Lengths and counts are read as signed 32-bit numbers: ffffffff is -1, feffffff is -2 and
// ffffff7f is 2147483647. A huge count has to be refused against the bytes left in the frame,
// before it is used to reserve memory or to loop. The text rows hold byte sequences that strict
// UTF-8 forbids, and they must raise an error rather than yield replacement characters. The last
// row shows that decodeAll also insists on using up the whole frame.
TEST(Codec, MalformedFramesAreDecodingErrors) {
  const std::vector<BadFrame> cases = {
      bad<QString>("empty frame", ""),
      bad<QString>("negative length", "ffffffff"),
      bad<QByteArray>("length beyond the frame", "ffffff7f"
                                                 "00"),
      bad<QByteArray>("truncated length", "0100"),
      bad<QString>("truncated text", "05000000"
                                     "6162"),
      bad<QString>("overlong UTF-8", "02000000"
                                     "c0af"),
      bad<QString>("UTF-16 surrogate in UTF-8", "03000000"
                                                "eda080"),
      bad<QString>("stray continuation byte", "01000000"
                                              "80"),
      bad<QString>("above U+10FFFF", "04000000"
                                     "f4900000"),
      bad<quint64>("truncated uint64", "01020304"),
      bad<QStringList>("negative count", "feffffff"),
      bad<QList<PeerInfo>>("count beyond the frame", "ffffff7f"
                                                     "00000000"),
      bad<QList<QByteArray>>("truncated item", "02000000"
                                               "00000000"),
      bad<PeerNodeEventKind>("kind index 16", "10000000"),
      bad<PeerNodeEventKind>("negative kind index", "ffffffff"),
      bad<PeerNodeEvent>("event with kind 16", "10000000"
                                               "00000000"
                                               "00000000"
                                               "00000000"),
      bad<std::optional<QString>>("optional without its value", "01"),
      bad<NetEvent>("record missing a field", "00000000"),
      bad<bool>("bytes after the value", "0100"),
  };
  for (const auto &c : cases)
    EXPECT_THROW(c.decode(), DecodeError) << c.name;
}

// ---- reply frames -----------------------------------------------------------------------

TEST(Codec, ReplyActions) {
  // A reply frame is one action byte followed by a payload. The same encoded text serves as
  // result, error and fault below, so the action byte alone decides what it becomes.
  const QByteArray text = encodeToBytes(QStringLiteral("the core's words"));
  EXPECT_EQ(decodeReplyFrame<QString>(QByteArray(1, '\0') + text, true), "the core's words");
  EXPECT_NO_THROW(decodeReplyFrame<void>(QByteArray(1, '\0'), true));
  // A function without a result still has its payload checked: one byte left after the action is
  // an error, not something to ignore.
  EXPECT_THROW(decodeReplyFrame<void>(QByteArray(1, '\0') + "x", true), DecodeError);

  try {
    // Action 1 is the core's own error. With the last argument true its text is decoded and
    // becomes the message of the CoreError.
    decodeReplyFrame<QString>(QByteArray(1, '\1') + text, true);
    ADD_FAILURE();
  } catch (const CoreError &e) {
    EXPECT_STREQ(e.what(), "the core's words");
  }
  try {
    // The same frame with the last argument false cannot be decoded as an error, so it is reported
    // as a breach of the protocol. raw() keeps the entire frame, action byte included, for
    // diagnosis.
    decodeReplyFrame<QString>(QByteArray(1, '\1') + text, false);
    ADD_FAILURE();
  } catch (const ProtocolError &e) {
    EXPECT_EQ(e.raw(), QByteArray(1, '\1') + text) << "a function without an error decoder";
  }
  try {
    // Action 3 is a fault and gets its own exception type, so a caller can tell it from an error
    // the core returned in the normal way.
    decodeReplyFrame<QString>(QByteArray(1, '\3') + text, true);
    ADD_FAILURE();
  } catch (const FaultError &e) {
    EXPECT_STREQ(e.what(), "the core's words");
  }
  EXPECT_THROW(decodeReplyFrame<QString>(QByteArray(1, '\2'), true), ProtocolError) << "stream end on a call";
  EXPECT_THROW(decodeReplyFrame<QString>(QByteArray(1, '\4') + text, true), ProtocolError);
  // An empty frame has no action byte, so this guards the read of the first byte.
  EXPECT_THROW(decodeReplyFrame<QString>(QByteArray(), true), ProtocolError);
  // The error text passes the same UTF-8 check as any other text. A bad one surfaces as
  // DecodeError, because no CoreError can be built from it.
  EXPECT_THROW(decodeReplyFrame<QString>(QByteArray(1, '\1') + hex("02000000c0af"), true), DecodeError);
}

// ---- records and signatures against the core's tables --------------------------------------

std::string stripNames(const std::string &fields) {
  // "text folder; bytes entry" -> "text; bytes"
  std::string out;
  // Group 1 takes the type, up to the first space or semicolon; the rest of the match eats the
  // name and its semicolon. For "text folder; bytes entry" the first match is "text folder;" and
  // the second " bytes entry". An empty list has no match and stays empty, which suits functions
  // without arguments.
  std::regex part(R"(\s*([^\s;]+)\s+[^;]*;?)");
  for (auto it = std::sregex_iterator(fields.begin(), fields.end(), part); it != std::sregex_iterator();
       ++it) {
    if (!out.empty())
      out += "; ";
    out += (*it)[1].str();
  }
  return out;
}

// Rebuilds a record's line in the table's form, "type name; type name", from the two things the
// codec knows about it: the string of field names and the tied fields. A field that is added,
// moved or given another type therefore shows up as a text difference.
template <typename R> std::string describeRecord() {
  std::string out;
  const std::string names = codec::RecordFields<R>::names;
  std::vector<std::string> nameList;
  std::regex word(R"([A-Za-z0-9_]+)");
  for (auto it = std::sregex_iterator(names.begin(), names.end(), word); it != std::sregex_iterator(); ++it)
    nameList.push_back(it->str());
  size_t i = 0;
  // The fold over the comma operator runs from left to right, so the n-th name meets the n-th
  // field. With fewer names than fields, at() throws instead of reading past the end. The
  // temporary record lives until this whole expression ends, so the tied references stay valid.
  std::apply(
      [&](const auto &...f) {
        ((out +=
          (out.empty() ? "" : "; ") + codec::typeName<std::decay_t<decltype(f)>>() + " " + nameList.at(i++)),
         ...);
      },
      codec::RecordFields<R>::tie(R{}));
  return out;
}

TEST(Codec, RecordsFollowTheCoreTable) {
  std::map<std::string, std::string> table;
// The .def file is a plain list of macro calls, so defining the macro as an assignment makes the
// include fill the map. AMBREL_ENUM must be defined too, as nothing, or its entries would not
// compile.
#define AMBREL_RECORD(name, fields) table[#name] = fields;
#define AMBREL_ENUM(name, values)
#include "bridge/CoreRecords.def"
#undef AMBREL_RECORD
#undef AMBREL_ENUM
  const std::map<std::string, std::string> ours = {
      {"SendUpdate", describeRecord<SendUpdate>()},
      {"IncomingMessage", describeRecord<IncomingMessage>()},
      {"CurrentKeys", describeRecord<CurrentKeys>()},
      {"GeneratedIdentity", describeRecord<GeneratedIdentity>()},
      {"PlogInfo", describeRecord<PlogInfo>()},
      {"PlogEntry", describeRecord<PlogEntry>()},
      {"PreparedRotation", describeRecord<PreparedRotation>()},
      {"SignChallengeResult", describeRecord<SignChallengeResult>()},
      {"ResolvedKeys", describeRecord<ResolvedKeys>()},
      {"NetEvent", describeRecord<NetEvent>()},
      {"PeerInfo", describeRecord<PeerInfo>()},
      {"PresenceInfo", describeRecord<PresenceInfo>()},
      {"ResolveResult", describeRecord<ResolveResult>()},
      {"PeerNodeInfo", describeRecord<PeerNodeInfo>()},
      {"PeerNodeEvent", describeRecord<PeerNodeEvent>()},
      {"FillKeys", describeRecord<FillKeys>()},
      {"OutcomeInfo", describeRecord<OutcomeInfo>()},
      {"EnvelopeHeaderInfo", describeRecord<EnvelopeHeaderInfo>()},
      {"OpenedRequest", describeRecord<OpenedRequest>()},
      {"FillDecision", describeRecord<FillDecision>()},
      {"PairAccepted", describeRecord<PairAccepted>()},
      {"ParsedOffer", describeRecord<ParsedOffer>()},
      {"RelayAuthHeaders", describeRecord<RelayAuthHeaders>()},
  };
  // With equal sizes and each table name found below, the two maps hold the same names, so neither
  // side can have a record that the other lacks.
  ASSERT_EQ(table.size(), ours.size());
  for (const auto &[name, fields] : table) {
    // Has to be an ASSERT, since at() on the next line would throw for a missing name.
    ASSERT_TRUE(ours.count(name)) << name;
    EXPECT_EQ(ours.at(name), fields) << name;
  }
}

// Gives the result type as the function table writes it. This general form is for calls that
// return a plain value.
template <typename T> struct ResultName {
  static std::string get() { return codec::typeName<T>(); }
};
// A task is named after the value it delivers, because the table does not say that the call is
// asynchronous.
template <typename T> struct ResultName<QCoro::Task<T>> {
  static std::string get() { return codec::typeName<T>(); }
};
// A stream keeps its wrapper in the name, so an API that returned a single event instead would not
// match.
template <typename T> struct ResultName<std::shared_ptr<EventStream<T>>> {
  static std::string get() { return "stream<" + codec::typeName<T>() + ">"; }
};

// Reads the signature from the type of the member pointer, so nothing is called and no object is
// needed. Decay drops const and references, which do not matter to the encoding. Overloaded
// methods could not be passed here without a cast.
template <typename R, typename... A> std::pair<std::string, std::string> describe(R (CoreLibApi::*)(A...)) {
  std::string args;
  ((args += (args.empty() ? "" : "; ") + codec::typeName<std::decay_t<A>>()), ...);
  return {args, ResultName<R>::get()};
}

struct Signature {
  int id;
  const char *name;
  std::pair<std::string, std::string> ours;
};

// Rows are looked up by name, so their order is free. Each one ties the core's number and name to
// the C++ method that stands for it, and a changed argument or result type on either side makes
// the texts differ.
TEST(Codec, ApiFollowsTheCoreFunctionTable) {
  const std::vector<Signature> ours = {
      {4, "commitKeyRotation", describe(&CoreLibApi::coreApiIdentityCommitKeyRotation)},
      {7, "fillAeadOpen", describe(&CoreLibApi::coreApiFillFillAeadOpen)},
      {8, "fillAeadSeal", describe(&CoreLibApi::coreApiFillFillAeadSeal)},
      {11, "fillEnvelopeHeader", describe(&CoreLibApi::coreApiFillFillEnvelopeHeader)},
      {12, "fillIdentityKeys", describe(&CoreLibApi::coreApiFillFillIdentityKeys)},
      {13, "fillOpenOutcome", describe(&CoreLibApi::coreApiFillFillOpenOutcome)},
      {14, "fillOpenRequest", describe(&CoreLibApi::coreApiFillFillOpenRequest)},
      {15, "fillPairAccept", describe(&CoreLibApi::coreApiFillFillPairAccept)},
      {16, "fillPairingSas", describe(&CoreLibApi::coreApiFillFillPairingSas)},
      {17, "fillParseOffer", describe(&CoreLibApi::coreApiFillFillParseOffer)},
      {18, "fillRandomKey", describe(&CoreLibApi::coreApiFillFillRandomKey)},
      {19, "fillRelayAuth", describe(&CoreLibApi::coreApiFillFillRelayAuth)},
      {20, "fillSealResponse", describe(&CoreLibApi::coreApiFillFillSealResponse)},
      {21, "generateIdentity", describe(&CoreLibApi::coreApiIdentityGenerateIdentity)},
      {22, "identityCurrentKeys", describe(&CoreLibApi::coreApiIdentityIdentityCurrentKeys)},
      {24, "identityLogId", describe(&CoreLibApi::coreApiIdentityIdentityLogId)},
      {26, "initApp", describe(&CoreLibApi::coreApiIdentityInitApp)},
      {27, "msgCheck", describe(&CoreLibApi::coreApiMsgMsgCheck)},
      {28, "msgCheckDirect", describe(&CoreLibApi::coreApiMsgMsgCheckDirect)},
      {29, "msgSend", describe(&CoreLibApi::coreApiMsgMsgSend)},
      {30, "msgSetPreviousEncryptKeys", describe(&CoreLibApi::coreApiMsgMsgSetPreviousEncryptKeys)},
      {57, "msgRetryPending", describe(&CoreLibApi::coreApiMsgMsgRetryPending)},
      {58, "msgSeal", describe(&CoreLibApi::coreApiMsgMsgSeal)},
      {59, "msgSendSealed", describe(&CoreLibApi::coreApiMsgMsgSendSealed)},
      {51, "msgDeliveryReceipt", describe(&CoreLibApi::coreApiMsgMsgDeliveryReceipt)},
      {52, "msgConfirmDelivery", describe(&CoreLibApi::coreApiMsgMsgConfirmDelivery)},
      {31, "netConnect", describe(&CoreLibApi::coreApiNetNetConnect)},
      {32, "netDisconnect", describe(&CoreLibApi::coreApiNetNetDisconnect)},
      {33, "netEventStream", describe(&CoreLibApi::coreApiNetNetEventStream)},
      {34, "netPeers", describe(&CoreLibApi::coreApiNetNetPeers)},
      {35, "netPublishIdentity", describe(&CoreLibApi::coreApiNetNetPublishIdentity)},
      {36, "netRedial", describe(&CoreLibApi::coreApiNetNetRedial)},
      {37, "netResolve", describe(&CoreLibApi::coreApiNetNetResolve)},
      {55, "netAnnouncePresence", describe(&CoreLibApi::coreApiNetNetAnnouncePresence)},
      {56, "netPresence", describe(&CoreLibApi::coreApiNetNetPresence)},
      {38, "peerNodeEvents", describe(&CoreLibApi::coreApiPeerNodePeerNodeEvents)},
      {39, "peerNodeFullPeers", describe(&CoreLibApi::coreApiPeerNodePeerNodeFullPeers)},
      {40, "peerNodeInfo", describe(&CoreLibApi::coreApiPeerNodePeerNodeInfo)},
      {41, "peerNodeSetRecordKey", describe(&CoreLibApi::coreApiPeerNodePeerNodeSetRecordKey)},
      {42, "peerNodeStart", describe(&CoreLibApi::coreApiPeerNodePeerNodeStart)},
      {43, "peerNodeStop", describe(&CoreLibApi::coreApiPeerNodePeerNodeStop)},
      {45, "plogInfo", describe(&CoreLibApi::coreApiIdentityPlogInfo)},
      {46, "prepareKeyRotation", describe(&CoreLibApi::coreApiIdentityPrepareKeyRotation)},
      {47, "publicKeyOf", describe(&CoreLibApi::coreApiIdentityPublicKeyOf)},
      {48, "readEntries", describe(&CoreLibApi::coreApiIdentityReadEntries)},
      {49, "reencodeKeyForStorage", describe(&CoreLibApi::coreApiIdentityReencodeKeyForStorage)},
      {50, "resolvedKeys", describe(&CoreLibApi::coreApiMsgResolvedKeys)},
      {53, "sealedSend", describe(&CoreLibApi::coreApiMsgSealedSend)},
      {54, "signChallenge", describe(&CoreLibApi::coreApiIdentitySignChallenge)},
  };
  struct Row {
    int id;
    std::string args, result;
  };
  std::map<std::string, Row> table;
// Argument names are stripped because a C++ method type does not carry them; types, order and
// count remain. The module and err columns take no part in this comparison.
#define AMBREL_FN(id, module, name, args, result, err) table[#name] = Row{id, stripNames(args), result};
#include "bridge/CoreFunctions.def"
#undef AMBREL_FN
  // The fixed number makes any function added to or removed from the table fail here until the
  // list above is brought in line.
  ASSERT_EQ(table.size(), 49u);
  ASSERT_EQ(ours.size(), table.size());
  for (const auto &s : ours) {
    ASSERT_TRUE(table.count(s.name)) << s.name;
    const Row &row = table.at(s.name);
    EXPECT_EQ(row.id, s.id) << s.name;
    // rfind with position 0 looks at the start of the string alone, so this is a prefix test.
    if (row.result.rfind("stream<", 0) == 0)
      EXPECT_EQ(s.ours.first, "") << s.name << ": a stream's sink argument is the bridge's own";
    else
      EXPECT_EQ(s.ours.first, row.args) << s.name;
    EXPECT_EQ(s.ours.second, row.result) << s.name;
  }
}

} // namespace

#include <QSet>

namespace {

TEST(Codec, RecordsCompareAndHashByContent) {
  PeerNodeInfo a;
  a.externalAddrs = {"/ip4/1.2.3.4"};
  a.listenHost = "0.0.0.0";
  PeerNodeInfo b = a;
  // Assigning a copy would share the list's data with a, and a comparison of pointers would pass
  // as well. Building the text from two pieces forces a comparison of content.
  b.externalAddrs = QStringList{QString("/ip4/") + "1.2.3.4"}; // separately built, same content
  EXPECT_EQ(a, b);
  EXPECT_EQ(qHash(a), qHash(b));
  b.externalAddrs.append("x");
  EXPECT_NE(a, b);
  // Two default records collapse into one entry, which needs both an equal hash and operator==.
  QSet<OpenedRequest> set{OpenedRequest{}, OpenedRequest{}};
  EXPECT_EQ(set.size(), 1);
}

} // namespace
