// The key vault and the secure key store against a scripted core and a key-wrapping handler of
// the test's own.
#include "ambrel/keys/KeyVault.h"
#include "ambrel/bindings/CoreLib.h"
#include "ambrel/bindings/Errors.h"
#include "ambrel/keys/KeyringStatus.h"
#include "ambrel/keys/SecureKeyStore.h"
#include "platform/AtomicFile.h"
#include "platform/Clock.h"
#include "platform/MethodChannel.h"

#include "Waits.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QVariantMap>

#include <functional>

#include <gtest/gtest.h>

#include "FakeCore.h"
#include "FileTestSupport.h"
#include <fcntl.h>
#include <sys/stat.h>

using namespace ambrel;

namespace {

using testsupport::modeOf;
using testsupport::readAll;
using testsupport::writeAll;

// Builds the stored form of a key that no platform wraps: mode byte 0, then the secret as it is.
// The count-and-fill constructor is needed because a QByteArray made from the literal "\0" would
// stop at the terminator and be empty.
QByteArray plainBlob(const QByteArray &secret) {
  return QByteArray(1, '\0') + secret;
}

// Runs the task to its end and turns its exception into text. The marker returned on success
// matches no expected message, so a call that wrongly succeeds fails the comparison and says so.
std::string errorOf(QCoro::Task<QByteArray> task) {
  try {
    testsupport::waitFor(std::move(task));
  } catch (const std::exception &e) {
    return e.what();
  }
  return "<no error>";
}

// Gives each test a fresh folder, a stopped clock and a scripted core. The clock, the core and the
// key store are process-wide, so SetUp installs them and TearDown puts them back, or one test's
// state would leak into the next.
class KeyVaultTest : public ::testing::Test {
protected:
  void SetUp() override {
    core = std::make_shared<testsupport::FakeCore>();
    CoreLib::instance().installApiForTesting(core);
    SecureKeyStore::resetForTesting();
    // Only the path is chosen here. The vault makes the folder itself, which lets the permission
    // checks look at modes the vault set.
    dir = tmp.filePath("identity");
    // The round figure keeps expiries in the tests readable: "1800000100" is a key with 100
    // seconds left.
    now = QDateTime::fromSecsSinceEpoch(1'800'000'000, Qt::UTC);
    tallowmark::Clock::instance().setNowForTesting(now);
  }
  void TearDown() override {
    tallowmark::Clock::instance().clearNowForTesting();
    CoreLib::instance().resetForTesting();
    SecureKeyStore::resetForTesting();
  }
  QString wrapped(const QString &name) const { return KeyVault::wrappedPath(dir, name); }
  // Lists what is in the keys folder, expiry files included. It is sorted so that a test can
  // compare the whole folder with a literal list and notice a file too many as well as one
  // missing.
  QStringList keyFiles() const {
    QStringList l = QDir(dir + "/keys").entryList(QDir::Files);
    l.sort();
    return l;
  }
  // Takes the primary secret first, while RotationKeys is filled with the encrypt secret first.
  // Both are plain byte arrays, so a swap would compile without complaint.
  void stage(const QByteArray &primary, const QByteArray &encrypt) {
    testsupport::waitFor(KeyVault::stageRotation(dir, RotationKeys{encrypt, primary}));
  }

  QTemporaryDir tmp;
  QString dir;
  QDateTime now;
  std::shared_ptr<testsupport::FakeCore> core;
};

} // namespace

// The first byte of a key file decides how the rest is read: 0 is plain, 1 goes to the platform to
// unwrap, and the other values tried here are refused by number. A lone mode byte is a valid empty
// secret, but a file with no bytes is an error.
TEST_F(KeyVaultTest, ReadsKeyBlobsByModeByte) {
  struct Case {
    const char *what;
    QByteArray blob;
    std::string expected; // secret, or the error text
  };
  // "\0secret" needs its length of 7 spelled out, as the array would otherwise end at the leading
  // zero. The 0xff row expects 255, so the mode must be read as an unsigned byte; where char is
  // signed it would print as -1.
  const Case cases[] = {
      {"plain", QByteArray("\0secret", 7), "secret"},
      {"plain, empty secret", QByteArray(1, '\0'), ""},
      {"empty file", QByteArray(), "SecureKeyException: empty key blob"},
      {"mode 2", QByteArray("\x02xyz"), "SecureKeyException: unknown key blob mode: 2"},
      {"mode 255", QByteArray("\xffxyz"), "SecureKeyException: unknown key blob mode: 255"},
      // The desktop host serves no wrapping channel: the missing-handler error passes unchanged.
      {"wrapped, no platform", QByteArray("\x01xyz"),
       "MissingPluginException(No implementation found for method unwrap on channel "
       "ambrel/secure_key)"},
  };
  // Every row rewrites the same file, so each read must also see the new bytes and not the answer
  // of the row before.
  for (const Case &c : cases) {
    writeAll(wrapped("primary"), c.blob);
    // Folds a secret and an error into one string so that both kinds of row share the expected
    // column. The return type is stated because the two branches return different types.
    const std::string got = [&]() -> std::string {
      try {
        return testsupport::waitFor(KeyVault::primary(dir)).toStdString();
      } catch (const std::exception &e) {
        return e.what();
      }
    }();
    EXPECT_EQ(got, c.expected) << c.what;
  }
  QFile::remove(wrapped("primary"));
  EXPECT_EQ(errorOf(KeyVault::encrypt(dir)),
            ("SecureKeyException: missing key \"encrypt\" for " + dir).toStdString());
  // A failed read must not leave a file behind, which a later read could take for a key.
  EXPECT_FALSE(QFileInfo::exists(dir + "/keys/encrypt.mk.wrapped"));
}

TEST_F(KeyVaultTest, StoresModeZeroOwnerOnlyFilesAtomically) {
  // Only the encrypt secret is set. Secrets left out of RawKeys are skipped, not stored as empty
  // keys, as the file list below shows.
  testsupport::waitFor(KeyVault::importRaw(dir, RawKeys{.encrypt = QByteArray("enc")}));
  EXPECT_EQ(keyFiles(), QStringList{"encrypt.mk.wrapped"});
  EXPECT_EQ(readAll(wrapped("encrypt")), plainBlob("enc"));
  // Owner-only access has to hold for the file and for both folders above it, all of which this
  // import created.
  EXPECT_EQ(modeOf(wrapped("encrypt")), 0600u);
  EXPECT_EQ(modeOf(dir + "/keys"), 0700u);
  EXPECT_EQ(modeOf(dir), 0700u);

  GeneratedIdentity g;
  g.primarySecret = "p";
  g.recoverySecret = "r";
  g.encryptSecret = "e";
  // Stores into the folder that already holds "enc", so this also covers replacing a key: the
  // export below must give "e".
  testsupport::waitFor(KeyVault::storeGenerated(dir, g));
  EXPECT_EQ(keyFiles(), (QStringList{"encrypt.mk.wrapped", "primary.mk.wrapped", "recovery.mk.wrapped"}));
  EXPECT_EQ(testsupport::waitFor(KeyVault::exportAll(dir)),
            (ExportedKeys{{"primary", "p"}, {"recovery", "r"}, {"encrypt", "e"}}));
  for (const QString &f : keyFiles())
    EXPECT_EQ(readAll(dir + "/keys/" + f).at(0), '\0');

  QTemporaryDir empty;
  // Exporting a folder without keys gives an empty result, whereas asking for a single missing key
  // throws.
  EXPECT_TRUE(testsupport::waitFor(KeyVault::exportAll(empty.path())).isEmpty());
}

// The fake core marks a re-encoded key with "re:", so an answer with that prefix has been through
// the core and one without it has not.
TEST_F(KeyVaultTest, MigratesOlderKeyFilesThroughTheCoreOnFirstRead) {
  writeAll(KeyVault::legacyPath(dir, "primary"), "legacy-p");
  writeAll(KeyVault::legacyPath(dir, "recovery"), "legacy-r");
  writeAll(KeyVault::legacyPath(dir, "encrypt"), "legacy-e");

  EXPECT_EQ(testsupport::waitFor(KeyVault::primary(dir)), "re:legacy-p");
  EXPECT_EQ(readAll(wrapped("primary")), plainBlob("re:legacy-p"));
  // Migration goes key by key: reading the primary key replaces its older file and leaves the
  // other two under their old names.
  EXPECT_EQ(keyFiles(), (QStringList{"encrypt.mk", "primary.mk.wrapped", "recovery.mk"}));
  EXPECT_EQ(testsupport::waitFor(KeyVault::primary(dir)), "re:legacy-p");
  // Still one after two reads, because the second found the new file and had no need of the core.
  EXPECT_EQ(core->reencodeCalls, 1);

  // exportAll reads through the same path, so it migrates the rest.
  EXPECT_EQ(
      testsupport::waitFor(KeyVault::exportAll(dir)),
      (ExportedKeys{{"primary", "re:legacy-p"}, {"recovery", "re:legacy-r"}, {"encrypt", "re:legacy-e"}}));
  EXPECT_EQ(keyFiles(), (QStringList{"encrypt.mk.wrapped", "primary.mk.wrapped", "recovery.mk.wrapped"}));

  // A core error reaches the reader and leaves the older file in place.
  writeAll(KeyVault::legacyPath(tmp.filePath("other"), "encrypt"), "bad");
  EXPECT_EQ(errorOf(KeyVault::encrypt(tmp.filePath("other"))), "cannot decode legacy key");
  // The older file is the only copy of the key, so it may go only once its replacement is written.
  EXPECT_TRUE(QFileInfo::exists(KeyVault::legacyPath(tmp.filePath("other"), "encrypt")));
}

// The reading itself does the clean-up: there is no timer, and an expired key stays on disk until
// previousEncrypt is called. The key is kept only while now is strictly before the expiry, so
// 1800000001 keeps it and 1800000000 does not. A missing or unreadable expiry counts as expired.
TEST_F(KeyVaultTest, PreviousKeyIsReadUntilItsExpiryThenDeleted) {
  struct Case {
    const char *what;
    std::optional<QByteArray> expiryText;
    bool kept;
  };
  const qint64 nowSecs = now.toSecsSinceEpoch();
  const Case cases[] = {
      {"no expiry file", std::nullopt, false},
      {"one second left", QByteArray::number(nowSecs + 1), true},
      {"padded text", " " + QByteArray::number(nowSecs + 100) + "\n", true},
      {"exactly now", QByteArray::number(nowSecs), false},
      {"past", QByteArray::number(nowSecs - 5), false},
      {"not a number", QByteArray("soon"), false},
  };
  for (const Case &c : cases) {
    writeAll(wrapped("encrypt.prev"), plainBlob("old-enc"));
    // A kept row leaves its expiry file on disk. Removing it here makes each row depend on its own
    // text alone.
    QFile::remove(KeyVault::expiryPath(dir));
    if (c.expiryText)
      writeAll(KeyVault::expiryPath(dir), *c.expiryText);
    const QList<QByteArray> prev = testsupport::waitFor(KeyVault::previousEncrypt(dir));
    if (c.kept) {
      EXPECT_EQ(prev, QList<QByteArray>{"old-enc"}) << c.what;
      EXPECT_TRUE(QFileInfo::exists(wrapped("encrypt.prev"))) << c.what;
    } else {
      EXPECT_TRUE(prev.isEmpty()) << c.what;
      EXPECT_FALSE(QFileInfo::exists(wrapped("encrypt.prev"))) << c.what;
      EXPECT_FALSE(QFileInfo::exists(KeyVault::expiryPath(dir))) << c.what;
    }
  }
  // The older layout is never consulted for the previous key.
  writeAll(KeyVault::legacyPath(dir, "encrypt.prev"), "legacy");
  EXPECT_TRUE(testsupport::waitFor(KeyVault::previousEncrypt(dir)).isEmpty());
}

// A rotation is staged in ".next" files before the log takes it. The next read of a key settles it
// by comparing the staged primary with the one the log names; here the log still says "p0", so
// "p1" and "e1" are dropped.
TEST_F(KeyVaultTest, StagedRotationIsDiscardedWhenTheLogNeverGotIt) {
  testsupport::waitFor(
      KeyVault::importRaw(dir, RawKeys{.encrypt = QByteArray("e0"), .primary = QByteArray("p0")}));
  core->logPrimary = "p0";
  stage("p1", "e1");
  // Staging settles nothing by itself. The files wait until the read on the next line.
  EXPECT_TRUE(KeyVault::hasStagedRotation(dir));
  EXPECT_EQ(testsupport::waitFor(KeyVault::encrypt(dir)), "e0");
  // Neither ".next" files nor a previous key remain: a discarded rotation retires nothing.
  EXPECT_EQ(keyFiles(), (QStringList{"encrypt.mk.wrapped", "primary.mk.wrapped"}));
  EXPECT_EQ(testsupport::waitFor(KeyVault::primary(dir)), "p0");

  // A "primary.next" alone (staging interrupted) is discarded the same way.
  writeAll(wrapped("primary.next"), plainBlob("p1"));
  EXPECT_EQ(testsupport::waitFor(KeyVault::primary(dir)), "p0");
  EXPECT_FALSE(KeyVault::hasStagedRotation(dir));
}

// The log names the staged primary, so the first read has to finish the rotation. Two reads
// started together must share that one finish, since a second run would find "encrypt" already
// replaced.
TEST_F(KeyVaultTest, CommittedStagedRotationIsFinishedOnceBySimultaneousReads) {
  testsupport::waitFor(
      KeyVault::importRaw(dir, RawKeys{.encrypt = QByteArray("e0"), .primary = QByteArray("p0")}));
  stage("p1", "e1");
  core->logPrimary = "p1";

  // QCoro tasks start when called, so both reads are under way before either is waited for.
  // Waiting for the first before starting the second would not test the overlap.
  auto first = KeyVault::primary(dir);
  auto second = KeyVault::primary(dir);
  EXPECT_EQ(testsupport::waitFor(std::move(first)), "p1");
  EXPECT_EQ(testsupport::waitFor(std::move(second)), "p1");
  EXPECT_EQ(core->currentKeysCalls, 1);
  // The old encrypt key is kept as the previous one with an expiry, while the old primary key is
  // simply replaced.
  EXPECT_EQ(keyFiles(), (QStringList{"encrypt.mk.wrapped", "encrypt.prev.expires", "encrypt.prev.mk.wrapped",
                                     "primary.mk.wrapped"}));
  EXPECT_EQ(testsupport::waitFor(KeyVault::encrypt(dir)), "e1");
  EXPECT_EQ(readAll(wrapped("encrypt.prev")), plainBlob("e0"));
  // 604800 seconds are seven days, so with the test's clock the file holds 1800604800.
  EXPECT_EQ(readAll(KeyVault::expiryPath(dir)), QByteArray::number(now.toSecsSinceEpoch() + 604800));
}

// A second rotation keeps the key the first retired. A finish interrupted after it wrote the new
// previous key but before its expiry runs again with the older key's copy already made: that
// copy must survive, or the contact who still seals to it is locked out.
TEST_F(KeyVaultTest, FinishRunAgainKeepsTheKeyTheRotationBeforeRetired) {
  // Sets up the folder as the interrupted finish left it: "e1" is both current and previous, the
  // expiry still belongs to "e0", and "e0" itself lives only in the copy named after that expiry.
  testsupport::waitFor(
      KeyVault::importRaw(dir, RawKeys{.encrypt = QByteArray("e1"), .primary = QByteArray("p1")}));
  writeAll(wrapped("encrypt.prev"), plainBlob("e1")); // the new previous key, its expiry not yet
  writeAll(KeyVault::expiryPath(dir), "1800000100");  // still the older key's
  writeAll(wrapped("encrypt.prev.1800000100"), plainBlob("e0"));
  stage("p2", "e2");
  testsupport::waitFor(KeyVault::finishRotation(dir, now.addSecs(604800)));
  // Filed, as a folder of before filed it, under its expiry; kept under a name of its own.
  QList<QByteArray> retired;
  // Searches by content, not by full name, because only the start of a retired file's name is
  // fixed here. The content is the expiry, a newline and the usual key blob.
  for (const QString &name : keyFiles().filter("encrypt.retired."))
    retired.append(readAll(dir + "/keys/" + name));
  EXPECT_TRUE(retired.contains("1800000100\n" + plainBlob("e0"))) << keyFiles().join(' ').toStdString();
  EXPECT_FALSE(QFileInfo::exists(wrapped("encrypt.prev.1800000100")));
  // Newest first. "e0" still has 100 seconds on the test's clock, so both retired keys are
  // answered.
  EXPECT_EQ(testsupport::waitFor(KeyVault::previousEncrypt(dir)), (QList<QByteArray>{"e1", "e0"}));
  EXPECT_EQ(testsupport::waitFor(KeyVault::encrypt(dir)), "e2");
}

TEST_F(KeyVaultTest, FinishRunAgainKeepsTheSecretOfBeforeInThePreviousSlot) {
  // An earlier finish stopped after writing "encrypt": it already holds the staged secret.
  testsupport::waitFor(
      KeyVault::importRaw(dir, RawKeys{.encrypt = QByteArray("e1"), .primary = QByteArray("p0")}));
  // The finish must notice that the current key equals the staged one. Copying "encrypt" into the
  // previous slot again would overwrite "e0" with "e1" and lose the only copy of "e0".
  writeAll(wrapped("encrypt.prev"), plainBlob("e0"));
  writeAll(KeyVault::expiryPath(dir), "1800000100");
  stage("p1", "e1");
  testsupport::waitFor(KeyVault::finishRotation(dir, now.addSecs(604800)));
  EXPECT_EQ(readAll(wrapped("encrypt.prev")), plainBlob("e0"));
  EXPECT_EQ(readAll(wrapped("primary")), plainBlob("p1"));
  EXPECT_EQ(readAll(wrapped("encrypt")), plainBlob("e1"));
  EXPECT_FALSE(KeyVault::hasStagedRotation(dir));

  // A missing "encrypt.next" fails the finish and changes nothing.
  writeAll(wrapped("primary.next"), plainBlob("p2"));
  const QByteArray primaryBefore = readAll(wrapped("primary"));
  // Called directly, a finish refuses a half-staged rotation and leaves it staged. A read that
  // meets the same state discards it instead.
  EXPECT_THROW(testsupport::waitFor(KeyVault::finishRotation(dir, now)), SecureKeyException);
  EXPECT_EQ(readAll(wrapped("primary")), primaryBefore);
  EXPECT_TRUE(KeyVault::hasStagedRotation(dir));
  // The chain goes on after a failed action.
  testsupport::waitFor(KeyVault::discardStagedRotation(dir));
  // With nothing staged a finish is a no-op, unlike the half-staged case above, which throws.
  testsupport::waitFor(KeyVault::finishRotation(dir, now));
  EXPECT_FALSE(KeyVault::hasStagedRotation(dir));
}

TEST_F(KeyVaultTest, SettleWaitsWhileTheFolderIsHeld) {
  testsupport::waitFor(
      KeyVault::importRaw(dir, RawKeys{.encrypt = QByteArray("e0"), .primary = QByteArray("p0")}));
  core->logPrimary = "p0";
  // Taken before staging, so no read can settle the rotation between the two steps.
  auto hold = KeyVault::holdSettles(dir);
  stage("p1", "e1");
  auto read = KeyVault::encrypt(dir);
  // Gives the read its chance to run. Without this, "not ready" could just mean that the event
  // loop never turned.
  QCoreApplication::processEvents();
  EXPECT_FALSE(read.isReady());
  // The core must not be asked before the release. An answer taken now would be "p0", and the
  // staged keys would be thrown away although the commit is about to land.
  EXPECT_EQ(core->currentKeysCalls, 0);
  core->logPrimary = "p1"; // the commit lands while the settle waits
  hold.release();
  EXPECT_EQ(testsupport::waitFor(std::move(read)), "e1");
  EXPECT_EQ(core->currentKeysCalls, 1);
}

// Wrapping, with a handler of the test's own on the platform side of the channel.
class SecureKeyStoreTest : public KeyVaultTest {
protected:
  void SetUp() override {
    KeyVaultTest::SetUp();
    // Wrapping puts a "W" in front and unwrapping drops the first byte without looking at it, so
    // "p0" becomes "Wp0" and back. The body never awaits, so its reference parameters stay valid
    // until it returns.
    host.setMethodCallHandler([this](const QString &method, const QVariant &args) -> QCoro::Task<QVariant> {
      calls.append(method);
      lastArgs = args.toMap();
      if (method == "isHardwareBacked")
        co_return hardware;
      if (method == "wrap") {
        if (answerNull)
          co_return QVariant();
        co_return "W" + lastArgs.value("plaintext").toByteArray();
      }
      if (method == "unwrap") {
        // Tested before answerNull, so a scripted error wins when both are set.
        if (!unwrapError.isEmpty())
          throw platform::PlatformException(unwrapError, "no luck");
        if (answerNull)
          co_return QVariant();
        co_return lastArgs.value("wrapped").toByteArray().mid(1);
      }
      throw platform::NotImplementedException(method);
    });
  }

  platform::MethodChannel host{SecureKeyStore::channelName, platform::ChannelSide::Host};
  // A QVariant and not a bool, so that a test can also script an answer with no value.
  QVariant hardware = true;
  bool answerNull = false;
  QString unwrapError;
  QStringList calls;
  QVariantMap lastArgs;
};

TEST_F(SecureKeyStoreTest, WrapsStoredKeysWhenThePlatformOffersIt) {
  testsupport::waitFor(KeyVault::importRaw(dir, RawKeys{.primary = QByteArray("p0")}));
  // The file holds mode byte 1, then exactly what the platform answered.
  EXPECT_EQ(readAll(wrapped("primary")), QByteArray("\x01Wp0"));
  // Compares the whole map, so an argument added, dropped or renamed on the channel fails here.
  EXPECT_EQ(lastArgs, (QVariantMap{{"wrapAlias", "com.corvelsystems.tallowmark.wrap"},
                                   {"deviceAlias", "com.corvelsystems.tallowmark.device"},
                                   {"plaintext", QByteArray("p0")},
                                   {"requireAuth", false}}));
  EXPECT_EQ(testsupport::waitFor(KeyVault::primary(dir)), "p0");
  // lastArgs now belongs to an unwrap, which shows that this first read went to the platform and
  // that storing the key did not leave its secret in memory.
  EXPECT_EQ(lastArgs.value("reason").toString(), "Unlock your Tallowmark key");
  EXPECT_EQ(lastArgs.value("wrapped").toByteArray(), "Wp0");
  EXPECT_FALSE(lastArgs.contains("wrapLabel"));
  // Availability was asked once.
  EXPECT_EQ(calls.count("isHardwareBacked"), 1);
}

TEST_F(SecureKeyStoreTest, AvailabilityIsTheFirstAnswerAndFalseOnAnyFailure) {
  struct Case {
    const char *what;
    QVariant answer;
    bool expected;
  };
  const Case cases[] = {{"true", true, true}, {"false", false, false}, {"missing", QVariant(), false}};
  for (const Case &c : cases) {
    // Forgets the remembered answer, so that each row asks the platform anew.
    SecureKeyStore::resetForTesting();
    hardware = c.answer;
    EXPECT_EQ(testsupport::waitFor(SecureKeyStore::isAvailable()), c.expected) << c.what;
    // Turns the platform's answer round. The second call can give the expected value only if it
    // comes from the first answer.
    hardware = !c.expected;
    EXPECT_EQ(testsupport::waitFor(SecureKeyStore::isAvailable()), c.expected) << c.what << " (cached)";
  }
  // Needed before the handler goes: the last row left a remembered false, which would pass the
  // next check without asking.
  SecureKeyStore::resetForTesting();
  host.setMethodCallHandler({});
  EXPECT_FALSE(testsupport::waitFor(SecureKeyStore::isAvailable()));
  // Without wrapping the key is still stored, in the plain form, and the import does not fail.
  testsupport::waitFor(KeyVault::importRaw(dir, RawKeys{.primary = QByteArray("p0")}));
  EXPECT_EQ(readAll(wrapped("primary")), plainBlob("p0"));
}

// Both authentication codes become the cancel error, and other codes keep their code and message
// in the text. A null answer is an error too, never an empty secret.
TEST_F(SecureKeyStoreTest, UnwrapAndWrapFailures) {
  struct Case {
    const char *what;
    QString platformCode;
    bool null;
    std::string expected;
  };
  const Case cases[] = {
      {"cancelled", "auth_cancelled", false, "SecureKeyAuthCancelled"},
      {"failed auth", "auth_failed", false, "SecureKeyAuthCancelled"},
      {"other code", "key_gone", false, "SecureKeyException: unwrap failed: key_gone no luck"},
      {"null answer", "", true, "SecureKeyException: unwrap returned null"},
  };
  for (const Case &c : cases) {
    unwrapError = c.platformCode;
    answerNull = c.null;
    // Each case as after the user's "Try again": a cancel holds every later key use otherwise.
    KeyringStatus::instance().allowAsking();
    EXPECT_EQ(errorOf(SecureKeyStore::unwrap("xsecret")), c.expected) << c.what;
  }
  unwrapError.clear();
  answerNull = true;
  EXPECT_EQ(errorOf(SecureKeyStore::wrap("s")), "SecureKeyException: wrap returned null");
  // The cancel type is caught first, so a null answer reported as a cancelled prompt fails the
  // test.
  try {
    testsupport::waitFor(SecureKeyStore::unwrap("xsecret"));
  } catch (const SecureKeyAuthCancelled &) {
    ADD_FAILURE();
  } catch (const SecureKeyException &e) {
    // message() leaves out the class name that what() puts in front.
    EXPECT_EQ(e.message(), "unwrap returned null");
  }
  EXPECT_EQ(SecureKeyStore::config(), SecureKeyConfig{});
  EXPECT_EQ(SecureKeyConfig{}.wrapLabel, "tallowmark.wrap.v1");
  EXPECT_EQ(SecureKeyConfig{}.deviceLabel, "tallowmark.device.v1");
}

// What a read took from a key file is answered from memory only while the file is as it was:
// each change below must be seen by the next read. The platform wraps here, so a read from
// memory shows as a read without an unwrap.
TEST_F(SecureKeyStoreTest, ReadsFromMemoryFollowEveryChangeOfTheFiles) {
  // Another process's write: the bytes beside, then renamed over.
  auto renameOver = [](const QString &path, const QByteArray &bytes) {
    writeAll(path + ".other", bytes);
    // On POSIX a rename replaces the target in one step, so a reader finds the old file or the new
    // one, never half of one. The ASSERT leaves only this lambda, not the test.
    ASSERT_EQ(::rename(QFile::encodeName(path + ".other").constData(), QFile::encodeName(path).constData()),
              0);
  };
  struct Case {
    const char *what;
    std::function<void()> change;
    std::string primary;             // what the next read of "primary" answers, or its error
    QList<QByteArray> previous = {}; // what the next read of the previous keys answers
  };
  // The changes only run later, when the loop calls them, each against a fresh folder with "p0"
  // and "e0" and a log that names "p0". Rows that give no previous keys expect none.
  const Case cases[] = {
      {"nothing changed", [] {}, "p0"},
      {"rotation of this process",
       [&] {
         stage("p1", "e1");
         testsupport::waitFor(KeyVault::finishRotation(dir, now.addSecs(604800)));
       },
       "p1",
       {"e0"}},
      {"staged rotation settled by the read",
       [&] {
         stage("p1", "e1");
         core->logPrimary = "p1";
       },
       "p1",
       {"e0"}},
      {"staged rotation discarded by the read", [&] { stage("p1", "e1"); }, "p0"},
      {"another process renamed a key over it", [&] { renameOver(wrapped("primary"), "\x01Wp7"); }, "p7"},
      {"another process renamed an older previous key in",
       [&] { renameOver(wrapped("encrypt.prev.1800000100"), "\x01We9"); },
       "p0",
       {"e9"}},
      {"damaged in place, its modification time put back",
       [&] {
         // Size and modification time both end up as they were, so a check of those two alone
         // would answer "p0" from memory. The file's change time still moves, as utimensat cannot
         // set it back. Mode byte 5 makes a read of the new bytes show as an error.
         const QString path = wrapped("primary");
         struct stat before {};
         ASSERT_EQ(::stat(QFile::encodeName(path).constData(), &before), 0);
         writeAll(path, QByteArray("\x05Wp0", 4)); // the same size
         const timespec times[2] = {before.st_atim, before.st_mtim};
         ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, 0), 0);
       },
       "SecureKeyException: unknown key blob mode: 5"},
      {"removed", [&] { QFile::remove(wrapped("primary")); },
       ("SecureKeyException: missing key \"primary\" for " + dir).toStdString()},
  };
  auto readPrimary = [&]() -> std::string {
    try {
      return testsupport::waitFor(KeyVault::primary(dir)).toStdString();
    } catch (const std::exception &e) {
      return e.what();
    }
  };
  // Lists the folder again on each poll and asks for a settled stamp from every file and from the
  // folder too. The folder matters because a file renamed in or removed changes the folder's own
  // times, not those of its neighbours.
  auto settled = [&] {
    const QStringList files = QDir(dir + "/keys").entryList(QDir::Files);
    for (const QString &name : files)
      if (!platform::stampSettled(platform::fileStamp(dir + "/keys/" + name)))
        return false;
    return platform::stampSettled(platform::fileStamp(dir + "/keys"));
  };
  for (const Case &c : cases) {
    // Rows leave retired, damaged or missing keys behind, and one moves the log to "p1", so folder
    // and log are both set back before each row.
    QDir(dir + "/keys").removeRecursively();
    core->logPrimary = "p0";
    testsupport::waitFor(
        KeyVault::importRaw(dir, RawKeys{.encrypt = QByteArray("e0"), .primary = QByteArray("p0")}));
    ASSERT_TRUE(testsupport::runUntil(settled, 10000)) << c.what;
    // This read goes to the files and fills the memory that the next one is answered from.
    EXPECT_EQ(readPrimary(), "p0") << c.what;
    // Read before the change as well, so that an empty answer wrongly kept from here would show in
    // the last check of the row.
    EXPECT_TRUE(testsupport::waitFor(KeyVault::previousEncrypt(dir)).isEmpty()) << c.what;
    // Drops the unwrap of the filling read, so that one found below can only come from the
    // repeated read.
    calls.clear();
    EXPECT_EQ(readPrimary(), "p0") << c.what << " (from memory)";
    EXPECT_FALSE(calls.contains("unwrap")) << c.what << " (from memory)";

    c.change();
    EXPECT_EQ(readPrimary(), c.primary) << c.what;
    // Comes after the primary read, which is what settles a staged rotation and files "e0" as the
    // previous key. In the damaged and removed rows it also shows that a failing primary key does
    // not spoil this read.
    EXPECT_EQ(testsupport::waitFor(KeyVault::previousEncrypt(dir)), c.previous) << c.what;
  }
}
