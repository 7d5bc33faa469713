// The identity and fill functions of the real core, through the bindings that load it
// (AMBREL_CORE_DIR names the built core's folder).
#include "ambrel/bindings/CoreLib.h"
#include "ambrel/bindings/Errors.h"
#include "ambrel/bindings/Operations.h"

#include "Waits.h"

#include <QFile>
#include <QTemporaryDir>

#include <openssl/evp.h>

#include <gtest/gtest.h>

using namespace ambrel;

namespace {

// Runs the core's identity operations on real folders: an identity is generated, read back, used
// to sign, rotated and damaged, and the last test covers sealing and the keys derived for filling.
// Results are checked by a second route where there is one, such as the raw log files, OpenSSL or
// another core call. Each test gets a fresh fixture object and so its own temporary folder, and
// has to generate an identity before it uses one.
template <typename T> T run(QCoro::Task<T> task) {
  return testsupport::waitFor(std::move(task));
}

// A file that cannot be opened gives an empty array, the same as an empty file.
QByteArray readFile(const QString &path) {
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

class CoreIdentityBridge : public ::testing::Test {
protected:
  static void SetUpTestSuite() {
    // The flag belongs to this suite alone, so init() is called again when another suite with its
    // own flag runs in the same process.
    static bool done = false;
    if (!done) {
      testsupport::waitFor(CoreLib::instance().init());
      done = true;
    }
  }
  QTemporaryDir tmp;
  // Must stay declared after tmp, since members are initialised in order of declaration. filePath
  // only builds the name; the folder does not exist until something creates it.
  QString folder = tmp.filePath("id");
};

} // namespace

TEST_F(CoreIdentityBridge, CreateThenSummaryEntriesAndLogId) {
  GeneratedIdentity g = run(identity::generateIdentity(folder));
  EXPECT_EQ(g.plog.vlad, QString::fromLatin1(readFile(folder + "/log/vlad.bin").toHex()));
  std::optional<PlogInfo> info = run(identity::plogInfo(folder));
  ASSERT_TRUE(info);
  EXPECT_EQ(info->vlad, g.plog.vlad);
  std::optional<QString> logId = run(identity::identityLogId(folder));
  ASSERT_TRUE(logId);
  QList<PlogEntry> entries = run(identity::readEntries(folder));
  ASSERT_FALSE(entries.isEmpty());
  EXPECT_EQ(entries.first().seq, 0u);
  EXPECT_EQ(entries.first().cid, *logId);

  // A folder without an identity is an ordinary answer, nothing or an empty list, and not an
  // exception as for a damaged log.
  QTemporaryDir empty;
  EXPECT_FALSE(run(identity::plogInfo(empty.path())));
  EXPECT_FALSE(run(identity::identityLogId(empty.path())));
  EXPECT_TRUE(run(identity::readEntries(empty.path())).isEmpty());
}

TEST_F(CoreIdentityBridge, SignChallengeVerifiesWithOpenSsl) {
  GeneratedIdentity g = run(identity::generateIdentity(folder));
  const QString nonce = QStringLiteral("website-nonce-42");
  SignChallengeResult r = run(identity::signChallenge(folder, nonce, g.primarySecret));
  EXPECT_EQ(r.vlad, g.plog.vlad);
  // The signature is text in three parts, tag:public key:signature, the last two in hex, which
  // cannot contain the separator.
  QStringList parts = r.signature.split(QLatin1Char(':'));
  ASSERT_EQ(parts.size(), 3);
  EXPECT_EQ(parts[0], QStringLiteral("tmsig1"));
  QByteArray pub = QByteArray::fromHex(parts[1].toLatin1());
  QByteArray sig = QByteArray::fromHex(parts[2].toLatin1());
  // The signed bytes are rebuilt here independently: a fixed prefix, the vlad and the nonce,
  // joined by newlines with none at the end. A change to this layout in the core breaks every
  // verifier that builds the old one.
  QByteArray msg = "tallowmark-challenge-v1\n" + r.vlad.toUtf8() + "\n" + nonce.toUtf8();
  EVP_PKEY *key = EVP_PKEY_new_raw_public_key(
      EVP_PKEY_ED25519, nullptr, reinterpret_cast<const unsigned char *>(pub.constData()), pub.size());
  EVP_MD_CTX *ctx = EVP_MD_CTX_new();
  // Ed25519 has no separate digest, so the digest type is null and the one-shot EVP_DigestVerify
  // is used. The chain stops at a null key or context, and the outcome is kept in ok so that both
  // are freed before the expectation.
  bool ok = key && ctx && EVP_DigestVerifyInit(ctx, nullptr, nullptr, nullptr, key) == 1 &&
            EVP_DigestVerify(ctx, reinterpret_cast<const unsigned char *>(sig.constData()), sig.size(),
                             reinterpret_cast<const unsigned char *>(msg.constData()), msg.size()) == 1;
  EVP_MD_CTX_free(ctx);
  EVP_PKEY_free(key);
  EXPECT_TRUE(ok);
  // A signature can verify under any key it names, so the named key must also be the identity's
  // current one.
  EXPECT_EQ(pub, run(identity::identityCurrentKeys(folder)).primaryPublic);
}

TEST_F(CoreIdentityBridge, RotationCommitSwitchesKeysAndAStaleCommitChangesNothing) {
  GeneratedIdentity g = run(identity::generateIdentity(folder));
  const QString log = folder + "/log/plog.bin";
  QByteArray before = readFile(log);
  PreparedRotation p = run(identity::prepareKeyRotation(folder, g.primarySecret));
  // Both rotations are prepared from the same log state, and preparing writes nothing. Committing
  // the first therefore makes this one stale.
  PreparedRotation rival = run(identity::prepareKeyRotation(folder, g.primarySecret));
  EXPECT_EQ(readFile(log), before);
  EXPECT_EQ(run(identity::identityCurrentKeys(folder)).primaryPublic,
            run(identity::publicKeyOf(g.primarySecret)));

  PlogInfo committed = run(identity::commitKeyRotation(folder, p.entry, p.seq));
  EXPECT_EQ(committed.vlad, g.plog.vlad);
  EXPECT_EQ(run(identity::identityCurrentKeys(folder)).primaryPublic,
            run(identity::publicKeyOf(p.newPrimarySecret)));

  QByteArray after = readFile(log);
  EXPECT_THROW(run(identity::commitKeyRotation(folder, rival.entry, rival.seq)), CoreError);
  QByteArray tampered = p.entry;
  // Flips the lowest bit of the last byte, so 0x10 would become 0x11. The copy detaches on this
  // write and p.entry keeps its bytes.
  tampered[tampered.size() - 1] = char(tampered.at(tampered.size() - 1) ^ 1);
  EXPECT_THROW(run(identity::commitKeyRotation(folder, tampered, p.seq)), CoreError);
  EXPECT_EQ(readFile(log), after);
}

TEST_F(CoreIdentityBridge, DamagedLogIsAFaultForFunctionsWithoutAnErrorDecoder) {
  run(identity::generateIdentity(folder));
  QFile f(folder + "/log/plog.bin");
  // ReadWrite keeps the existing content, so resize leaves the first 20 bytes of a real log, not
  // an empty file.
  ASSERT_TRUE(f.open(QIODevice::ReadWrite));
  ASSERT_TRUE(f.resize(20));
  f.close();
  // The same damage surfaces as two types: FaultError from these two calls, CoreError from
  // identityCurrentKeys. Callers that catch only one of them miss the other.
  EXPECT_THROW(run(identity::plogInfo(folder)), FaultError);
  EXPECT_THROW(run(identity::readEntries(folder)), FaultError);
  EXPECT_THROW(run(identity::identityCurrentKeys(folder)), CoreError);
}

TEST_F(CoreIdentityBridge, VaultSealingAndBrowserKeys) {
  QByteArray key = run(fill::fillRandomKey());
  ASSERT_EQ(key.size(), 32);
  QByteArray sealed = run(fill::fillAeadSeal(key, "vault"));
  EXPECT_EQ(run(fill::fillAeadOpen(key, sealed)), QByteArray("vault"));
  EXPECT_THROW(run(fill::fillAeadOpen(run(fill::fillRandomKey()), sealed)), CoreError);
  QByteArray flipped = sealed;
  flipped[5] = char(flipped.at(5) ^ 1);
  EXPECT_THROW(run(fill::fillAeadOpen(key, flipped)), CoreError);
  EXPECT_THROW(run(fill::fillAeadOpen(key, sealed.left(20))), CoreError);

  GeneratedIdentity g = run(identity::generateIdentity(folder));
  FillKeys a = run(fill::fillIdentityKeys(folder, g.primarySecret, g.encryptSecret));
  EXPECT_EQ(run(fill::fillIdentityKeys(folder, g.primarySecret, g.encryptSecret)), a);
  GeneratedIdentity h = run(identity::generateIdentity(tmp.filePath("other")));
  // The folder is the same and only the secrets differ, so the differing keys show that the result
  // depends on the secrets passed in.
  FillKeys b = run(fill::fillIdentityKeys(folder, h.primarySecret, h.encryptSecret));
  EXPECT_NE(a.idSignPub, b.idSignPub);
  EXPECT_NE(a.idEncPub, b.idEncPub);
  EXPECT_NE(a.inboxKey, b.inboxKey);
}
