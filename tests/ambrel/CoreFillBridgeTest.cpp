// The fill functions of the real core through the bindings, against the golden vectors and the
// browser harness's own reading of what the core seals.
#include "ambrel/bindings/Codec.h"
#include "ambrel/bindings/CoreLib.h"
#include "ambrel/bindings/Errors.h"
#include "ambrel/bindings/Operations.h"

#include "BuildPaths.h"
#include "FillVectors.h"
#include "HarnessMessages.h"
#include "HarnessRelayAuth.h"
#include "Waits.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <fstream>

using namespace ambrel;
using ambrel::codec::decodeAll;
using ambrel::codec::encodeToBytes;
using namespace fillvectors;
using json = nlohmann::ordered_json;

namespace {

// Drives the core's fill operations through the bindings and checks them from both ends: fixed
// vectors go in and the decoded records are compared with known values, while whatever the core
// seals or signs is opened or verified by the harness. Each coroutine is waited on by run, so the
// tests read as straight-line code. The fixture initialises the core before its first test, and
// the vectors are parsed on first use and then shared. Times are passed in as constants, not read
// from a clock here.
template <typename T> T run(QCoro::Task<T> task) {
  return testsupport::waitFor(std::move(task));
}

// QByteArray::fromHex skips characters that are not hex digits, so a typing slip in a vector shows
// up as a failed comparison, not as a parse error.
QByteArray qb(const std::string &hexText) {
  return QByteArray::fromHex(QByteArray::fromStdString(hexText));
}
harness::Bytes hb(const QByteArray &b) {
  return harness::Bytes(b.begin(), b.end());
}

// The reference is const, so operator[] on it cannot add an absent key: a key used by a test has
// to exist in the file.
const json &vectors() {
  // Parsed on the first call only. If the file cannot be opened, parse throws on the empty input,
  // the static stays uninitialised and the next call tries again.
  static const json v = [] {
    std::ifstream in(testpaths::inBuild(TM_SOURCE_DIR) + "/tests/data/fill/vectors.json");
    return json::parse(in);
  }();
  return v;
}

QString text(const json &j) {
  return QString::fromStdString(j.get<std::string>());
}

class CoreFillBridge : public ::testing::Test {
protected:
  static void SetUpTestSuite() {
    // gtest can run suite set-up again in one process, for example with --gtest_repeat; the flag
    // keeps this suite to one init().
    static bool done = false;
    if (!done) {
      testsupport::waitFor(CoreLib::instance().init());
      done = true;
    }
  }
  QByteArray extSignPub() const { return qb(vectors()["extension"]["signPub"]); }
  OpenedRequest openVector() {
    return run(fill::fillOpenRequest(text(vectors()["request"]["envelope"]), extSignPub(), qb(kEncrypt), kNow));
  }
};

TEST_F(CoreFillBridge, FillDecisionBusyBytes) {
  const FillDecision busy{QStringLiteral("denied"), QStringLiteral("busy"), std::nullopt, std::nullopt, std::nullopt,
                          false};
  // Text is a 32-bit little-endian length and then its bytes, so "denied" starts with 06000000.
  // The 01 marks the reason as present, and 04000000 is the length of "busy". The last four zero
  // bytes are the three absent optionals and the false flag, one byte each.
  EXPECT_EQ(encodeToBytes(busy).toHex(), QByteArray("06000000") + QByteArray("denied").toHex() + "01" + "04000000" +
                                             QByteArray("busy").toHex() + "00000000");
}

TEST_F(CoreFillBridge, HeaderAndOpenedRequestRoundTrip) {
  const EnvelopeHeaderInfo header = run(fill::fillEnvelopeHeader(text(vectors()["request"]["envelope"])));
  EXPECT_EQ(header.contentType, QStringLiteral("application/vnd.tallowmark.fill-request+cbor"));
  EXPECT_EQ(header.recipient, qb(vectors()["identity"]["inboxKey"]));
  EXPECT_EQ(header.sender, extSignPub());
  EXPECT_EQ(header.grantId, qb(kGrant));
  EXPECT_EQ(header.requestId, qb(kReq));
  EXPECT_EQ(header.extraNumber, kIat);
  EXPECT_EQ(header.expires, kExp);

  const OpenedRequest r = openVector();
  EXPECT_EQ(r.site, QStringLiteral("example.com"));
  EXPECT_EQ(r.codes, QStringList({QStringLiteral("42-17"), QStringLiteral("08-93"), QStringLiteral("61-25")}));
  // extraBytes2 holds the same grant id that the header gives as grantId, and extraNumber holds
  // kIat in both records.
  EXPECT_EQ(r.extraBytes2, qb(kGrant));
  EXPECT_EQ(r.extraNumber, kIat);
  // Encoded again it decodes to the same record; the core takes it back to seal the answer,
  // which the extension opens with its one-time key.
  EXPECT_EQ(decodeAll<OpenedRequest>(encodeToBytes(r)), r);
  const FillDecision busy{QStringLiteral("denied"), QStringLiteral("busy"), std::nullopt, std::nullopt, std::nullopt,
                          false};
  // The opened record is passed back whole, because the answer has to be tied to the request it
  // came from; the request id is compared at the end.
  const QString sealed = run(fill::fillSealResponse(r, busy, qb(kPrimary), kNow));
  const harness::Answer a = harness::openAnswer(sealed.toStdString(), hb(qb(kReply)),
                                                hb(qb(vectors()["identity"]["idSignPub"])), kNow);
  EXPECT_EQ(a.decision, "denied");
  EXPECT_EQ(a.reason, std::optional<std::string>("busy"));
  EXPECT_EQ(hb(r.requestId), a.req);
}

TEST_F(CoreFillBridge, PairingAndRelayAuthentication) {
  QTemporaryDir tmp;
  const QString folder = tmp.filePath(QStringLiteral("id"));
  // The identity is new and random on each run, so its results cannot be compared with vectors;
  // they are checked against the harness instead. Only the calls that use kPrimary have golden
  // values.
  const GeneratedIdentity g = run(identity::generateIdentity(folder));
  const ParsedOffer offer = run(fill::fillParseOffer(text(vectors()["offer"]["code"]), kOfferIat));
  EXPECT_EQ(offer.pairingId, qb(kPairingId));
  EXPECT_EQ(offer.browserName, QString::fromStdString(kBrowser));
  EXPECT_EQ(offer.relay, QString::fromStdString(kRelay));
  EXPECT_EQ(run(fill::fillPairingSas(offer, qb(kPrimary))), text(vectors()["offer"]["sas"]));

  const FillKeys keys = run(fill::fillIdentityKeys(folder, g.primarySecret, g.encryptSecret));
  const PairAccepted accepted = run(fill::fillPairAccept(folder, offer, QStringLiteral("Alice"),
                                                         QStringLiteral("Laptop"), g.primarySecret, g.encryptSecret,
                                                         kAcceptNow));
  const harness::ExtensionKeys ext{hb(qb(kExtSign)), hb(qb(kExtEnc))};
  const harness::Acceptance a =
      harness::openAcceptance(accepted.pairingEnvelope.toStdString(), ext, hb(qb(kPairingId)), kAcceptNow);
  EXPECT_EQ(a.grant, hb(accepted.grantId));
  EXPECT_EQ(a.inbox, hb(keys.inboxKey));
  EXPECT_EQ(a.idSignPub, hb(keys.idSignPub));
  EXPECT_EQ(a.nickname, "Alice");
  // The harness works from the public key it found in the opened acceptance, the core from the
  // primary secret. Equal strings therefore show that the envelope carries the public half of that
  // secret, and that both sides would show the user the same thing.
  EXPECT_EQ(harness::sas(hb(qb(kPairingId)), ext.signPub(), ext.encPub(),
                         a.idSignPub),
            run(fill::fillPairingSas(offer, g.primarySecret)).toStdString());

  const QByteArray body("{\"to\":\"x\"}");
  const RelayAuthHeaders auth =
      run(fill::fillRelayAuth(QStringLiteral("POST"), QStringLiteral("/v1/push/register"), kNow, body, g.primarySecret));
  const harness::RelayAuth headers{auth.publicKey.toStdString(), auth.timestamp.toStdString(),
                                   auth.signature.toStdString()};
  // An empty error means the harness accepted the request. Method, path, body and time are given
  // again separately, so they must match what was signed.
  EXPECT_EQ(harness::verifyRelayRequest(headers, "POST", "/v1/push/register", hb(body), kNow).error, "");

  try {
    // The same code parsed without error at kOfferIat above, so only the later time can cause this
    // failure.
    run(fill::fillParseOffer(text(vectors()["offer"]["code"]), kOfferExp + 1));
    // Without this, a call that throws nothing would let the test pass.
    FAIL();
  } catch (const CoreError &e) {
    EXPECT_EQ(e.message(), QStringLiteral("the pairing code expired"));
  }
}

} // namespace
