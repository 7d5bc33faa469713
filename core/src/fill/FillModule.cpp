// The fill functions built so far: the login vault's key and sealing, and the identity's
// browser-facing keys. The envelope and pairing functions are not registered yet, so their
// calls are answered as not available in this build.
#include "Handler.h"
#include "Modules.h"

#include "crypto/Crypto.h"
#include "fill/FillKeys.h"
#include "identity/IdentityStore.h"

namespace core {

namespace {

namespace crypto = core::crypto;
using namespace core::fill;

void randomKey(Call &c) {
  c.args.expectEnd();
  WireWriter w;
  w.bytes(crypto::randomBytes(crypto::kAesKeySize));
  c.reply.ok(w);
}

void aeadSeal(Call &c) {
  Bytes key = c.args.bytes();
  Bytes plain = c.args.bytes();
  c.args.expectEnd();
  WireWriter w;
  w.bytes(vaultSeal(key, plain));
  c.reply.ok(w);
}

void aeadOpen(Call &c) {
  Bytes key = c.args.bytes();
  Bytes sealed = c.args.bytes();
  c.args.expectEnd();
  WireWriter w;
  w.bytes(vaultOpen(key, sealed));
  c.reply.ok(w);
}

void identityKeys(Call &c) {
  std::string folder = c.args.text();
  Bytes primary = c.args.bytes();
  Bytes encrypt = c.args.bytes();
  c.args.expectEnd();
  FillKeySet k = deriveFillKeys(primary, encrypt);
  core::identity::requireIdentity(folder);
  WireWriter w;
  w.bytes(Bytes{});
  w.bytes(k.inboxKey);
  w.bytes(k.signPublic);
  w.bytes(k.encPublic);
  c.reply.ok(w);
}

} // namespace

void registerFillModule() {
  registerHandler(fn::fillAeadOpen, aeadOpen);
  registerHandler(fn::fillAeadSeal, aeadSeal);
  registerHandler(fn::fillIdentityKeys, identityKeys);
  registerHandler(fn::fillRandomKey, randomKey);
}

} // namespace core
