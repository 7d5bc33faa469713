// Key rotation against the real core (AMBREL_CORE_DIR), seen through a recording layer that can
// slow down or fail the commit.
#include "ambrel/keys/KeyRotation.h"
#include "ambrel/bindings/CoreLib.h"
#include "ambrel/bindings/Errors.h"
#include "ambrel/bindings/Operations.h"
#include "ambrel/keys/KeyVault.h"
#include "ambrel/keys/SecureKeyStore.h"
#include "platform/Clock.h"
#include "platform/MethodChannel.h"

#include "Waits.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QSet>
#include <QTemporaryDir>

#include <qcoro/qcorotimer.h>

#include <gtest/gtest.h>

#include "FileTestSupport.h"
#include <chrono>

using namespace ambrel;

namespace {

using testsupport::readAll;

// Reaches the bridge's state so that the real core can be wrapped.
struct BridgeState : CoreLib {
  // C++ lets a derived class form a pointer to a protected member when it names that member
  // through itself. The result still has the type of a CoreLib member, so it can be applied to the
  // real instance, which is not a BridgeState.
  static auto member() { return &BridgeState::m_state; }
};
using State = CoreLib::State;

class RecordingCore : public CoreLibApi {
public:
  // The modes differ in what the core has seen when the caller gets its answer: refuse throws
  // before the core is called, failAfterCommitting throws once the log has changed, and slow calls
  // it 300 ms late.
  enum class Commit { normal, refuse, failAfterCommitting, slow };
  explicit RecordingCore(std::shared_ptr<CoreLibApi> real) : m_real(std::move(real)) {}

  Commit commit = Commit::normal;
  // One entry for each call that told the core its previous keys, holding the whole list passed,
  // so both the number of calls and their content can be checked.
  QList<QList<QByteArray>> told;

  // The arguments are taken by value, because the coroutine may be suspended for 300 ms and
  // references into the caller could be gone by then. An exception thrown here reaches whoever
  // awaits the task.
  QCoro::Task<PlogInfo> coreApiIdentityCommitKeyRotation(QString folder, QByteArray entry,
                                                         quint64 seq) override {
    if (commit == Commit::refuse)
      throw CoreError(std::string("commit refused"));
    if (commit == Commit::slow)
      co_await QCoro::sleepFor(std::chrono::milliseconds(300));
    PlogInfo info = co_await m_real->coreApiIdentityCommitKeyRotation(folder, entry, seq);
    if (commit == Commit::failAfterCommitting)
      throw CoreError(std::string("reply lost"));
    co_return info;
  }
  QCoro::Task<GeneratedIdentity> coreApiIdentityGenerateIdentity(QString folder) override {
    GeneratedIdentity g = co_await m_real->coreApiIdentityGenerateIdentity(folder);
    co_return g;
  }
  QCoro::Task<CurrentKeys> coreApiIdentityIdentityCurrentKeys(QString folder) override {
    CurrentKeys k = co_await m_real->coreApiIdentityIdentityCurrentKeys(folder);
    co_return k;
  }
  QCoro::Task<PreparedRotation> coreApiIdentityPrepareKeyRotation(QString folder,
                                                                  QByteArray primary) override {
    PreparedRotation p = co_await m_real->coreApiIdentityPrepareKeyRotation(folder, primary);
    co_return p;
  }
  QCoro::Task<QByteArray> coreApiIdentityPublicKeyOf(QByteArray secret) override {
    QByteArray pub = co_await m_real->coreApiIdentityPublicKeyOf(secret);
    co_return pub;
  }
  QCoro::Task<QByteArray> coreApiIdentityReencodeKeyForStorage(QString legacy) override {
    QByteArray bytes = co_await m_real->coreApiIdentityReencodeKeyForStorage(legacy);
    co_return bytes;
  }
  QCoro::Task<void> coreApiMsgMsgSetPreviousEncryptKeys(QString folder, QList<QByteArray> keys) override {
    co_await m_real->coreApiMsgMsgSetPreviousEncryptKeys(folder, keys);
    // Recorded after the core has accepted the keys, so a call that throws leaves no entry.
    told.append(keys);
  }

private:
  std::shared_ptr<CoreLibApi> m_real;
};

// Each test gets a fresh identity folder, a fixed clock and a new recording layer around the one
// core that the process has loaded. The tests read key files directly next to the calls, since
// what is left on disk matters as much as the results.
class KeyRotationTest : public ::testing::Test {
protected:
  void SetUp() override {
    // Here rather than once per suite: a core that does not load must fail every test.
    static std::optional<State> real;
    // Filled after init() has succeeded, so a failed load leaves it empty and the next test tries
    // again. It holds the state from before any wrapping; taking the current state each time could
    // stack one recording layer on another.
    if (!real) {
      ASSERT_NO_THROW(testsupport::waitFor(CoreLib::instance().init()));
      real = CoreLib::instance().*BridgeState::member();
    }
    s_real = *real;
    core = std::make_shared<RecordingCore>(s_real.api);
    // From here on the calls made through the bridge pass the recording layer. The library object
    // stays in the state beside it, because the real API behind the layer still needs it.
    CoreLib::instance().*BridgeState::member() = State{s_real.library, core};
    SecureKeyStore::resetForTesting();
    KeyRotation::resetForTesting();
    // A fixed time makes the expiry files exact: a key retired now expires at 1800000000 + 604800
    // = 1800604800.
    now = QDateTime::fromSecsSinceEpoch(1'800'000'000, Qt::UTC);
    tallowmark::Clock::instance().setNowForTesting(now);
    dir = tmp.filePath("identity");
    const GeneratedIdentity g = testsupport::waitFor(identity::generateIdentity(dir));
    // The core hands the secrets over and the vault files them; without this step the later reads
    // would find no keys.
    testsupport::waitFor(KeyVault::storeGenerated(dir, g));
    oldPrimary = g.primarySecret;
    oldEncrypt = g.encryptSecret;
  }
  // The bridge and the clock are shared by the whole process, so both go back to their real state
  // even after a failed test.
  void TearDown() override {
    tallowmark::Clock::instance().clearNowForTesting();
    CoreLib::instance().*BridgeState::member() = s_real;
  }

  QString file(const QString &name) const { return KeyVault::wrappedPath(dir, name); }
  QStringList keyFiles() const {
    QStringList l = QDir(dir + "/keys").entryList(QDir::Files);
    // Sorted so that the tests can compare whole lists, which also catches files that should not
    // be there.
    l.sort();
    return l;
  }
  // Whether the core's log names this primary secret's public key now.
  bool logNames(const QByteArray &primary) const {
    return testsupport::waitFor(identity::publicKeyOf(primary)) ==
           testsupport::waitFor(identity::identityCurrentKeys(dir)).primaryPublic;
  }
  // The full state after a finished rotation. The exact file list comes first and shows that no
  // staged ".next" file remains, before any key read could tidy one away. The checks after it tie
  // the stored primary to the log and the old encryption key to its retired file.
  void expectRotated() {
    EXPECT_EQ(keyFiles(),
              (QStringList{"encrypt.mk.wrapped", "encrypt.prev.expires", "encrypt.prev.mk.wrapped",
                           "primary.mk.wrapped", "recovery.mk.wrapped"}));
    const QByteArray primary = testsupport::waitFor(KeyVault::primary(dir));
    EXPECT_NE(primary, oldPrimary);
    EXPECT_TRUE(logNames(primary));
    EXPECT_NE(testsupport::waitFor(KeyVault::encrypt(dir)), oldEncrypt);
    // A stored blob here is one zero byte followed by the secret itself.
    EXPECT_EQ(readAll(file("encrypt.prev")), QByteArray(1, '\0') + oldEncrypt);
    // The expiry is the decimal text of a second, 604800 seconds or 7 days after the rotation.
    EXPECT_EQ(readAll(KeyVault::expiryPath(dir)), QByteArray::number(now.toSecsSinceEpoch() + 604800));
  }

  static inline State s_real;
  std::shared_ptr<RecordingCore> core;
  QTemporaryDir tmp;
  QString dir;
  QDateTime now;
  QByteArray oldPrimary;
  QByteArray oldEncrypt;
};

} // namespace

TEST_F(KeyRotationTest, RotationReplacesTheKeysAndTellsTheCoreThePreviousOne) {
  const QByteArray primaryBlob = readAll(file("primary"));
  const RotatedKeys rotated = testsupport::waitFor(KeyRotation::rotate(dir));
  EXPECT_EQ(rotated.oldPrimary, oldPrimary);
  EXPECT_EQ(rotated.oldEncrypt, oldEncrypt);
  EXPECT_FALSE(rotated.plog.vlad.isEmpty());
  EXPECT_NE(readAll(file("primary")), primaryBlob);
  expectRotated();
  EXPECT_EQ(testsupport::waitFor(KeyVault::previousEncrypt(dir)), QList<QByteArray>{oldEncrypt});
  // One call with one key: the rotation itself tells the core, without a separate
  // registerPreviousKeys.
  EXPECT_EQ(core->told, QList<QList<QByteArray>>{{oldEncrypt}});
}

TEST_F(KeyRotationTest, PreviousKeysAreToldOnlyWhenTheyChange) {
  testsupport::waitFor(KeyRotation::registerPreviousKeys(dir));
  EXPECT_TRUE(core->told.isEmpty()) << "a folder that never had a previous key";

  testsupport::waitFor(KeyRotation::rotate(dir));
  EXPECT_EQ(core->told.size(), 1);
  testsupport::waitFor(KeyRotation::registerPreviousKeys(dir));
  EXPECT_EQ(core->told.size(), 1);

  // Forced: told again although the core already holds the same bytes.
  testsupport::waitFor(KeyRotation::registerPreviousKeys(dir, true));
  EXPECT_EQ(core->told.size(), 2);
  EXPECT_EQ(core->told.last(), QList<QByteArray>{oldEncrypt});

  // Moves to the exact expiry second. A key counts as expired from that second on, not one later.
  now = now.addSecs(604800);
  tallowmark::Clock::instance().setNowForTesting(now);
  testsupport::waitFor(KeyRotation::registerPreviousKeys(dir));
  EXPECT_EQ(core->told.size(), 3);
  // The core is told an empty list, because saying nothing would leave it holding the expired key.
  EXPECT_TRUE(core->told.last().isEmpty());
  EXPECT_FALSE(QFileInfo::exists(file("encrypt.prev")));
  testsupport::waitFor(KeyRotation::registerPreviousKeys(dir));
  // The empty list has been told once and is not repeated, so it is remembered like any other
  // list.
  EXPECT_EQ(core->told.size(), 3);
}

// Rotations in a row: each retired encryption secret stays valid for its own 7 days, so a
// contact that still seals to any of them within that time reaches the identity.
TEST_F(KeyRotationTest, EveryKeyRetiredWithinTheLifetimeStaysValidUntilItsOwnExpiry) {
  const qint64 day = 86400;
  QList<QByteArray> retired; // newest first
  // Reads the current encryption key before the rotation replaces it, and puts it in front, which
  // is the order the vault returns.
  auto rotateAt = [&](qint64 secs) {
    now = QDateTime::fromSecsSinceEpoch(1'800'000'000 + secs, Qt::UTC);
    tallowmark::Clock::instance().setNowForTesting(now);
    retired.prepend(testsupport::waitFor(KeyVault::encrypt(dir)));
    testsupport::waitFor(KeyRotation::rotate(dir));
  };
  rotateAt(0);
  rotateAt(2 * day);
  rotateAt(3 * day);
  EXPECT_EQ(testsupport::waitFor(KeyVault::previousEncrypt(dir)), retired);
  EXPECT_EQ(core->told.last(), retired) << "the rotation tells the core every one";

  // The keys retire on days 0, 2 and 3 and so expire on days 7, 9 and 10. One second before day 7
  // all three are valid; on day 7 the first one goes. The newest valid key takes two files, the
  // key and its expiry, and each older one takes a single file, so 3 valid keys mean 4 files and
  // none mean 0.
  const struct {
    qint64 at;
    int valid; // how many of the newest are still valid
  } cases[] = {{7 * day - 1, 3}, {7 * day, 2}, {9 * day, 1}, {10 * day, 0}};
  for (const auto &c : cases) {
    now = QDateTime::fromSecsSinceEpoch(1'800'000'000 + c.at, Qt::UTC);
    tallowmark::Clock::instance().setNowForTesting(now);
    const int toldBefore = core->told.size();
    testsupport::waitFor(KeyRotation::registerPreviousKeys(dir));
    EXPECT_EQ(core->told.last(), retired.mid(0, c.valid)) << "at " << c.at;
    // At the first time nothing has expired, so no call is made. Each later time drops one key and
    // costs exactly one call.
    EXPECT_EQ(core->told.size(), toldBefore + (c.valid < 3 ? 1 : 0)) << "told only when the list changed";
    // An expired key leaves no file behind.
    EXPECT_EQ(keyFiles().filter(QRegularExpression("^encrypt\\.(prev|retired)")).size(),
              c.valid == 0 ? 0 : c.valid + 1)
        << "at " << c.at;
  }
}

TEST_F(KeyRotationTest, RefusedCommitLeavesTheKeysByteIdentical) {
  const QByteArray primaryBlob = readAll(file("primary"));
  const QByteArray encryptBlob = readAll(file("encrypt"));
  core->commit = RecordingCore::Commit::refuse;
  try {
    testsupport::waitFor(KeyRotation::rotate(dir));
    ADD_FAILURE() << "rotation succeeded";
  } catch (const CoreError &e) {
    // The core's own error reaches the caller unchanged after the staged files have been removed.
    EXPECT_STREQ(e.what(), "commit refused");
  }
  EXPECT_EQ(readAll(file("primary")), primaryBlob);
  EXPECT_EQ(readAll(file("encrypt")), encryptBlob);
  // Neither a ".next" file nor a previous key is left, so the folder looks as if no rotation had
  // been tried.
  EXPECT_EQ(keyFiles(), (QStringList{"encrypt.mk.wrapped", "primary.mk.wrapped", "recovery.mk.wrapped"}));
  EXPECT_TRUE(logNames(oldPrimary));
  EXPECT_TRUE(core->told.isEmpty());
}

TEST_F(KeyRotationTest, CommitThatReachedTheLogIsFinishedDespiteItsError) {
  core->commit = RecordingCore::Commit::failAfterCommitting;
  // The caller still sees the error, but the log decides which keys count. expectRotated lists the
  // files before it reads a key, so the swap must be complete by the time the error arrives.
  EXPECT_THROW(testsupport::waitFor(KeyRotation::rotate(dir)), CoreError);
  expectRotated();
}

TEST_F(KeyRotationTest, KeyReadsDuringASlowCommitWaitInsteadOfDiscardingTheNewKeys) {
  core->commit = RecordingCore::Commit::slow;
  // The task starts running when it is created, without being awaited, so the event loop below can
  // drive it to the slow commit.
  auto rotation = KeyRotation::rotate(dir);
  // Once "primary.next" is staged the rotation waits for its slow commit; a background reader
  // (a message drain) arrives then.
  for (int i = 0; i < 5000 && !KeyVault::hasStagedRotation(dir); ++i)
    QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
  // The loop also ends after 5000 rounds, so the staging has to be confirmed. The next check shows
  // that the commit is still open; without both, the reads would not meet a half-finished
  // rotation.
  ASSERT_TRUE(KeyVault::hasStagedRotation(dir));
  ASSERT_FALSE(rotation.isReady());
  // At this moment the log still names the old primary. A read that settled the staged files now
  // would judge them stale and delete the keys that the commit is about to make current.
  auto encryptRead = KeyVault::encrypt(dir);
  auto primaryRead = KeyVault::primary(dir);
  const RotatedKeys rotated = testsupport::waitFor(std::move(rotation));
  const QByteArray newEncrypt = testsupport::waitFor(std::move(encryptRead));
  const QByteArray newPrimary = testsupport::waitFor(std::move(primaryRead));
  EXPECT_EQ(rotated.oldEncrypt, oldEncrypt);
  // The read began before the commit finished and yet returns the new key, which shows that it
  // waited for the rotation.
  EXPECT_NE(newEncrypt, oldEncrypt);
  EXPECT_TRUE(logNames(newPrimary));
  expectRotated();
}

TEST_F(KeyRotationTest, OlderKeyFileIsMigratedThroughTheCore) {
  QByteArray secret(32, '\0');
  // Eight 32-bit numbers fill the 32 bytes of the secret.
  QRandomGenerator::global()->fillRange(reinterpret_cast<quint32 *>(secret.data()), 8);
  const QByteArray text = "-----BEGIN TALLOWMARK SECRET KEY-----\n" + secret.toBase64() +
                          "\n-----END TALLOWMARK SECRET KEY-----\n";
  // A folder of its own, because the fixture's identity already has a wrapped encryption key and
  // no older file would be needed there.
  QTemporaryDir other;
  QDir().mkpath(other.filePath("keys"));
  QFile legacy(KeyVault::legacyPath(other.path(), "encrypt"));
  ASSERT_TRUE(legacy.open(QIODevice::WriteOnly));
  legacy.write(text);
  // Closing writes the buffered text out before the vault opens the file.
  legacy.close();

  // The first read does the whole migration: it returns the secret, stores it in the wrapped form
  // and removes the older file, as the next two checks confirm.
  EXPECT_EQ(testsupport::waitFor(KeyVault::encrypt(other.path())), secret);
  EXPECT_EQ(readAll(KeyVault::wrappedPath(other.path(), "encrypt")), QByteArray(1, '\0') + secret);
  EXPECT_FALSE(QFileInfo::exists(KeyVault::legacyPath(other.path(), "encrypt")));
}

TEST_F(KeyRotationTest, FailedStagingReachesTheCallerAndIsDiscardedByTheNextRead) {
  // A platform that wraps: the first staged key is stored, the second one fails.
  SecureKeyStore::resetForTesting();
  // Counts the wrap calls: the first stores the staged primary, the second is the staged
  // encryption key and fails. The rotation is thus cut off between its two files, before the
  // commit.
  int wraps = 0;
  platform::MethodChannel host{SecureKeyStore::channelName, platform::ChannelSide::Host};
  host.setMethodCallHandler([&wraps](const QString &method, const QVariant &args) -> QCoro::Task<QVariant> {
    const QVariantMap map = args.toMap();
    if (method == "isHardwareBacked")
      co_return true;
    if (method == "wrap") {
      if (++wraps > 1)
        throw platform::PlatformException("store_full", "no room");
      // Wrapping puts one letter in front and unwrapping drops one byte, enough for a round trip.
      co_return "W" + map.value("plaintext").toByteArray();
    }
    if (method == "unwrap")
      co_return map.value("wrapped").toByteArray().mid(1);
    throw platform::NotImplementedException(method);
  });
  try {
    testsupport::waitFor(KeyRotation::rotate(dir));
    ADD_FAILURE() << "rotation succeeded";
  } catch (const platform::PlatformException &e) {
    // The platform's exception keeps its type and code on the way through the store, the vault and
    // the rotation.
    EXPECT_EQ(e.code(), "store_full");
  }
  EXPECT_TRUE(KeyVault::hasStagedRotation(dir)) << "left for the next read to settle";
  EXPECT_FALSE(QFileInfo::exists(file("encrypt.next")));
  // This read settles the leftover: the log still names the old primary, so the staged one is
  // dropped and the old key is returned.
  EXPECT_EQ(testsupport::waitFor(KeyVault::encrypt(dir)), oldEncrypt);
  EXPECT_EQ(keyFiles(), (QStringList{"encrypt.mk.wrapped", "primary.mk.wrapped", "recovery.mk.wrapped"}));
  EXPECT_TRUE(logNames(oldPrimary));
}

// Rotations within one second retire keys with the same expiry second: each keeps a file of its
// own, and all of them are told to the core.
TEST_F(KeyRotationTest, KeysRetiredWithinOneSecondAreAllKept) {
  // The clock does not move during the loop, so all ten retired keys share one expiry second. A
  // file name built from that second alone would let each overwrite the one before.
  QList<QByteArray> retired; // newest first
  for (int i = 0; i < 10; ++i) {
    retired.prepend(testsupport::waitFor(KeyVault::encrypt(dir)));
    testsupport::waitFor(KeyRotation::rotate(dir));
  }
  EXPECT_EQ(testsupport::waitFor(KeyVault::previousEncrypt(dir)).size(), retired.size());
  // Compared as sets, since equal expiry seconds give no order among the older keys. Just the
  // latest one has a fixed place, checked below.
  EXPECT_EQ(QSet<QByteArray>(core->told.last().begin(), core->told.last().end()),
            QSet<QByteArray>(retired.begin(), retired.end()));
  EXPECT_EQ(core->told.last().first(), retired.first()) << "the one retired last comes first";
}

// Folders of before file an older retired key under its expiry second. The next read moves each
// to a name of its own, also after a move cut short left one under both names, and loses none.
TEST_F(KeyRotationTest, OlderRetiredKeysFiledUnderTheirExpiryAreMovedWithoutLoss) {
  const qint64 t = now.toSecsSinceEpoch();
  // Secrets of the length the core takes, each its own letter.
  const auto key = [](char c) { return QByteArray(32, c); };
  const auto blob = [&](char c) { return QByteArray(1, '\0') + key(c); };
  // The current previous key p expires at t+600. The older ones carry their expiry in the file
  // name: o at t+500, d at t+400, and x at t-1, which has already passed.
  testsupport::writeAll(file("encrypt.prev"), blob('p'));
  testsupport::writeAll(KeyVault::expiryPath(dir), QByteArray::number(t + 600));
  testsupport::writeAll(file("encrypt.prev." + QString::number(t + 500)), blob('o'));
  testsupport::writeAll(file("encrypt.prev." + QString::number(t + 400)), blob('d'));
  testsupport::writeAll(file("encrypt.prev." + QString::number(t - 1)), blob('x'));
  // A move cut short after writing the new file: the same key under both names.
  const QString movedName = "encrypt.prev." + QString::number(t + 300);
  testsupport::writeAll(file(movedName), blob('m'));
  // The new name is the first 16 bytes of the SHA-256 of the blob, written as 32 hex digits. It
  // depends on the key and not on the time, so keys with the same expiry get different files and a
  // repeated move arrives at the same name.
  const QByteArray movedHash =
      QCryptographicHash::hash(blob('m'), QCryptographicHash::Sha256).left(16).toHex();
  // The expiry is no longer in the name, so it stands as a decimal line in front of the blob.
  testsupport::writeAll(dir + "/keys/encrypt.retired." + QString::fromLatin1(movedHash),
                        QByteArray::number(t + 300) + '\n' + blob('m'));

  // Latest expiry first. m appears once although two files hold it, and the expired x is missing.
  const QList<QByteArray> expected{key('p'), key('o'), key('d'), key('m')};
  EXPECT_EQ(testsupport::waitFor(KeyVault::previousEncrypt(dir)), expected);
  EXPECT_TRUE(keyFiles().filter(QRegularExpression("^encrypt\\.prev\\.\\d")).isEmpty())
      << keyFiles().join(' ').toStdString();
  // The three are o, d and m; p is still in "encrypt.prev" and is not counted.
  EXPECT_EQ(keyFiles().filter("encrypt.retired.").size(), 3) << "the expired one is gone";
  // The next rotation keeps "encrypt.prev" under a name of its own beside them.
  testsupport::waitFor(KeyRotation::rotate(dir));
  const QList<QByteArray> after = testsupport::waitFor(KeyVault::previousEncrypt(dir));
  // The newly retired key expires at t+604800, later than all the others, so it comes first and
  // the rest keep their order behind it.
  EXPECT_EQ(after.mid(1), expected);
  EXPECT_EQ(after.first(), oldEncrypt);
}
