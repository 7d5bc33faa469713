// The identity functions through the core's C interface: generation, the log summary and
// entries, current keys, rotation, challenge signatures and legacy key files.
#include "IdentityTestSupport.h"

#include <openssl/evp.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <fcntl.h>
#include <filesystem>
#include <random>
#include <sys/stat.h>
#include <time.h>

using namespace idtest;
namespace fs = std::filesystem;

namespace {

// Names of everything below a folder, relative to it, sorted.
std::vector<std::string> listTree(const std::string &root) {
  std::vector<std::string> names;
  for (const auto &e : fs::recursive_directory_iterator(root))
    names.push_back(fs::relative(e.path(), root).string());
  std::sort(names.begin(), names.end());
  return names;
}

bool answersOkOrFault(const Frame &f) {
  return f.action == kOk || f.action == kFault;
}

class IdentityTest : public ::testing::Test {
protected:
  TempDir tmp;
  std::string folder = tmp.sub("id");
};

// Ed25519 verification with OpenSSL alone, from the raw public key.
bool opensslVerify(const Bytes &pub, const Bytes &msg, const Bytes &sig) {
  EVP_PKEY *key = EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, pub.data(), pub.size());
  EVP_MD_CTX *ctx = EVP_MD_CTX_new();
  bool ok = key && ctx && EVP_DigestVerifyInit(ctx, nullptr, nullptr, nullptr, key) == 1 &&
            EVP_DigestVerify(ctx, sig.data(), sig.size(), msg.data(), msg.size()) == 1;
  EVP_MD_CTX_free(ctx);
  EVP_PKEY_free(key);
  return ok;
}

} // namespace

TEST_F(IdentityTest, GenerateWritesTheVladAndOnlyTheLog) {
  Generated g = generate(folder);
  EXPECT_EQ(g.primary.size(), 32u);
  EXPECT_EQ(g.recovery.size(), 32u);
  EXPECT_EQ(g.encrypt.size(), 32u);
  EXPECT_NE(g.primary, g.recovery);
  EXPECT_NE(g.primary, g.encrypt);
  EXPECT_EQ(g.plog.extraNumber, 1u);

  // The VLAD is lower-case hex of "log/vlad.bin", written before the reply.
  EXPECT_EQ(g.plog.vlad, hex(readAll(vladFile(folder))));
  EXPECT_EQ(g.plog.vlad.size(), 98u);
  EXPECT_EQ(g.plog.vlad.find_first_not_of("0123456789abcdef"), std::string::npos);

  // Secrets are handed back, never stored by the core: nothing outside "log".
  EXPECT_EQ(listTree(folder), (std::vector<std::string>{"log", "log/plog.bin", "log/vlad.bin"}));
  EXPECT_EQ(fs::status(folder + "/log").permissions() & fs::perms::all, fs::perms::owner_all);
  EXPECT_EQ(fs::status(plogFile(folder)).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);
}

TEST_F(IdentityTest, TwoIdentitiesHaveDifferentVladsAndSecrets) {
  Generated a = generate(tmp.sub("a"));
  Generated b = generate(tmp.sub("b"));
  EXPECT_NE(a.plog.vlad, b.plog.vlad);
  EXPECT_NE(a.primary, b.primary);
  EXPECT_NE(a.encrypt, b.encrypt);
}

TEST_F(IdentityTest, GenerateRefusesAFolderThatHoldsAnIdentity) {
  generate(folder);
  Bytes log = readAll(plogFile(folder)), vlad = readAll(vladFile(folder));
  Frame f = callFolder(GenerateIdentity, folder);
  ASSERT_EQ(f.action, kError);
  EXPECT_NE(f.text().find("already holds an identity"), std::string::npos);
  EXPECT_EQ(readAll(plogFile(folder)), log);
  EXPECT_EQ(readAll(vladFile(folder)), vlad);
}

TEST_F(IdentityTest, GenerateRefusesAnEmptyFolderPath) {
  Frame f = callFolder(GenerateIdentity, "");
  ASSERT_EQ(f.action, kError);
  EXPECT_EQ(f.text(), "no identity folder given");
}

TEST_F(IdentityTest, SummaryLogIdAndEntriesAreAbsentWithoutAnIdentity) {
  fs::create_directories(folder);
  Frame info = callFolder(PlogInfo, folder);
  ASSERT_EQ(info.action, kOk);
  EXPECT_EQ(info.payload, Bytes{0});
  Frame logId = callFolder(IdentityLogId, folder);
  ASSERT_EQ(logId.action, kOk);
  EXPECT_EQ(logId.payload, Bytes{0});
  EXPECT_TRUE(readEntries(folder).empty());
  // A folder that does not exist holds no identity either.
  EXPECT_EQ(callFolder(PlogInfo, tmp.sub("missing")).payload, Bytes{0});
}

TEST_F(IdentityTest, SummaryLogIdAndEntriesDescribeTheNewLog) {
  Generated g = generate(folder);
  Frame info = callFolder(PlogInfo, folder);
  ASSERT_EQ(info.action, kOk);
  WireReader r = info.reader();
  ASSERT_TRUE(r.present());
  PlogInfoRec p = readPlogInfo(r);
  r.expectEnd();
  EXPECT_EQ(p.vlad, g.plog.vlad);

  Frame logId = callFolder(IdentityLogId, folder);
  ASSERT_EQ(logId.action, kOk);
  WireReader lr = logId.reader();
  ASSERT_TRUE(lr.present());
  std::string id = lr.text();
  lr.expectEnd();
  // The log id is the genesis entry's content id, the digest at the end of the VLAD.
  EXPECT_EQ(id, g.plog.vlad.substr(g.plog.vlad.size() - 64));

  auto rows = readEntries(folder);
  ASSERT_EQ(rows.size(), 4u);
  std::vector<std::string> keys;
  for (const auto &row : rows) {
    EXPECT_EQ(row.seq, 0u);
    EXPECT_EQ(row.cid, id);
    EXPECT_FALSE(row.valueIsText);
    keys.push_back(row.key);
  }
  EXPECT_EQ(keys, (std::vector<std::string>{"/vlad/nonce", "/pubkey", "/recoverykey", "/enckey"}));
  EXPECT_EQ(rows[1].value, publicKeyOf(g.primary));
  EXPECT_EQ(rows[2].value, publicKeyOf(g.recovery));
  EXPECT_EQ(rows[3].value, currentKeys(folder).extraBytes);
  EXPECT_EQ(hex(rows[0].value), g.plog.vlad.substr(2, 32));
}

TEST_F(IdentityTest, CurrentKeysNameThePrimaryPublicKey) {
  Generated g = generate(folder);
  Keys k = currentKeys(folder);
  EXPECT_EQ(k.primaryPublic.size(), 32u);
  EXPECT_EQ(k.primaryPublic, publicKeyOf(g.primary));
  EXPECT_EQ(k.extraBytes.size(), 32u);
}

TEST_F(IdentityTest, PublicKeyOfRefusesSecretsOfTheWrongLength) {
  for (size_t n : {0u, 1u, 31u, 33u, 64u}) {
    Frame f = publicKeyFrame(Bytes(n, 7));
    ASSERT_EQ(f.action, kError) << n;
    EXPECT_EQ(f.text(), "the secret must be 32 bytes, not " + std::to_string(n));
  }
  EXPECT_EQ(publicKeyOf(Bytes(32, 7)), publicKeyOf(Bytes(32, 7)));
}

TEST_F(IdentityTest, FunctionsNeedingAnIdentityFailClearlyWithoutOne) {
  fs::create_directories(folder);
  Bytes secret(32, 1);
  struct Case {
    const char *name;
    Frame frame;
  };
  std::vector<Case> cases = {
      {"identityCurrentKeys", callFolder(IdentityCurrentKeys, folder)},
      {"prepareKeyRotation", prepareFrame(folder, secret)},
      {"commitKeyRotation", commit(folder, Bytes(174, 0), 1)},
      {"signChallenge", signFrame(folder, "n", secret)},
  };
  for (const auto &c : cases) {
    ASSERT_EQ(c.frame.action, kError) << c.name;
    EXPECT_EQ(c.frame.text(), "no identity in " + folder) << c.name;
  }
  EXPECT_EQ(listTree(folder), std::vector<std::string>{});
}

TEST_F(IdentityTest, RotationPrepareChangesNothingAndCommitSwitchesTheKeys) {
  Generated g = generate(folder);
  Bytes logBefore = readAll(plogFile(folder));
  Keys before = currentKeys(folder);

  Prepared p = prepare(folder, g.primary);
  EXPECT_EQ(p.seq, 1u);
  EXPECT_EQ(p.newPrimary.size(), 32u);
  EXPECT_EQ(p.newEncrypt.size(), 32u);
  EXPECT_NE(p.newPrimary, g.primary);
  EXPECT_EQ(readAll(plogFile(folder)), logBefore);
  EXPECT_EQ(currentKeys(folder).primaryPublic, before.primaryPublic);

  Frame c = commit(folder, p.entry, p.seq);
  ASSERT_EQ(c.action, kOk) << c.text();
  WireReader r = c.reader();
  PlogInfoRec info = readPlogInfo(r);
  r.expectEnd();
  EXPECT_EQ(info.vlad, g.plog.vlad);
  EXPECT_EQ(info.extraNumber, 2u);

  Keys after = currentKeys(folder);
  EXPECT_EQ(after.primaryPublic, publicKeyOf(p.newPrimary));
  EXPECT_NE(after.extraBytes, before.extraBytes);
  EXPECT_EQ(hex(readAll(vladFile(folder))), g.plog.vlad);

  auto rows = readEntries(folder);
  ASSERT_EQ(rows.size(), 6u);
  EXPECT_EQ(rows[4].seq, 1u);
  EXPECT_EQ(rows[4].key, "/pubkey");
  EXPECT_EQ(rows[4].value, after.primaryPublic);
  EXPECT_EQ(rows[5].key, "/enckey");
  EXPECT_EQ(rows[5].value, after.extraBytes);
  EXPECT_NE(rows[4].cid, rows[0].cid);

  // The old primary may no longer rotate; the new one may.
  Frame stale = prepareFrame(folder, g.primary);
  ASSERT_EQ(stale.action, kError);
  EXPECT_EQ(stale.text(), "the primary secret is not this identity's current primary key");
  Prepared p2 = prepare(folder, p.newPrimary);
  EXPECT_EQ(p2.seq, 2u);
  ASSERT_EQ(commit(folder, p2.entry, p2.seq).action, kOk);
  EXPECT_EQ(currentKeys(folder).primaryPublic, publicKeyOf(p2.newPrimary));
  EXPECT_EQ(readEntries(folder).size(), 8u);
  // The log id stays the genesis entry's.
  Frame logId = callFolder(IdentityLogId, folder);
  WireReader lr = logId.reader();
  ASSERT_TRUE(lr.present());
  EXPECT_EQ(lr.text(), g.plog.vlad.substr(g.plog.vlad.size() - 64));
}

// The core keeps a folder's identity once read; a change of its files by any writer is seen by
// the next call. The files are dated an hour back, so that the kept copy is trusted.
TEST_F(IdentityTest, TheKeptIdentityFollowsItsFiles) {
  auto age = [](const std::string &folder, const struct timespec *at = nullptr) {
    struct timespec times[2];
    if (at) {
      times[0] = times[1] = *at;
    } else {
      ::clock_gettime(CLOCK_REALTIME, &times[0]);
      times[0].tv_sec -= 3600;
      times[1] = times[0];
    }
    for (const std::string &path : {plogFile(folder), vladFile(folder)})
      ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0) << path;
  };
  auto mtimeOf = [](const std::string &path) {
    struct stat st {};
    ::stat(path.c_str(), &st);
    return st.st_mtim;
  };
  struct Change {
    const char *name;
    // Applied to a folder whose log has one rotation (`older` is the log before it, `current`
    // the primary secret now); answers the primary public key the next call must name, or
    // nothing when it must fail with `error`.
    std::function<Bytes(const std::string &f, const Bytes &older, const Generated &g, const Bytes &current)>
        apply;
    const char *error;
  };
  std::vector<Change> changes = {
      {"rotated again through the core",
       [&](const std::string &f, const Bytes &, const Generated &, const Bytes &current) {
         Prepared p = prepare(f, current);
         EXPECT_EQ(commit(f, p.entry, p.seq).action, kOk);
         age(f);
         return publicKeyOf(p.newPrimary);
       },
       nullptr},
      {"log replaced by another writer's rename",
       [&](const std::string &f, const Bytes &older, const Generated &g, const Bytes &) {
         writeAll(plogFile(f) + ".other", older);
         fs::rename(plogFile(f) + ".other", plogFile(f));
         age(f);
         return publicKeyOf(g.primary);
       },
       nullptr},
      {"log damaged in place, same size and time",
       [&](const std::string &f, const Bytes &, const Generated &, const Bytes &) {
         const struct timespec before = mtimeOf(plogFile(f));
         std::fstream io(plogFile(f), std::ios::binary | std::ios::in | std::ios::out);
         io.seekg(-1, std::ios::end);
         const char last = static_cast<char>(io.get());
         io.seekp(-1, std::ios::end);
         io.put(static_cast<char>(last ^ 0x80));
         io.close();
         age(f, &before);
         return Bytes{};
       },
       "does not verify"},
      {"VLAD removed",
       [&](const std::string &f, const Bytes &, const Generated &, const Bytes &) {
         fs::remove(vladFile(f));
         return Bytes{};
       },
       "no identity"},
  };
  int n = 0;
  for (const auto &c : changes) {
    SCOPED_TRACE(c.name);
    const std::string f = tmp.sub("kept" + std::to_string(n++));
    Generated g = generate(f);
    Bytes older = readAll(plogFile(f));
    Prepared p = prepare(f, g.primary);
    ASSERT_EQ(commit(f, p.entry, p.seq).action, kOk);
    age(f);
    ASSERT_EQ(currentKeys(f).primaryPublic, publicKeyOf(p.newPrimary)); // read and kept
    ASSERT_EQ(currentKeys(f).primaryPublic, publicKeyOf(p.newPrimary)); // from memory
    Bytes expected = c.apply(f, older, g, p.newPrimary);
    Frame keys = callFolder(IdentityCurrentKeys, f);
    if (c.error) {
      ASSERT_EQ(keys.action, kError);
      EXPECT_NE(keys.text().find(c.error), std::string::npos) << keys.text();
    } else {
      ASSERT_EQ(keys.action, kOk) << keys.text();
      EXPECT_EQ(currentKeys(f).primaryPublic, expected);
    }
  }
}

TEST_F(IdentityTest, RefusedCommitsLeaveTheLogByteIdentical) {
  Generated g = generate(folder);
  Generated other = generate(tmp.sub("other"));
  Prepared p = prepare(folder, g.primary);
  Prepared rival = prepare(folder, g.primary); // prepared from the same head
  Prepared foreign = prepare(tmp.sub("other"), other.primary);

  auto flipped = [&](size_t at) {
    Bytes e = p.entry;
    e[at] ^= 0x01;
    return e;
  };
  Bytes truncated(p.entry.begin(), p.entry.end() - 1);
  Bytes extended = p.entry;
  extended.push_back(0);

  struct Case {
    const char *name;
    Bytes entry;
    uint64_t seq;
    const char *expected;
  };
  // Entry layout: magic 0-3, version 4, kind 5, seq 6-13, prev 14-45, keys 46-109, signature.
  std::vector<Case> before = {
      {"flipped magic", flipped(0), 1, "the rotation entry is malformed"},
      {"flipped kind", flipped(5), 1, "the rotation entry is malformed"},
      {"flipped seq", flipped(6), 1, "does not match"},
      {"flipped prev", flipped(20), 1, "stale or foreign entry"},
      {"flipped new primary", flipped(50), 1, "not signed by the current primary key"},
      {"flipped new encryption key", flipped(90), 1, "not signed by the current primary key"},
      {"flipped signature", flipped(140), 1, "not signed by the current primary key"},
      {"truncated", truncated, 1, "the rotation entry is malformed"},
      {"extended", extended, 1, "the rotation entry is malformed"},
      {"empty", Bytes{}, 1, "the rotation entry is malformed"},
      {"wrong seq argument", p.entry, 2, "does not match"},
      {"seq argument zero", p.entry, 0, "does not match"},
      {"entry of another identity", foreign.entry, 1, "stale or foreign entry"},
  };
  Bytes log = readAll(plogFile(folder));
  for (const auto &c : before) {
    Frame f = commit(folder, c.entry, c.seq);
    ASSERT_EQ(f.action, kError) << c.name;
    EXPECT_NE(f.text().find(c.expected), std::string::npos) << c.name << ": " << f.text();
    EXPECT_EQ(readAll(plogFile(folder)), log) << c.name;
  }
  EXPECT_EQ(currentKeys(folder).primaryPublic, publicKeyOf(g.primary));

  ASSERT_EQ(commit(folder, p.entry, p.seq).action, kOk);
  log = readAll(plogFile(folder));
  // After the commit the same entry and the rival prepared from the old head are stale.
  for (const auto &[name, entry] :
       {std::pair{"same entry again", p.entry}, std::pair{"rival", rival.entry}}) {
    Frame f = commit(folder, entry, 1);
    ASSERT_EQ(f.action, kError) << name;
    EXPECT_NE(f.text().find("does not follow the head"), std::string::npos) << name << ": " << f.text();
    EXPECT_EQ(readAll(plogFile(folder)), log) << name;
  }
  EXPECT_EQ(currentKeys(folder).primaryPublic, publicKeyOf(p.newPrimary));
  // No temporary siblings are left behind by refused or accepted commits.
  EXPECT_EQ(listTree(folder), (std::vector<std::string>{"log", "log/plog.bin", "log/vlad.bin"}));
}

TEST_F(IdentityTest, PrepareRefusesAWrongLengthOrForeignPrimary) {
  generate(folder);
  Generated other = generate(tmp.sub("other"));
  Bytes log = readAll(plogFile(folder));
  Frame shortSecret = prepareFrame(folder, Bytes(31, 1));
  ASSERT_EQ(shortSecret.action, kError);
  EXPECT_EQ(shortSecret.text(), "the primary secret must be 32 bytes, not 31");
  Frame foreign = prepareFrame(folder, other.primary);
  ASSERT_EQ(foreign.action, kError);
  EXPECT_EQ(foreign.text(), "the primary secret is not this identity's current primary key");
  EXPECT_EQ(readAll(plogFile(folder)), log);
}

TEST_F(IdentityTest, DamagedLogFilesFailWithAClearTextAndNeverAsErrorsWithoutADecoder) {
  Generated g = generate(folder);
  Prepared p = prepare(folder, g.primary);
  Bytes good = readAll(plogFile(folder));
  Bytes vlad = readAll(vladFile(folder));

  struct Damage {
    const char *name;
    std::function<void()> apply;
    const char *expected;
  };
  std::vector<Damage> damages = {
      {"truncated log", [&] { writeAll(plogFile(folder), Bytes(good.begin(), good.end() - 10)); },
       "damaged or truncated"},
      {"empty log", [&] { writeAll(plogFile(folder), Bytes{}); }, "damaged or truncated"},
      {"missing log", [&] { fs::remove(plogFile(folder)); }, "log file is missing"},
      {"flipped signature byte",
       [&] {
         Bytes b = good;
         b.back() ^= 0x80;
         writeAll(plogFile(folder), b);
       },
       "does not verify"},
      {"truncated VLAD", [&] { writeAll(vladFile(folder), Bytes(vlad.begin(), vlad.end() - 1)); },
       "VLAD file is damaged"},
      {"other VLAD",
       [&] {
         Bytes v = vlad;
         v[5] ^= 1;
         writeAll(vladFile(folder), v);
       },
       "does not verify"},
  };
  for (const auto &d : damages) {
    writeAll(plogFile(folder), good);
    writeAll(vladFile(folder), vlad);
    d.apply();
    Bytes damagedLog = fs::exists(plogFile(folder)) ? readAll(plogFile(folder)) : Bytes{};

    for (Fn fn : {PlogInfo, IdentityLogId, ReadEntries}) {
      Frame f = callFolder(fn, folder);
      ASSERT_EQ(f.action, kFault) << d.name << " fn " << fn;
      EXPECT_NE(f.text().find(d.expected), std::string::npos) << d.name << ": " << f.text();
    }
    std::vector<std::pair<const char *, Frame>> withText = {
        {"identityCurrentKeys", callFolder(IdentityCurrentKeys, folder)},
        {"prepareKeyRotation", prepareFrame(folder, g.primary)},
        {"commitKeyRotation", commit(folder, p.entry, p.seq)},
        {"signChallenge", signFrame(folder, "nonce", g.primary)},
        {"generateIdentity", callFolder(GenerateIdentity, folder)},
    };
    for (const auto &[name, f] : withText)
      ASSERT_EQ(f.action, kError) << d.name << " " << name;
    EXPECT_NE(withText[0].second.text().find(d.expected), std::string::npos) << d.name;
    // Nothing was repaired or overwritten.
    if (fs::exists(plogFile(folder))) {
      EXPECT_EQ(readAll(plogFile(folder)), damagedLog) << d.name;
    }
  }
}

TEST_F(IdentityTest, FunctionsWithoutAnErrorDecoderAnswerOnlySuccessOrFault) {
  generate(folder);
  std::vector<Bytes> badArgs = {
      Bytes{},                      // nothing
      Bytes{1, 2},                  // too short for a length
      Bytes{5, 0, 0, 0, 'a'},       // length beyond the frame
      Bytes{1, 0, 0, 0, 0xFF},      // malformed UTF-8
      Bytes{0, 0, 0, 0, 9, 9},      // empty folder plus trailing bytes
      Bytes{0, 0, 0, 0},            // empty folder path
      Bytes{0xFF, 0xFF, 0xFF, 0xFF} // negative length
  };
  for (Fn fn : {PlogInfo, IdentityLogId, ReadEntries}) {
    for (const auto &args : badArgs) {
      Frame f = callRaw(fn, args);
      EXPECT_TRUE(answersOkOrFault(f)) << "fn " << fn << " answered " << int(f.action);
    }
  }
  EXPECT_EQ(callRaw(FillRandomKey, Bytes{1}).action, kFault);
  EXPECT_EQ(callRaw(FillRandomKey, Bytes{}).action, kOk);
}

TEST_F(IdentityTest, FunctionsWithAnErrorDecoderFaultOnlyOnUnreadableArguments) {
  generate(folder);
  for (Fn fn : {GenerateIdentity, IdentityCurrentKeys, PrepareKeyRotation, CommitKeyRotation, PublicKeyOf,
                ReencodeKeyForStorage, SignChallenge}) {
    Frame f = callRaw(fn, Bytes{3, 0, 0});
    EXPECT_EQ(f.action, kFault) << "fn " << fn;
    EXPECT_NE(f.text().find("bad arguments"), std::string::npos) << f.text();
  }
}

TEST_F(IdentityTest, SignChallengeVerifiesWithOpenSslFromPublicInformation) {
  Generated g = generate(folder);
  const std::string nonce = "c2Vzc2lvbi0xMjM0NQ nonce with spaces, ü and\nline break";
  Frame f = signFrame(folder, nonce, g.primary);
  ASSERT_EQ(f.action, kOk) << f.text();
  WireReader r = f.reader();
  r.text(); // not read by the application
  std::string vlad = r.text();
  std::string signature = r.text();
  r.expectEnd();
  EXPECT_EQ(vlad, g.plog.vlad);

  // What a website holds: the VLAD, its nonce and the signature text.
  ASSERT_EQ(signature.size(), 7u + 64 + 1 + 128) << signature;
  ASSERT_EQ(signature.substr(0, 7), "tmsig1:");
  ASSERT_EQ(signature[71], ':');
  Bytes pub = unhex(signature.substr(7, 64));
  Bytes sig = unhex(signature.substr(72));
  Bytes msg = bytesOf("tallowmark-challenge-v1\n" + vlad + "\n" + nonce);
  EXPECT_TRUE(opensslVerify(pub, msg, sig));
  EXPECT_FALSE(opensslVerify(pub, bytesOf("tallowmark-challenge-v1\n" + vlad + "\nother"), sig));
  // The carried key is the one the VLAD's log names now (the last "/pubkey" row).
  auto rows = readEntries(folder);
  auto last = std::find_if(rows.rbegin(), rows.rend(), [](const EntryRow &e) { return e.key == "/pubkey"; });
  ASSERT_NE(last, rows.rend());
  EXPECT_EQ(last->value, pub);
}

TEST_F(IdentityTest, SignChallengeRefusesBadInputs) {
  Generated g = generate(folder);
  Generated other = generate(tmp.sub("other"));
  struct Case {
    const char *name;
    std::string nonce;
    Bytes secret;
    const char *expected;
  };
  std::vector<Case> cases = {
      {"empty nonce", "", g.primary, "the challenge nonce is empty"},
      {"short secret", "n", Bytes(16, 1), "the primary secret must be 32 bytes, not 16"},
      {"empty secret", "n", Bytes{}, "the primary secret must be 32 bytes, not 0"},
      {"another identity's secret", "n", other.primary,
       "the primary secret is not this identity's current primary key"},
      {"the encryption secret", "n", g.encrypt,
       "the primary secret is not this identity's current primary key"},
  };
  for (const auto &c : cases) {
    Frame f = signFrame(folder, c.nonce, c.secret);
    ASSERT_EQ(f.action, kError) << c.name;
    EXPECT_EQ(f.text(), c.expected) << c.name;
  }
}

TEST_F(IdentityTest, SignChallengeFollowsTheRotation) {
  Generated g = generate(folder);
  Prepared p = prepare(folder, g.primary);
  ASSERT_EQ(commit(folder, p.entry, p.seq).action, kOk);
  EXPECT_EQ(signFrame(folder, "n", g.primary).action, kError);
  Frame f = signFrame(folder, "n", p.newPrimary);
  ASSERT_EQ(f.action, kOk) << f.text();
  WireReader r = f.reader();
  r.text();
  EXPECT_EQ(r.text(), g.plog.vlad);
  std::string signature = r.text();
  EXPECT_EQ(unhex(signature.substr(7, 64)), currentKeys(folder).primaryPublic);
}

namespace {

// The legacy key-file form, written here from its description rather than by the core.
std::string legacyText(const Bytes &secret, const std::string &eol, size_t wrap) {
  static const char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string b64;
  for (size_t i = 0; i < secret.size(); i += 3) {
    uint32_t n = uint32_t(secret[i]) << 16;
    if (i + 1 < secret.size())
      n |= uint32_t(secret[i + 1]) << 8;
    if (i + 2 < secret.size())
      n |= secret[i + 2];
    b64 += alphabet[(n >> 18) & 63];
    b64 += alphabet[(n >> 12) & 63];
    b64 += i + 1 < secret.size() ? alphabet[(n >> 6) & 63] : '=';
    b64 += i + 2 < secret.size() ? alphabet[n & 63] : '=';
  }
  std::string out = "-----BEGIN TALLOWMARK SECRET KEY-----" + eol;
  for (size_t i = 0; i < b64.size(); i += wrap)
    out += b64.substr(i, wrap) + eol;
  return out + "-----END TALLOWMARK SECRET KEY-----" + eol;
}

Frame reencode(const std::string &text) {
  return call(ReencodeKeyForStorage, [&](WireWriter &w) { w.text(text); });
}

} // namespace

TEST_F(IdentityTest, LegacyKeyFilesReencodeToTheStoredSecret) {
  Generated g = generate(folder);
  for (const Bytes &secret : {g.primary, g.recovery, g.encrypt}) {
    for (const auto &[eol, wrap] :
         {std::pair{std::string("\n"), size_t(64)}, std::pair{std::string("\r\n"), size_t(16)}}) {
      Frame f = reencode(legacyText(secret, eol, wrap));
      ASSERT_EQ(f.action, kOk) << f.text();
      WireReader r = f.reader();
      EXPECT_EQ(r.bytes(), secret);
      r.expectEnd();
    }
  }
  // The re-encoded primary is still the identity's key.
  Frame f = reencode("\n  " + legacyText(g.primary, "\n", 64) + "\n\n");
  ASSERT_EQ(f.action, kOk);
  WireReader r = f.reader();
  EXPECT_EQ(publicKeyOf(r.bytes()), currentKeys(folder).primaryPublic);
}

TEST_F(IdentityTest, MalformedLegacyKeyFilesAreRefused) {
  Bytes secret(32, 0x5A);
  std::string good = legacyText(secret, "\n", 64);
  struct Case {
    const char *name;
    std::string text;
    const char *expected;
  };
  std::vector<Case> cases = {
      {"empty", "", "not a legacy key file"},
      {"bare base64", "WlpaWlpaWlpaWlpaWlpaWlpaWlpaWlpaWlpaWlpaWlo=", "not a legacy key file"},
      {"no end line", good.substr(0, good.find("-----END")), "not a legacy key file"},
      {"other label", "-----BEGIN PRIVATE KEY-----\nWlpa\n-----END PRIVATE KEY-----\n",
       "not a legacy key file"},
      {"header only", "-----BEGIN TALLOWMARK SECRET KEY-----\n-----END TALLOWMARK SECRET KEY-----\n",
       "not a legacy key file"},
      {"bad base64", "-----BEGIN TALLOWMARK SECRET KEY-----\nWlp*\n-----END TALLOWMARK SECRET KEY-----\n",
       "not valid base64"},
      {"short key", legacyText(Bytes(31, 1), "\n", 64), "must be 32 bytes, not 31"},
      {"long key", legacyText(Bytes(33, 1), "\n", 64), "must be 32 bytes, not 33"},
  };
  for (const auto &c : cases) {
    Frame f = reencode(c.text);
    ASSERT_EQ(f.action, kError) << c.name;
    EXPECT_NE(f.text().find(c.expected), std::string::npos) << c.name << ": " << f.text();
  }
}

TEST_F(IdentityTest, RandomArgumentFramesAreAnsweredWithoutACrashOrAWrite) {
  Generated g = generate(folder);
  Bytes log = readAll(plogFile(folder));
  std::mt19937 rng(1216);
  auto randomBytes = [&](size_t n) {
    Bytes b(n);
    for (auto &c : b)
      c = static_cast<uint8_t>(rng());
    return b;
  };
  const std::vector<Fn> withDecoder = {
      CommitKeyRotation,     GenerateIdentity, IdentityCurrentKeys, PrepareKeyRotation, PublicKeyOf,
      ReencodeKeyForStorage, SignChallenge,    FillAeadOpen,        FillAeadSeal,       FillIdentityKeys};
  const std::vector<Fn> withoutDecoder = {IdentityLogId, PlogInfo, ReadEntries, FillRandomKey};
  for (int round = 0; round < 400; ++round) {
    // Half of the frames start with this identity's folder, so the later arguments are read too.
    WireWriter w;
    if (round % 2 == 0)
      w.text(folder);
    Bytes tail = randomBytes(rng() % 80);
    w.raw(tail.data(), tail.size());
    for (Fn fn : withDecoder) {
      Frame f = callRaw(fn, w.data());
      EXPECT_TRUE(f.action == kOk || f.action == kError || f.action == kFault) << fn;
    }
    for (Fn fn : withoutDecoder) {
      Frame f = callRaw(fn, w.data());
      EXPECT_TRUE(answersOkOrFault(f)) << fn;
    }
  }
  EXPECT_EQ(readAll(plogFile(folder)), log);
  EXPECT_EQ(currentKeys(folder).primaryPublic, publicKeyOf(g.primary));
}
