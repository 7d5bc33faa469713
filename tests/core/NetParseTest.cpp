// The parsers of outside input in the network code: bootstrap address texts from settings, and
// the records that arrive from other nodes.
#include "net/EventSinks.h"
#include "net/Multiaddr.h"
#include "net/Protocol.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

using namespace core::net;

TEST(NetParse, AddressListsSplitAtEveryRunOfSeparators) {
  // The text mixes spaces, commas, semicolons, a tab and a newline. Four entries must come out: a
  // run such as ";  " is one cut, and the leading space and trailing ";;," add no empty entry.
  auto parts = splitAddressList(
      " /ip4/1.2.3.4/udp/1, /ip4/1.2.3.4/udp/2;  /ip6/::1/udp/3\t\n/dns4/peer.example/udp/4;;,");
  ASSERT_EQ(parts.size(), 4u);
  EXPECT_EQ(parts[0], "/ip4/1.2.3.4/udp/1");
  EXPECT_EQ(parts[3], "/dns4/peer.example/udp/4");
  EXPECT_TRUE(splitAddressList(" ,; \t").empty());
}

// The user type a storing node of ours keeps a mailbox copy under, from the one it was put with:
// a sender's hour stays, anything else (older marks, a stranger's text) becomes the part of its id.
TEST(NetParse, StoredMarksKeepASendersHourAndNothingElse) {
  // In the second row 7200 seconds are two hours of 3600, hence slot 2. A bare "t", a letter among
  // the digits, thirteen digits, or a mark that is already a stored one all lose the hour.
  const struct {
    std::string put;
    std::string kept;
  } cases[] = {
      {"tallowmark/unconfirmed/t493712", "tallowmark/stored/t493712"},
      {unconfirmedSlotMark(slotOf(7200)), storedSlotMark(2)},
      {"tallowmark/unconfirmed/5", "tallowmark/stored/5"},
      {"tallowmark/unconfirmed", "tallowmark/stored/5"},
      {"", "tallowmark/stored/5"},
      {"tallowmark/unconfirmed/t", "tallowmark/stored/5"},
      {"tallowmark/unconfirmed/t12a", "tallowmark/stored/5"},
      {"tallowmark/unconfirmed/t1234567890123", "tallowmark/stored/5"},
      {"tallowmark/stored/t12", "tallowmark/stored/5"},
  };
  for (const auto &c : cases) {
    // The number passed is 64 * 9 + 5 = 581, and 581 modulo 64 is 5, so the rows without a valid
    // hour expect "tallowmark/stored/5".
    EXPECT_EQ(storedMarkOf(c.put, 64 * 9 + 5), c.kept) << c.put;
    EXPECT_TRUE(isStoredMark(storedMarkOf(c.put, 5)));
  }
  EXPECT_TRUE(isSendersCopy(sendersMarkNow()));
}

// The limit is the signed 64-bit maximum: that value passes and one more throws. The too large
// texts would all still fit an unsigned 64-bit integer, so parsing as unsigned and casting would
// let them through.
TEST(NetParse, StreamSinkPortTexts) {
  EXPECT_EQ(parseSinkPort("1234"), 1234);
  EXPECT_EQ(parseSinkPort("9223372036854775807"), INT64_MAX);
  for (const char *bad :
       {"", "-1", "12a", " 12", "9223372036854775808", "9999999999999999999", "12345678901234567890"})
    EXPECT_THROW(parseSinkPort(bad), std::runtime_error) << bad;
}

TEST(NetParse, MultiaddrForms) {
  struct Case {
    const char *text;
    Multiaddr::Kind kind;
    const char *host;
    uint16_t port;
    bool quic;
    const char *peer;
  };
  const Case good[] = {
      {"/ip4/127.0.0.1/udp/1984", Multiaddr::Kind::Ip4, "127.0.0.1", 1984, false, ""},
      {"/ip6/::1/udp/65535/quic-v1", Multiaddr::Kind::Ip6, "::1", 65535, true, ""},
      {"/dns4/boot.example.org/udp/1/quic-v1/p2p/12D3KooWabc", Multiaddr::Kind::Dns4, "boot.example.org", 1,
       true, "12D3KooWabc"},
      {"/ip4/10.0.0.1/udp/7/p2p/QmPeer", Multiaddr::Kind::Ip4, "10.0.0.1", 7, false, "QmPeer"},
  };
  for (const auto &c : good) {
    Multiaddr m = parseMultiaddr(c.text);
    EXPECT_EQ(m.kind, c.kind) << c.text;
    EXPECT_EQ(m.host, c.host) << c.text;
    EXPECT_EQ(m.port, c.port) << c.text;
    EXPECT_EQ(m.quic, c.quic) << c.text;
    EXPECT_EQ(m.peerId, c.peer) << c.text;
  }
  // 65536 is one past the largest uint16_t and would wrap to port 0 if merely cast. Text left over
  // after a complete address is refused too, down to a single trailing slash.
  const char *bad[] = {"",
                       "ip4/1.2.3.4/udp/1",
                       "/ip4/1.2.3.4/udp",
                       "/ip4/1.2.3.4/udp/",
                       "/ip4/1.2.3.4/udp/01x",
                       "/ip4/1.2.3.4/udp/65536",
                       "/ip4/1.2.3/udp/1",
                       "/ip5/1.2.3.4/udp/1",
                       "/ip4/1.2.3.4/tcp/1",
                       "/dns4/-/udp/1x",
                       "/dns4/a..b/udp/1",
                       "/ip4/1.2.3.4/udp/1/p2p",
                       "/ip4/1.2.3.4/udp/1/quic",
                       "/ip4/1.2.3.4/udp/1/p2p/x/extra",
                       "/ip4/1.2.3.4/udp/1/"};
  for (const char *t : bad)
    EXPECT_THROW(parseMultiaddr(t), AddressError) << t;
}

// Random texts and damaged records never crash a parser; a decoder either refuses or gives a
// record that encodes back to the same bytes.
TEST(NetParse, RandomInputNeverBreaksTheParsers) {
  // The fixed seed gives the same sequence on every run, so a failure can be repeated.
  std::mt19937 rng(20261216);
  const std::string alphabet = "/ip46dnsuqc-v12p0.:;, abcxyz9";
  for (int i = 0; i < 20000; ++i) {
    std::string t;
    size_t n = rng() % 40;
    for (size_t k = 0; k < n; ++k)
      t.push_back(alphabet[rng() % alphabet.size()]);
    // Refusal must come as AddressError; an exception of another type leaves the loop and fails
    // the test. An accepted address must not have port 0.
    try {
      Multiaddr m = parseMultiaddr(t);
      EXPECT_GE(m.port, 1);
    } catch (const AddressError &) {
    }
    splitAddressList(t);
  }
  MailboxEnvelope env{"0a0b", "text/plain", Bytes(32, 1), Bytes(12, 2), Bytes(40, 3)};
  Bytes good = encodeEnvelope(env);
  Bytes ident = encodeIdentityRecord({"0a0b", Bytes(100, 4)});
  FullPeerRecord fp{"0a0b", Bytes(50, 5), "abc", 7, Bytes(64, 6)};
  Bytes full = encodeFullPeerRecord(fp);
  for (int i = 0; i < 20000; ++i) {
    for (const Bytes *base : {&good, &ident, &full}) {
      Bytes d = *base;
      // The XOR value runs from 1 to 255, never 0, so the byte really changes. The new length is
      // at most size - 1, so the cut always removes something.
      switch (rng() % 3) {
      case 0:
        d[rng() % d.size()] ^= static_cast<uint8_t>(1 + rng() % 255);
        break;
      case 1:
        d.resize(rng() % d.size());
        break;
      default:
        d.insert(d.begin() + static_cast<long>(rng() % d.size()), static_cast<uint8_t>(rng()));
      }
      // Each decoder also gets the damaged records of the other two kinds. The comparison is with
      // the damaged bytes, not the original record, so a decoder that ignores surplus bytes fails
      // here.
      if (auto e = decodeEnvelope(d)) {
        EXPECT_EQ(encodeEnvelope(*e), d);
      }
      if (auto r = decodeIdentityRecord(d)) {
        EXPECT_EQ(encodeIdentityRecord(*r), d);
      }
      if (auto f = decodeFullPeerRecord(d)) {
        EXPECT_EQ(encodeFullPeerRecord(*f), d);
      }
      decodeSealedContent(d);
    }
  }
}
