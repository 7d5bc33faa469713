// The harness's reading of the fill formats: it writes the vectors (TM_WRITE_FILL_VECTORS=1)
// and otherwise reproduces every one of them byte for byte.
#include "BuildPaths.h"
#include "FillVectors.h"
#include "HarnessNegative.h"
#include "HarnessRelayAuth.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <cstdlib>
#include <deque>
#include <fstream>

using namespace harness;
using namespace fillvectors;
using json = nlohmann::ordered_json;

namespace {

// Takes valid hex only, such as the fixed inputs, since the result is dereferenced without a
// check.
Bytes h(const std::string &hexText) {
  return *unhex(hexText);
}

// Replaces the random source with these draws, handed out in order. A draw of another size, or one
// too many, throws: with 32 and 12 bytes queued, asking for 12 first fails at once instead of
// quietly changing the envelope. The queue is shared by pointer, so copies of the function take
// from the same one.
void queue(const std::vector<std::string> &draws) {
  auto pending = std::make_shared<std::deque<Bytes>>();
  for (const std::string &d : draws)
    pending->push_back(h(d));
  setRandomSource([pending](size_t n) {
    if (pending->empty() || pending->front().size() != n)
      throw HarnessError("unexpected random draw of " + std::to_string(n) + " bytes");
    Bytes b = pending->front();
    pending->pop_front();
    return b;
  });
}

struct Identity {
  Bytes signSecret, signPub, encSecret, encPub, inbox;
};

// The identity's browser-facing keys as core/README.md derives them.
Identity identity() {
  Identity id;
  // Both secrets use the same salt; the differing info texts are what separates the signing key
  // from the encryption key.
  const Bytes salt = bytesOf("tallowmark-fill-v1");
  id.signSecret = hkdfSha256(h(kPrimary), salt, bytesOf("tallowmark-fill-sign-v1"), 32);
  id.encSecret = hkdfSha256(h(kEncrypt), salt, bytesOf("tallowmark-fill-enc-v1"), 32);
  id.signPub = ed25519Public(id.signSecret);
  id.encPub = x25519Public(id.encSecret);
  // The inbox key is a hash over a fixed text, the signing key and the encryption key, in this
  // order; swapping the two keys would give another address.
  Bytes m = bytesOf("tallowmark-fill-inbox-v1");
  append(m, id.signPub);
  append(m, id.encPub);
  id.inbox = sha256(m);
  return id;
}

ExtensionKeys extension() {
  return {h(kExtSign), h(kExtEnc)};
}

// Valid from 1700000000 to 1700000120, so kNow, 30 seconds in, lies inside. Only the public half
// of the reply key travels in the request; its secret opens the answer.
Request baseRequest() {
  RequestInput in;
  Request r;
  r.kind = in.kind;
  r.req = h(kReq);
  r.grant = h(kGrant);
  r.reply = x25519Public(h(kReply));
  r.origin = in.origin;
  r.origin2 = in.origin2;
  r.origin3 = in.origin3;
  r.rpId = in.rpId;
  r.title = in.title;
  r.code = in.code;
  r.codes = in.codes;
  r.iat = kIat;
  r.exp = kExp;
  return r;
}

// The core's texts for the negative cases, opened with fillOpenRequest at kNow.
const std::map<std::string, std::string> &negativeTexts() {
  // Every kind that negativeKinds lists needs an entry, because the lookup with at() throws
  // otherwise. An empty text means that opening succeeds.
  static const std::map<std::string, std::string> texts{
      {"malformed", "the envelope header is malformed"},
      {"wrong-type", "the envelope has content type application/vnd.tallowmark.fill-outcome+cbor, not "
                     "application/vnd.tallowmark.fill-request+cbor"},
      {"wrong-grant", "the envelope's inner fields do not match its header"},
      {"wrong-sender", "the envelope is not from this browser"},
      {"expired", "the envelope expired"},
      {"far-exp", "the envelope's lifetime is longer than 300 s"},
      {"rewrap", "the envelope does not open with this identity's key"},
      {"bad-codes", "the request is malformed: the code choices must be three distinct NN-NN codes including the code"},
      {"oversize", "the envelope is larger than 64 KiB"},
      {"tampered-header", "the envelope's signature does not verify"},
      {"tampered-body", "the envelope's signature does not verify"},
      {"tampered-sig", "the envelope's signature does not verify"},
      // The core opens these; the application refuses them (recipient, origin policy).
      {"wrong-recipient", ""},
      {"http-origin", ""},
      {"suffix-rpid", ""},
  };
  return texts;
}

// The sections share one random source, so each queues its own draws just before it seals. The
// JSON type keeps insertion order, which makes the order of the assignments the order in the
// written file.
json computeVectors() {
  const Identity id = identity();
  const ExtensionKeys ext = extension();
  json v;
  v["identity"] = {{"primary", kPrimary}, {"encrypt", kEncrypt}, {"idSignPub", hex(id.signPub)},
                   {"idEncPub", hex(id.encPub)}, {"inboxKey", hex(id.inbox)}};
  v["extension"] = {{"signSecret", kExtSign}, {"encSecret", kExtEnc}, {"signPub", hex(ext.signPub())},
                    {"encPub", hex(ext.encPub())}, {"replySecret", kReply}, {"replyPub", hex(x25519Public(h(kReply)))}};

  queue(kRequestRandom);
  const Request r = baseRequest();
  v["request"] = {{"now", kNow}, {"random", kRequestRandom}, {"envelope", sealRequest(r, ext, id.inbox, id.encPub)}};

  queue(kOutcomeRandom);
  const OutcomeReport o{h(kReq), h(kGrant), "filled", uint64_t(kOutcomeIat), uint64_t(kOutcomeExp)};
  v["outcome"] = {{"random", kOutcomeRandom}, {"envelope", sealOutcome(o, ext, id.inbox, id.encPub)}};

  // The identity's answer, sealed with the harness's own envelope code.
  queue(kResponseRandom);
  // The answer is addressed and sealed to the request's reply key, not to the extension's
  // long-term key. It expires with the request: sealed at 1700000050, it can be opened for another
  // 70 seconds.
  const Header rh{kResponseType, r.reply, id.signPub, r.req, r.grant, uint64_t(kResponseNow), r.exp};
  // The keys are listed shortest first and in byte order within one length: exp and req, then
  // grant, then decision, password, username.
  const cbor::Map answer{{"exp", cbor::uint(r.exp)}, {"req", cbor::bytes(r.req)}, {"grant", cbor::bytes(r.grant)},
                         {"decision", cbor::text("ok")}, {"password", cbor::text("s3cret")},
                         {"username", cbor::text("alice")}};
  v["response"] = {{"now", kResponseNow}, {"decision", "ok"}, {"username", "alice"}, {"password", "s3cret"},
                   {"random", kResponseRandom}, {"envelope", seal(rh, id.signSecret, r.reply, answer)}};

  // No draws are queued for the offer, as its code and check string come from fixed inputs alone.
  const Offer offer{h(kPairingId), kBrowser, kRelay, uint64_t(kOfferIat), uint64_t(kOfferExp)};
  v["offer"] = {{"code", pairingCode(ext, offer)}, {"sas", sas(offer.pairingId, ext.signPub(), ext.encPub(), id.signPub)}};

  queue(kAcceptRandom);
  // Has to come before the sealing: the grant id takes the 16-byte draw at the front of the queue,
  // which leaves 32 and 12 bytes for the envelope.
  const Bytes grantId = randomBytes(16);
  // Counted from the acceptance, not from the offer: 1700000010 + 300 = 1700000310, ten seconds
  // after the offer itself ends.
  const uint64_t acceptExp = uint64_t(kAcceptNow) + 300;
  const Header ah{kPairAcceptType, ext.signPub(), id.signPub, offer.pairingId, grantId, uint64_t(kAcceptNow), acceptExp};
  const cbor::Map accept{{"exp", cbor::uint(acceptExp)},  {"iat", cbor::uint(uint64_t(kAcceptNow))},
                         {"req", cbor::bytes(offer.pairingId)}, {"grant", cbor::bytes(grantId)},
                         {"inbox", cbor::bytes(id.inbox)}, {"label", cbor::text(kLabel)},
                         {"idEncPub", cbor::bytes(id.encPub)}, {"nickname", cbor::text(kNickname)},
                         {"idSignPub", cbor::bytes(id.signPub)}};
  v["accept"] = {{"now", kAcceptNow}, {"random", kAcceptRandom}, {"grantId", hex(grantId)},
                 {"envelope", seal(ah, id.signSecret, ext.encPub(), accept)}};

  queue(kRelayRandom);
  // The signature is made with the identity's derived signing secret over fixed inputs and one
  // 8-byte draw, so all three headers can be reproduced.
  const RelayAuth auth = signRelayRequest(id.signSecret, kMethod, kPath, kResponseNow, bytesOf(kBody));
  v["relayAuth"] = {{"method", kMethod}, {"path", kPath}, {"now", kResponseNow}, {"body", kBody},
                    {"random", kRelayRandom}, {"x-tm-pub", auth.pub}, {"x-tm-ts", auth.ts}, {"x-tm-sig", auth.sig}};

  // The counter runs on across the kinds, so the first draw is all 0x40, the next all 0x41.
  // Inserting or reordering a kind changes the envelopes of those after it, and the file must then
  // be written anew.
  setRandomSource(CountingRandom{});
  json negatives = json::array();
  for (const std::string &kind : negativeKinds())
    negatives.push_back({{"name", kind}, {"envelope", negativeRequest(kind, r, ext, id.inbox, id.encPub)},
                         {"error", negativeTexts().at(kind)}});
  v["negative"] = negatives;
  // Takes the counting source out again, so it does not serve draws made after this function.
  setRandomSource({});
  return v;
}

std::string vectorsPath() {
  return testpaths::inBuild(TM_SOURCE_DIR) + "/tests/data/fill/vectors.json";
}

// A missing or broken file makes the parse throw, which fails the test.
json stored() {
  std::ifstream in(vectorsPath());
  return json::parse(in);
}

TEST(HarnessVectors, ReproducesEveryVectorByteForByte) {
  const json computed = computeVectors();
  // Any value of the variable switches to writing, even an empty one. The skip returns from the
  // test, so the new file is not compared with the values it was just written from.
  if (std::getenv("TM_WRITE_FILL_VECTORS")) {
    std::ofstream(vectorsPath()) << computed.dump(2) << "\n";
    GTEST_SKIP() << "wrote " << vectorsPath();
  }
  const json golden = stored();
  // Compares section by section, so that a failure names the vector that differs.
  for (const auto &[key, value] : computed.items())
    EXPECT_EQ(value, golden[key]) << key;
}

// Reads the stored file and not freshly computed values, so it also shows that the file's
// envelopes open with the extension's keys.
TEST(HarnessVectors, OpensTheVectorsAsTheExtension) {
  const json v = stored();
  const Identity id = identity();
  const ExtensionKeys ext = extension();
  const Answer a = openAnswer(v["response"]["envelope"], h(kReply), id.signPub, kResponseNow);
  EXPECT_EQ(a.decision, "ok");
  EXPECT_EQ(a.username, std::optional<std::string>("alice"));
  EXPECT_EQ(a.password, std::optional<std::string>("s3cret"));
  EXPECT_EQ(a.req, h(kReq));
  const Acceptance acc = openAcceptance(v["accept"]["envelope"], ext, h(kPairingId), kAcceptNow);
  EXPECT_EQ(acc.inbox, id.inbox);
  EXPECT_EQ(acc.idEncPub, id.encPub);
  EXPECT_EQ(acc.nickname, kNickname);
  EXPECT_EQ(acc.label, kLabel);
  EXPECT_EQ(hex(acc.grant), v["accept"]["grantId"]);
  // The relay checks the identity's headers with this code.
  const RelayAuth headers{v["relayAuth"]["x-tm-pub"], v["relayAuth"]["x-tm-ts"], v["relayAuth"]["x-tm-sig"]};
  EXPECT_EQ(verifyRelayRequest(headers, kMethod, kPath, bytesOf(kBody), kResponseNow).error, "");
  // One more character in the path is enough to break the signature, so a signed request cannot be
  // used for another path.
  EXPECT_EQ(verifyRelayRequest(headers, kMethod, kPath + "x", bytesOf(kBody), kResponseNow).error, "bad-signature");
  // The signature is still right here; 301 seconds of distance alone make the stamp stale.
  EXPECT_EQ(verifyRelayRequest(headers, kMethod, kPath, bytesOf(kBody), kResponseNow + 301).error, "stale-ts");
  // An answer opened too late, or with the wrong key, is refused.
  EXPECT_THROW(openAnswer(v["response"]["envelope"], h(kReply), id.signPub, kExp + 1), HarnessError);
  // A well-formed secret that belongs to the extension, but not the reply key the answer was
  // sealed to.
  EXPECT_THROW(openAnswer(v["response"]["envelope"], h(kExtEnc), id.signPub, kResponseNow), HarnessError);
}

} // namespace
