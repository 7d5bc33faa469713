// Arbitrary frames fed to every decoder: each either decodes or fails with DecodeError (or,
// for whole reply frames, another bridge error); nothing else, and no sanitizer report.
#include "ambrel/bindings/Codec.h"
#include "ambrel/bindings/CoreLibApiImplPlatform.h"

#include <gtest/gtest.h>

#include <functional>
#include <random>

using namespace ambrel;

namespace {

// Feeds malformed frames to the binding decoders and checks which exceptions come out. A table
// holds one entry for each type tried, with a valid encoding and two closures that hide the type,
// so one loop can serve them all. The fuzz test mutates those encodings, and the second test
// decodes them unchanged to show that the mutations start from valid input. The random generator
// has a fixed seed, so a failing frame comes up again on the next run.
struct Decoder {
  const char *name;
  QByteArray sample; // a valid encoding to mutate
  std::function<void(const QByteArray &)> decode;
  std::function<void(const QByteArray &)> decodeReply;
};

template <typename T> Decoder decoder(const char *name, const T &sample) {
  // The decoded value is dropped, as only the way a decode ends matters. The closures capture
  // nothing; T is fixed when each is compiled.
  return {name, codec::encodeToBytes(sample), [](const QByteArray &b) { codec::decodeAll<T>(b); },
          [](const QByteArray &b) { decodeReplyFrame<T>(b, true); }};
}

// Optionals and lists in the samples are mostly filled, so that mutations also reach the fields
// inside them. A new wire type needs an entry here to be covered.
std::vector<Decoder> decoders() {
  OpenedRequest req;
  req.kind = "fill";
  req.codes = {"12", "34"};
  req.username = QString("u");
  PeerNodeInfo info;
  info.externalAddrs = {"/ip4/127.0.0.1"};
  return {
      decoder("text", QStringLiteral("h\xc3\xa9llo")),
      decoder("bytes", QByteArray("abc")),
      decoder("optional text", std::optional<QString>(QStringLiteral("x"))),
      decoder("list of text", QStringList{"a", "bc"}),
      decoder("PlogInfo", PlogInfo{"v", "x", 3}),
      decoder("optional PlogInfo", std::optional<PlogInfo>(PlogInfo{"v", "x", 3})),
      decoder("GeneratedIdentity", GeneratedIdentity{PlogInfo{"v", "", 1}, "t", "p", "r", "e"}),
      decoder("CurrentKeys", CurrentKeys{"a", "b"}),
      decoder("list of PlogEntry", QList<PlogEntry>{PlogEntry{1, "c", "k", "v", true}}),
      decoder("PreparedRotation", PreparedRotation{"e", 2, "p", "n"}),
      decoder("SignChallengeResult", SignChallengeResult{"x", "v", "s"}),
      decoder("ResolvedKeys", ResolvedKeys{"a", "b"}),
      decoder("list of IncomingMessage", QList<IncomingMessage>{IncomingMessage{"s", "b", "c", true, ""}}),
      decoder("NetEvent", NetEvent{"l", "d"}),
      decoder("list of PeerInfo", QList<PeerInfo>{PeerInfo{"p", "a", true, false, 2, 3, 4, 5, "healthy"}}),
      decoder("ResolveResult", ResolveResult{true, 1, 2, "x", true, "y"}),
      decoder("PeerNodeInfo", info),
      decoder("PeerNodeEvent", PeerNodeEvent{PeerNodeEventKind::lagged, "log", "", ""}),
      decoder("FillKeys", FillKeys{"a", "b", "c", "d"}),
      decoder("OutcomeInfo", OutcomeInfo{"r", "filled"}),
      decoder("EnvelopeHeaderInfo", EnvelopeHeaderInfo{"t", "r", "s", "g", "q", 1, 2}),
      decoder("OpenedRequest", req),
      decoder("PairAccepted", PairAccepted{"g", "env", ""}),
      decoder("ParsedOffer", ParsedOffer{"p", "s", "e", "b", "https://relay", 9}),
      decoder("RelayAuthHeaders", RelayAuthHeaders{"p", "t", "s"}),
  };
}

TEST(DecoderFuzz, ArbitraryFramesNeverCrash) {
  std::mt19937 rng(20261216);
  auto byte = [&] { return static_cast<char>(rng() & 0xFF); };
  for (const auto &d : decoders()) {
    // The three kinds of frame take turns, so each decoder gets 500 of each.
    for (int i = 0; i < 1500; ++i) {
      QByteArray frame;
      switch (i % 3) {
      case 0: { // random bytes
        // Gives 0 to 47 bytes, so the empty frame is tried too.
        const int n = static_cast<int>(rng() % 48);
        for (int k = 0; k < n; ++k)
          frame.append(byte());
        break;
      }
      case 1: { // the valid sample with a few bytes changed
        frame = d.sample;
        // Makes one to three writes. They may hit the same position or write the value already
        // there, so the frame can still be valid. The isEmpty test guards the modulo by the
        // frame's size.
        for (int k = 0, flips = 1 + static_cast<int>(rng() % 3); k < flips && !frame.isEmpty(); ++k)
          frame[static_cast<qsizetype>(rng() % static_cast<unsigned>(frame.size()))] = byte();
        break;
      }
      default: // the valid sample cut short or extended
        // The + 1 lets the full length be drawn and avoids a modulo by zero: a 7-byte sample keeps
        // 0 to 7 bytes. With all 7 kept, the byte that may be appended is trailing data; after a
        // cut it stands in for the next byte.
        frame = d.sample.left(static_cast<qsizetype>(rng() % static_cast<unsigned>(d.sample.size() + 1)));
        if (rng() % 2)
          frame.append(byte());
      }
      try {
        // Returning normally is also accepted, since a mutated frame can happen to be valid.
        // Handlers are tried in order, so DecodeError must come before std::exception.
        d.decode(frame);
      } catch (const DecodeError &) {
      } catch (const std::exception &e) {
        ADD_FAILURE() << d.name << ": unexpected " << e.what();
      }
      try {
        // The same frame goes in again behind a leading byte of 0 to 4. Here the wider
        // ambrel::Error is accepted, because a reply can also carry an error other than a decoding
        // one.
        d.decodeReply(QByteArray(1, static_cast<char>(rng() % 5)) + frame);
      } catch (const ambrel::Error &) {
      } catch (const std::exception &e) {
        ADD_FAILURE() << d.name << " reply: unexpected " << e.what();
      }
    }
  }
}

TEST(DecoderFuzz, ValidSamplesDecode) {
  // If a sample were invalid, the fuzz test would still pass, because it accepts DecodeError; this
  // test would show it, naming the type.
  for (const auto &d : decoders())
    EXPECT_NO_THROW(d.decode(d.sample)) << d.name;
}

} // namespace
