// The core's fill formats, built from its sources: every vector of tests/data/fill reproduced
// byte for byte with the core's own code, the harness's output opened, and the refusals with
// their texts.
#include "FillVectors.h"

#include "BuildPaths.h"
#include "crypto/Crypto.h"
#include "fill/Cbor.h"
#include "fill/Envelope.h"
#include "fill/FillMessages.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <deque>
#include <fstream>
#include <random>

using namespace core::fill;
using namespace fillvectors;
namespace crypto = core::crypto;
using cbor::Value;
using json = nlohmann::ordered_json;

namespace {

// Dereferences the decoder's optional unchecked, so the constants and vectors passed in must be
// well-formed hex.
Bytes h(const std::string &hexText) {
  return *crypto::fromHex(hexText);
}

// Parsed on first use and then shared, so tests must treat it as read-only. If the file can't be
// read, json::parse throws in whichever test asks first, and the next call tries again.
const json &vectors() {
  static const json v = [] {
    std::ifstream in(testpaths::inBuild(TM_SOURCE_DIR) + "/tests/data/fill/vectors.json");
    return json::parse(in);
  }();
  return v;
}

// Hands out the vector's random draws in order; the test fails on any other draw.
struct Draws {
  // The hook holds the queue through a shared pointer, so copies of the callable still draw from
  // the same queue, and the queue lives as long as the hook does.
  explicit Draws(const std::vector<std::string> &draws) {
    auto pending = std::make_shared<std::deque<Bytes>>();
    for (const std::string &d : draws)
      pending->push_back(h(d));
    setFillRandomForTesting([pending](size_t n) {
      // Both the order and the size of the draws are part of the format under test: code that asks
      // for the same bytes in another order ends here, before a wrong envelope is compared.
      if (pending->empty() || pending->front().size() != n)
        throw std::logic_error("unexpected random draw of " + std::to_string(n) + " bytes");
      Bytes b = pending->front();
      pending->pop_front();
      return b;
    });
  }
  // Clears the hook so that later tests don't draw from this vector's queue. This is why each
  // Draws below sits in a block of its own: the old one must be gone before the next is installed.
  ~Draws() { setFillRandomForTesting({}); }
};

FillKeySet identityKeys() {
  return deriveFillKeys(h(kPrimary), h(kEncrypt));
}

Bytes extSignPub() {
  return crypto::ed25519PublicFromSecret(h(kExtSign));
}

// Opening takes the browser's public signing key, to check who sent it, and the identity's secret
// encryption key, to read it. The time is fixed at kNow because the envelope expires.
OpenedRequest openedVectorRequest() {
  return openRequest(vectors()["request"]["envelope"], extSignPub(), h(kEncrypt), kNow);
}

TEST(CoreFillVectors, KeysMatch) {
  const FillKeySet k = identityKeys();
  EXPECT_EQ(crypto::toHex(k.signPublic), vectors()["identity"]["idSignPub"]);
  EXPECT_EQ(crypto::toHex(k.encPublic), vectors()["identity"]["idEncPub"]);
  EXPECT_EQ(crypto::toHex(k.inboxKey), vectors()["identity"]["inboxKey"]);
}

TEST(CoreFillVectors, OpensTheHarnessRequestAndOutcome) {
  const OpenedRequest r = openedVectorRequest();
  // The defaults of RequestInput are the values sealed into the vector, so the fields are compared
  // with them directly.
  const RequestInput in;
  EXPECT_EQ(r.kind, in.kind);
  EXPECT_EQ(r.requestId, h(kReq));
  EXPECT_EQ(r.grantId, h(kGrant));
  // The request carries the public half of the reply key; the test derives it from the secret kept
  // in the vectors.
  EXPECT_EQ(r.replyKey, crypto::x25519PublicFromSecret(h(kReply)));
  EXPECT_EQ(r.origin, in.origin);
  EXPECT_EQ(r.origin2, in.origin2);
  EXPECT_EQ(r.origin3, in.origin3);
  EXPECT_EQ(r.rpId, in.rpId);
  EXPECT_EQ(r.title, in.title);
  EXPECT_EQ(r.code, in.code);
  EXPECT_EQ(r.codes, in.codes);
  EXPECT_EQ(r.iat, kIat);
  EXPECT_EQ(r.exp, kExp);
  // The request names no username, and that must come out as an empty optional.
  EXPECT_FALSE(r.username);

  // Opened at the very moment it was issued, which must already be valid.
  const Outcome o = openOutcome(vectors()["outcome"]["envelope"], extSignPub(), h(kEncrypt), kOutcomeIat);
  EXPECT_EQ(o.requestId, h(kReq));
  EXPECT_EQ(o.outcome, "filled");

  // Spaces before the code and a newline after it, as pasting can add, must not matter.
  const PairingOffer offer = parseOffer("  " + vectors()["offer"]["code"].get<std::string>() + "\n", kOfferIat);
  EXPECT_EQ(offer.pairingId, h(kPairingId));
  EXPECT_EQ(offer.extSignPub, extSignPub());
  EXPECT_EQ(offer.extEncPub, crypto::x25519PublicFromSecret(h(kExtEnc)));
  EXPECT_EQ(offer.browser, kBrowser);
  EXPECT_EQ(offer.relay, kRelay);
  EXPECT_EQ(offer.exp, kOfferExp);
}

// The extension's outputs, made again with the core's generic envelope code.
TEST(CoreFillVectors, ReproducesTheExtensionSide) {
  // Follows the sealing side by hand: build the plaintext map, script the random draws, seal to
  // the identity's public key with the browser's signing key, and compare the text as a whole. The
  // reverse direction is covered by the test above.
  const RequestInput in;
  const Bytes reply = crypto::x25519PublicFromSecret(h(kReply));
  // Listed shortest key first and then by letter (exp, iat, req, code and so on), the order in
  // which the encoding must hold them.
  cbor::Map plain{{"exp", Value::uint(kExp)},         {"iat", Value::uint(kIat)},
                  {"req", Value::of(h(kReq))},         {"code", Value::of(in.code)},
                  {"kind", Value::of(in.kind)},        {"rpId", Value::of(in.rpId)},
                  {"codes", Value::of(in.codes)},      {"grant", Value::of(h(kGrant))},
                  {"reply", Value::of(reply)},         {"title", Value::of(in.title)},
                  {"origin", Value::of(in.origin)},    {"origin2", Value::of(in.origin2)},
                  {"origin3", Value::of(in.origin3)}};
  const FillKeySet id = identityKeys();
  {
    Draws draws(kRequestRandom);
    // The request id, grant id and both times appear in the header as well as in the encrypted
    // map, so a change to one has to be made in both.
    const EnvelopeHeader header{kRequestType, id.inboxKey, extSignPub(), h(kReq), h(kGrant), kIat, kExp};
    EXPECT_EQ(sealEnvelope(header, h(kExtSign), id.encPublic, plain), vectors()["request"]["envelope"]);
  }
  {
    Draws draws(kOutcomeRandom);
    // The same request and grant ids as above, but with the outcome's own type and times.
    const EnvelopeHeader header{kOutcomeType, id.inboxKey, extSignPub(), h(kReq), h(kGrant), kOutcomeIat, kOutcomeExp};
    const cbor::Map outcome{{"exp", Value::uint(kOutcomeExp)}, {"req", Value::of(h(kReq))},
                            {"grant", Value::of(h(kGrant))}, {"outcome", Value::of(std::string("filled"))}};
    EXPECT_EQ(sealEnvelope(header, h(kExtSign), id.encPublic, outcome), vectors()["outcome"]["envelope"]);
  }
  const cbor::Map offer{{"v", Value::uint(1)},
                        {"enc", Value::of(crypto::x25519PublicFromSecret(h(kExtEnc)))},
                        {"exp", Value::uint(kOfferExp)},
                        {"iat", Value::uint(kOfferIat)},
                        {"pair", Value::of(h(kPairingId))},
                        {"sign", Value::of(extSignPub())},
                        {"relay", Value::of(kRelay)},
                        {"browser", Value::of(kBrowser)}};
  const Bytes offerBytes = cbor::encode(offer);
  // The signature covers a fixed label, a zero byte and then the encoded offer. The label ties the
  // signature to this one use, and leaving out the zero byte would already change the result.
  Bytes message = crypto::bytesOf("tallowmark-fill-pair-offer-v1");
  message.push_back(0);
  message.insert(message.end(), offerBytes.begin(), offerBytes.end());
  // The code is the prefix, the offer in base64url, a dot and the 64-byte signature in base64url.
  // Ed25519 is deterministic, so the whole string can be compared.
  EXPECT_EQ("tm-pair:" + crypto::toBase64Url(offerBytes) + "." +
                crypto::toBase64Url(crypto::ed25519Sign(h(kExtSign), message)),
            vectors()["offer"]["code"]);
}

TEST(CoreFillVectors, ReproducesTheIdentitySide) {
  {
    const OpenedRequest r = openedVectorRequest();
    Draws draws(kResponseRandom);
    // An "ok" carries the login and no reason; the refusals further down test the forbidden
    // combinations.
    const Decision ok{"ok", std::nullopt, std::string("alice"), std::string("s3cret")};
    EXPECT_EQ(sealResponse(r, ok, h(kPrimary), kResponseNow), vectors()["response"]["envelope"]);
  }
  const PairingOffer offer = parseOffer(vectors()["offer"]["code"], kAcceptNow);
  // The short string depends on the offer and the identity's primary key, and is computed with no
  // scripted draws installed.
  EXPECT_EQ(pairingSas(offer, h(kPrimary)), vectors()["offer"]["sas"]);
  {
    Draws draws(kAcceptRandom);
    // Accepting returns the new grant's id next to the envelope; both must match, since later
    // requests name that grant.
    const PairAcceptance a = acceptOffer(offer, kNickname, kLabel, h(kPrimary), h(kEncrypt), kAcceptNow);
    EXPECT_EQ(crypto::toHex(a.grantId), vectors()["accept"]["grantId"]);
    EXPECT_EQ(a.envelope, vectors()["accept"]["envelope"]);
  }
  {
    Draws draws(kRelayRandom);
    const RelayAuthHeaders auth = relayAuth(kMethod, kPath, kResponseNow, crypto::bytesOf(kBody), h(kPrimary));
    EXPECT_EQ(auth.pub, vectors()["relayAuth"]["x-tm-pub"]);
    EXPECT_EQ(auth.ts, vectors()["relayAuth"]["x-tm-ts"]);
    EXPECT_EQ(auth.sig, vectors()["relayAuth"]["x-tm-sig"]);
  }
}

TEST(CoreFillVectors, NegativeRequestsAreRefusedWithTheirTexts) {
  for (const json &n : vectors()["negative"]) {
    const std::string name = n["name"], error = n["error"];
    SCOPED_TRACE(name);
    // An empty error in the vectors marks an envelope that must open. One that opens is therefore
    // compared with "", and one that throws with the exact text, so neither can pass for the
    // other.
    try {
      openRequest(n["envelope"], extSignPub(), h(kEncrypt), kNow);
      EXPECT_EQ(error, "") << "opened";
    } catch (const std::exception &e) {
      EXPECT_EQ(std::string(e.what()), error);
    }
  }
}

TEST(CoreFillEnvelope, FurtherRefusals) {
  const std::string request = vectors()["request"]["envelope"];
  // Runs one call and returns the text of its exception, or "" if it went through. Expecting ""
  // thus means that the call must succeed.
  const auto refusal = [](auto call) -> std::string {
    try {
      call();
      return "";
    } catch (const std::exception &e) {
      return e.what();
    }
  };
  // 64 digits make a 32-byte key of 0x44, the right length but the wrong key, so the refusal comes
  // from opening and not from a length check.
  EXPECT_EQ(refusal([&] { openRequest(request, extSignPub(), h(std::string(64, '4')), kNow); }),
            "the envelope does not open with this identity's key");
  EXPECT_EQ(refusal([&] { openRequest(request, h(std::string(64, '4')), h(kEncrypt), kNow); }),
            "the envelope is not from this browser");
  // Some clock difference may be tolerated, but 61 before the issue time is already too early.
  EXPECT_EQ(refusal([&] { openRequest(request, extSignPub(), h(kEncrypt), kIat - 61); }),
            "the envelope was issued in the future");
  EXPECT_EQ(refusal([&] { openRequest(request, extSignPub(), h(kEncrypt), kExp + 1); }), "the envelope expired");
  // The expiry itself is still valid for opening: kExp passes and kExp + 1 does not.
  EXPECT_EQ(refusal([&] { openRequest(request, extSignPub(), h(kEncrypt), kExp); }), "");
  // A sound request handed to the outcome reader: the type is checked, so one kind can't be taken
  // for the other.
  EXPECT_EQ(refusal([&] { openOutcome(request, extSignPub(), h(kEncrypt), kNow); }),
            "the envelope has content type application/vnd.tallowmark.fill-request+cbor, not "
            "application/vnd.tallowmark.fill-outcome+cbor");
  EXPECT_EQ(refusal([&] { parseEnvelope(request + ".x"); }), "the envelope header is malformed");
  // Cuts the five characters of the prefix off and puts them back, so the only change is the "="
  // at the end; the encoding takes no padding.
  EXPECT_EQ(refusal([&] { parseEnvelope("tme1." + request.substr(5) + "="); }), "the envelope header is malformed");

  const OpenedRequest r = openedVectorRequest();
  // Leaves the fourth field of the decision empty, so each case below breaks just the rule it
  // names.
  const auto decision = [](std::string d, std::optional<std::string> reason = std::nullopt,
                           std::optional<std::string> username = std::nullopt) {
    return Decision{std::move(d), std::move(reason), std::move(username), std::nullopt};
  };
  // Stricter than opening: at kExp a request can still be opened, but a response can no longer be
  // sealed.
  EXPECT_EQ(refusal([&] { sealResponse(r, decision("ok"), h(kPrimary), kExp); }), "the request expired");
  EXPECT_EQ(refusal([&] { sealResponse(r, decision("maybe"), h(kPrimary), kNow); }),
            "the decision is malformed: unknown decision \"maybe\"");
  EXPECT_EQ(refusal([&] { sealResponse(r, decision("ok", "busy"), h(kPrimary), kNow); }),
            "the decision is malformed: a reason is only for \"denied\" and one of busy, code-mismatch, user");
  EXPECT_EQ(refusal([&] { sealResponse(r, decision("denied", std::nullopt, "a"), h(kPrimary), kNow); }),
            "the decision is malformed: a login is only sent with \"ok\"");

  const std::string code = vectors()["offer"]["code"];
  EXPECT_EQ(refusal([&] { parseOffer(code, kOfferExp + 1); }), "the pairing code expired");
  EXPECT_EQ(refusal([&] { parseOffer(code, kOfferIat - 61); }), "the pairing code was issued in the future");
  // The last two characters are swapped for "AA", which still decodes: 64 bytes take 86
  // characters, the last with four unused bits that must be zero, and "A" is zero. So it is the
  // signature check that refuses.
  EXPECT_EQ(refusal([&] { parseOffer(code.substr(0, code.size() - 2) + "AA", kOfferIat); }),
            "the pairing code's signature does not verify");
  // The length is refused with its own text, although the rest is malformed as well.
  EXPECT_EQ(refusal([&] { parseOffer("tm-pair:" + std::string(5000, 'A'), kOfferIat); }),
            "the pairing code is too long");
  EXPECT_EQ(refusal([&] { parseOffer("tm-pair:abc", kOfferIat); }), "the pairing code is malformed");
  PairingOffer offer = parseOffer(code, kOfferIat);
  // The expiry is checked again on accepting, because time passes between reading a code and
  // agreeing to it. The offer here was parsed while still valid.
  EXPECT_EQ(refusal([&] { acceptOffer(offer, "n", "l", h(kPrimary), h(kEncrypt), kOfferExp + 1); }),
            "the pairing code expired");
  EXPECT_EQ(refusal([&] { relayAuth("post", "/v1/inbox", kNow, {}, h(kPrimary)); }),
            "the method must be upper-case letters");
  EXPECT_EQ(refusal([&] { relayAuth("GET", "/v1/inbox?wait=1", kNow, {}, h(kPrimary)); }),
            "the path must start with \"/\", hold no query and be at most 2048 bytes");
}

TEST(CoreFillEnvelope, FieldsAreBounded) {
  const FillKeySet id = identityKeys();
  const RequestInput in;
  // Seals a request that is valid but for the length of its title. The envelope is signed and
  // encrypted properly, so a refusal can only come from the field checks after opening.
  const auto sealWithTitle = [&](size_t titleBytes) {
    cbor::Map plain{{"exp", Value::uint(kExp)},         {"iat", Value::uint(kIat)},
                    {"req", Value::of(h(kReq))},         {"code", Value::of(in.code)},
                    {"kind", Value::of(in.kind)},        {"rpId", Value::of(in.rpId)},
                    {"codes", Value::of(in.codes)},      {"grant", Value::of(h(kGrant))},
                    {"reply", Value::of(Bytes(32, 9))},  {"title", Value::of(std::string(titleBytes, 't'))},
                    {"origin", Value::of(in.origin)},    {"origin2", Value::of(in.origin2)},
                    {"origin3", Value::of(in.origin3)}};
    const EnvelopeHeader header{kRequestType, id.inboxKey, extSignPub(), h(kReq), h(kGrant), kIat, kExp};
    return sealEnvelope(header, h(kExtSign), id.encPublic, plain);
  };
  // The limit is inclusive: 1024 bytes pass and 1025 do not.
  EXPECT_NO_THROW(openRequest(sealWithTitle(1024), extSignPub(), h(kEncrypt), kNow));
  try {
    openRequest(sealWithTitle(1025), extSignPub(), h(kEncrypt), kNow);
    // Reached only if the overlong title was accepted.
    FAIL();
  } catch (const FillError &e) {
    EXPECT_STREQ(e.what(), "the request is malformed: \"title\" is longer than 1024 bytes");
  }
  EXPECT_THROW(sealWithTitle(70000), FillError); // the envelope itself would pass 64 KiB
}

// Changed envelopes and pairing codes are refused with a text, never a crash, and never open.
TEST(CoreFillEnvelope, MutatedInputsRandomized) {
  std::mt19937 rng(2026);
  const std::string request = vectors()["request"]["envelope"];
  const std::string code = vectors()["offer"]["code"];
  // Holds the separators and "=" besides the base64url letters, so edits damage the structure as
  // well as the contents.
  const std::string alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_.:=";
  for (int round = 0; round < 3000; ++round) {
    std::string env = request, pairing = code;
    const int edits = 1 + int(rng() % 3);
    for (int e = 0; e < edits; ++e) {
      // The drawn character may equal the one it replaces, so a round can leave the text
      // unchanged. The comparisons below skip such a round, since the original rightly opens.
      env[rng() % env.size()] = alphabet[rng() % alphabet.size()];
      pairing[rng() % pairing.size()] = alphabet[rng() % alphabet.size()];
    }
    if (env != request) {
      EXPECT_THROW(openRequest(env, extSignPub(), h(kEncrypt), kNow), FillError) << env;
    }
    if (pairing != code) {
      EXPECT_THROW(parseOffer(pairing, kOfferIat), FillError) << pairing;
    }
    // Parsing alone may accept or refuse a changed envelope. Only FillError is caught, so an
    // exception of another type fails the test.
    try {
      parseEnvelope(env);
    } catch (const FillError &) {
    }
  }
}

TEST(CoreFillCbor, RefusesAllButTheDeterministicForm) {
  const Bytes good = cbor::encode({{"a", Value::uint(5)}, {"bb", Value::of(std::string("x"))}});
  // Read as a2, a map of two; 61 61 05, "a" with 5; 62 62 62 61 78, "bb" with "x". The bad forms
  // below are variations on such small maps.
  EXPECT_EQ(crypto::toHex(good), "a26161056262626178");
  ASSERT_TRUE(cbor::decode(good));
  const char *bad[] = {
      "a2616118056262626178",     // 5 in a longer form
      "a26262626178616105",       // keys out of order
      "a2616105616106",           // a repeated key
      "a261610562626261780a",     // a trailing byte
      "bf616105ff",               // an indefinite map
      "a1616120",                 // a negative number
      "a16161c105",               // a tag
      "a1616162c328",             // malformed UTF-8 in a text
      "a16161",                   // cut short
      "a1616184616161626163f6",   // an array holding a null
  };
  for (const char *hexText : bad)
    EXPECT_FALSE(cbor::decode(h(hexText))) << hexText;
}

TEST(CoreFillCbor, Randomized) {
  std::mt19937 rng(8949);
  for (int round = 0; round < 20000; ++round) {
    cbor::Map m;
    const int n = int(rng() % 6);
    for (int i = 0; i < n; ++i) {
      // One to six letters out of five, so the same key can come up twice; the later value then
      // replaces the earlier, and the map may hold fewer than n entries.
      std::string key(1 + rng() % 6, 'a');
      for (char &c : key)
        c = char('a' + rng() % 5);
      switch (rng() % 4) {
      // Values below 300 fall on both sides of 24 and 256, where the encoded number grows by a
      // byte, and the shifted ones reach the longest form.
      case 0: m[key] = Value::uint(rng() % 3 == 0 ? uint64_t(rng()) << (rng() % 40) : rng() % 300); break;
      case 1: m[key] = Value::of(Bytes(rng() % 30, uint8_t(rng()))); break;
      case 2: m[key] = Value::of(std::string(rng() % 30, 'z')); break;
      default: m[key] = Value::of(std::vector<std::string>(rng() % 4, "t")); break;
      }
    }
    const Bytes bytes = cbor::encode(m);
    const std::optional<cbor::Map> back = cbor::decode(bytes);
    ASSERT_TRUE(back);
    // Compares bytes instead of maps: decoding and encoding again must give back exactly what was
    // read.
    ASSERT_EQ(cbor::encode(*back), bytes);
    // Any change of one byte either still decodes to a canonical map or is refused; never a crash.
    Bytes changed = bytes;
    // The XOR value is never zero, so one byte always differs. Even an empty map encodes to one
    // byte, which keeps the modulus above zero.
    changed[rng() % changed.size()] ^= uint8_t(1 + rng() % 255);
    // What still decodes must encode to the same changed bytes. If the decoder let through a
    // second spelling of a map, the two would differ here.
    if (const auto other = cbor::decode(changed)) {
      ASSERT_EQ(cbor::encode(*other), changed);
    }
    // Zero to 39 random bytes, so empty input is tried as well.
    Bytes noise(rng() % 40);
    for (uint8_t &b : noise)
      b = uint8_t(rng());
    if (const auto other = cbor::decode(noise)) {
      ASSERT_EQ(cbor::encode(*other), noise);
    }
  }
}

} // namespace
