/*
 * Runs the vault store on a real temporary folder and checks both the list in memory and the two
 * files behind it, the wrapped key and the sealed vault. Most tests change the store, drop the
 * instance with resetForTesting() and load again, so that what they then see has come from disk.
 * The stores, the clock and the write fault are shared by the process, so the fixture sets or
 * clears them around each test. Coroutines are driven to their end by waitFor(), except where a
 * test starts several on purpose to see how they overlap.
 */
#include "fill/VaultStore.h"

#include "BuildPaths.h"
#include "fill/VaultCipher.h"
#include "fill/VaultKeyWrap.h"

#include "ambrel/bindings/Operations.h"
#include "base/store/StoredJson.h"
#include "platform/AtomicFile.h"
#include "platform/Clock.h"

#include "FileTestSupport.h"
#include "Waits.h"

#include <QDir>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>

using namespace tallowmark;
using namespace tallowmark::fill;
using testsupport::readAll;

using testsupport::writeAll;

namespace {

// The core's sealing, with the last plaintext kept for the tests that look at the stored text.
class RecordingCipher : public VaultCipher {
public:
  QCoro::Task<QByteArray> randomKey() override { co_return co_await m_real.randomKey(); }
  QCoro::Task<QByteArray> seal(QByteArray key, QByteArray plaintext) override {
    // Kept before the real sealing runs, so the text can be looked at even if sealing fails.
    lastPlaintext = plaintext;
    co_return co_await m_real.seal(key, plaintext);
  }
  QCoro::Task<QByteArray> open(QByteArray sealed, QByteArray key) override {
    co_return co_await m_real.open(sealed, key);
  }
  QByteArray lastPlaintext;

private:
  FfiVaultCipher m_real;
};

class VaultStoreTest : public ::testing::Test {
public:
  // The clock stands still at 1'700'000'000, which makes the stamps in stored texts predictable.
  // Only the identity folder is made here; its "fill" folder is left to the store, and a test
  // checks when it appears.
  void SetUp() override {
    VaultStore::resetForTesting();
    Clock::instance().setNowForTesting(QDateTime::fromSecsSinceEpoch(1'700'000'000, Qt::UTC));
    ASSERT_TRUE(tmp.isValid());
    dir = tmp.path() + QStringLiteral("/identity");
    QDir().mkpath(dir);
  }
  void TearDown() override {
    // The fault may hold references to locals of the test body, which are gone by now. Left in
    // place, it would be called by the next test's first write.
    StoredJson::setFaultForTesting(nullptr);
    Clock::instance().clearNowForTesting();
  }

  // Called before every write of a stored file; an answer fails the write with that reason.
  static void onWrite(std::function<std::optional<std::string>(const QString &path)> seen) {
    // Operations other than a write get no answer and so go ahead, which lets a test fail saving
    // without failing loading.
    StoredJson::setFaultForTesting(
        [seen](StoreError::Op op, const QString &path) -> std::optional<std::string> {
          return op == StoreError::Op::write ? seen(path) : std::nullopt;
        });
  }

  // Looked up on each call, so after resetForTesting() it gives the new store. A reference kept
  // from before the reset must not be used.
  VaultStore &store() { return VaultStore::forDir(dir); }
  QString keyPath() const { return dir + QStringLiteral("/fill/vault.key.wrapped"); }
  QString vaultPath() const { return dir + QStringLiteral("/fill/vault.bin"); }

  // A vault as another build would have left it: a mode 0 key and the sealed text.
  void writeVault(const QByteArray &plaintext) {
    // The files are written past the store, so a store that has already loaded this folder would
    // not notice them; call this before load(). The key file is one mode byte, 0, followed by the
    // key, and the vault must be sealed with that same key to open.
    const QByteArray key = testsupport::waitFor(ambrel::fill::fillRandomKey());
    writeAll(keyPath(), QByteArray(1, '\0') + key);
    writeAll(vaultPath(), testsupport::waitFor(ambrel::fill::fillAeadSeal(key, plaintext)));
  }

  // Returns the login as the store made it, with its id and stamps, and passes on the exception of
  // a failed save.
  VaultEntry add(const QString &site, const QString &user, const QString &password = QStringLiteral("pw")) {
    const QStringList origins{site};
    return testsupport::waitFor(store().add(origins, user, password));
  }

  QTemporaryDir tmp;
  QString dir;
};

} // namespace

TEST_F(VaultStoreTest, NewIdentityWritesTheKeyBeforeTheVault) {
  QStringList order;
  // Notes the file names and lets each write go ahead. The order matters: a vault on disk without
  // its key could not be opened again.
  onWrite([&](const QString &path) {
    order.append(QFileInfo(path).fileName());
    return std::nullopt;
  });
  testsupport::waitFor(store().ensureLoaded());
  EXPECT_TRUE(store().loaded());
  // Loading an identity that has no vault leaves no trace on disk; the folder comes with the first
  // save.
  EXPECT_FALSE(QFileInfo::exists(dir + QStringLiteral("/fill")));
  add(QStringLiteral("example.test"), QStringLiteral("ann"));
  EXPECT_EQ(order, (QStringList{QStringLiteral("vault.key.wrapped"), QStringLiteral("vault.bin")}));
  EXPECT_EQ(readAll(keyPath()).at(0), '\0');
  EXPECT_EQ(testsupport::modeOf(keyPath()), 0600u);
  EXPECT_EQ(testsupport::modeOf(vaultPath()), 0600u);
  EXPECT_EQ(testsupport::modeOf(dir + QStringLiteral("/fill")), 0700u);
  // Another spelling of the same path must give the same object, since two stores of one folder
  // would each keep a list of their own.
  EXPECT_EQ(&VaultStore::forDir(dir + QStringLiteral("/./")), &store());
  add(QStringLiteral("b.test"), QStringLiteral("bob"));
  // Two writes for the first login, key and vault, and one more for the second, the vault alone.
  EXPECT_EQ(order.size(), 3) << "the key file is written once";
}

TEST_F(VaultStoreTest, StoredTextHasTheFixedKeyOrderAndNoPasswordInClear) {
  auto cipher = std::make_shared<RecordingCipher>();
  store().setCipherForTesting(cipher);
  const QStringList origins{QStringLiteral("Example.TEST"), QStringLiteral("https://example.test:443"),
                            QStringLiteral("ftp://example.test")};
  const VaultEntry e = testsupport::waitFor(store().add(
      origins, QStringLiteral("ann"), QStringLiteral("s3cret-pass"), MatchMode::origin, QString()));
  EXPECT_EQ(e.origins, QStringList{QStringLiteral("https://example.test")});
  EXPECT_EQ(e.id.size(), 16);
  // The id is made by the store and so is spliced in. Fields that are not set, here notes and
  // lastUsedAt, are left out of the text instead of being written as null.
  const QByteArray expected = R"({"v":1,"entries":[{"id":")" + e.id.toUtf8() +
                              R"(","origins":["https://example.test"],"match":"origin","username":"ann",)"
                              R"("password":"s3cret-pass","createdAt":1700000000,"updatedAt":1700000000}]})";
  EXPECT_EQ(cipher->lastPlaintext, expected);
  EXPECT_FALSE(readAll(vaultPath()).contains("s3cret-pass"));

  // A fresh store of the folder reads it back.
  VaultStore::resetForTesting();
  testsupport::waitFor(store().load());
  ASSERT_EQ(store().entries().size(), 1);
  EXPECT_EQ(store().entries().first(), e);
}

// The sealed text as this program has always written it: read, then written back unchanged.
TEST_F(VaultStoreTest, TodaysStoredTextReadsAndWritesBackByteForByte) {
  const QByteArray today = readAll(testpaths::path(TM_SOURCE_DIR "/tests/data/fill/vault-plaintext.json"));
  writeVault(today);
  auto cipher = std::make_shared<RecordingCipher>();
  store().setCipherForTesting(cipher);
  testsupport::waitFor(store().load());
  ASSERT_EQ(store().entries().size(), 2);
  const VaultEntry first = store().entries().first();
  EXPECT_EQ(first.username, QStringLiteral("ann \"a\" ü"));
  EXPECT_EQ(first.notes, QStringLiteral("line 1\nline 2"));
  // A save writes the whole list, so this one update also puts the second, untouched login through
  // reading and writing.
  testsupport::waitFor(store().update(first));
  EXPECT_EQ(cipher->lastPlaintext, today);
}

TEST_F(VaultStoreTest, ReadsOlderAndSparserTexts) {
  // A higher "v" does not stop the reading. Missing fields get their defaults, 7.9 is cut to 7,
  // and the second login has nothing but its id.
  writeVault(R"({"v":2,"entries":[{"id":"x","origins":["https://a.test"],"password":"p","updatedAt":7.9,)"
             R"("lastUsedAt":3},{"id":"y"}]})");
  testsupport::waitFor(store().load());
  ASSERT_EQ(store().entries().size(), 2);
  const VaultEntry &x = store().entries().at(0);
  EXPECT_EQ(x.match, MatchMode::etld1);
  EXPECT_EQ(x.username, QString());
  EXPECT_EQ(x.createdAt, 0);
  EXPECT_EQ(x.updatedAt, 7);
  EXPECT_EQ(x.lastUsedAt, 3);
  EXPECT_FALSE(x.notes);
  EXPECT_TRUE(store().entries().at(1).origins.isEmpty());

  VaultStore::resetForTesting();
  // A text without "entries" is an empty vault, not a malformed one.
  writeVault(R"({"v":1})");
  testsupport::waitFor(store().load());
  EXPECT_TRUE(store().entries().isEmpty());
}

TEST_F(VaultStoreTest, FailedLoadsLeaveBothFilesAlone) {
  // The damage is done to a good vault, and error is the start of the message that loading must
  // then give.
  struct Case {
    const char *name;
    std::function<void(VaultStoreTest &)> damage;
    const char *error;
  };
  const auto flipLastByte = [](VaultStoreTest &t) {
    QByteArray bytes = readAll(t.vaultPath());
    // Changing a single bit is enough, since authenticated sealing refuses altered bytes instead
    // of returning a wrong plaintext.
    bytes[bytes.size() - 1] = char(bytes.at(bytes.size() - 1) ^ 0x01);
    writeAll(t.vaultPath(), bytes);
  };
  const Case cases[] = {
      {"no key", [](VaultStoreTest &t) { QFile::remove(t.keyPath()); }, "VaultCorrupt: vault key is missing"},
      {"empty key", [](VaultStoreTest &t) { writeAll(t.keyPath(), QByteArray()); },
       "VaultCorrupt: empty vault key"},
      {"mode 7",
       [](VaultStoreTest &t) {
         // The literal is split because a, b and c are hex digits: written together, "\x07abc"
         // would be read as one escape.
         writeAll(t.keyPath(), QByteArray("\x07"
                                          "abc"));
       },
       "VaultCorrupt: unknown vault key mode 7"},
      {"flipped byte", flipLastByte, "VaultCorrupt: vault failed to decrypt ("},
      {"malformed", [](VaultStoreTest &t) { t.writeVault("{\"entries\":[{\"id\":1}]}"); },
       "VaultCorrupt: vault contents are malformed"},
      {"not json", [](VaultStoreTest &t) { t.writeVault("\xff\xfe"); },
       "VaultCorrupt: vault contents are malformed"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    // Each round starts from a newly saved vault. The store is dropped before the folder goes, so
    // the add does not work from an old key or list, and dropped again before the damage, so
    // load() has to read the damaged files.
    VaultStore::resetForTesting();
    QDir(dir + QStringLiteral("/fill")).removeRecursively();
    add(QStringLiteral("a.test"), QStringLiteral("ann"));
    VaultStore::resetForTesting();
    c.damage(*this);
    // Taken after the damage and before the load, so the comparison at the end of the round covers
    // the load and the three attempts to change the vault.
    const QByteArray key = readAll(keyPath());
    const QByteArray vault = readAll(vaultPath());
    try {
      testsupport::waitFor(store().load());
      ADD_FAILURE() << "loaded";
    } catch (const std::exception &e) {
      // Only the start is compared, as the decryption message goes on with a reason in brackets.
      EXPECT_TRUE(QString::fromUtf8(e.what()).startsWith(QString::fromUtf8(c.error))) << e.what();
    }
    EXPECT_FALSE(store().loaded());
    // Nothing writes over the damaged vault: not an add, not a delete, not a stamp.
    EXPECT_ANY_THROW(add(QStringLiteral("b.test"), QStringLiteral("bob")));
    EXPECT_ANY_THROW(testsupport::waitFor(store().remove(QStringLiteral("x"))));
    // Unlike add and remove, a stamp on a vault that cannot be loaded gives up quietly; an
    // exception here would fail the test.
    testsupport::waitFor(store().touch(QStringLiteral("x")));
    EXPECT_EQ(readAll(keyPath()), key);
    EXPECT_EQ(readAll(vaultPath()), vault);
  }
}

TEST_F(VaultStoreTest, UnknownKeyModeIsNotReadWithoutAVault) {
  // The same mode byte fails a load when a vault is there. Without a vault there is nothing to
  // open, so the key is not looked at and the store counts as loaded and empty.
  writeAll(keyPath(), QByteArray("\x07"));
  testsupport::waitFor(store().load());
  EXPECT_TRUE(store().loaded());
  EXPECT_TRUE(store().entries().isEmpty());
}

TEST_F(VaultStoreTest, OverlappingLoadsGiveOneCopy) {
  add(QStringLiteral("a.test"), QStringLiteral("ann"));
  VaultStore::resetForTesting();
  // A QCoro task starts running when it is called, so all three are under way before the first is
  // waited for. A load that added to the list instead of sharing or replacing the result would
  // leave two or three logins.
  auto first = store().load();
  auto second = store().ensureLoaded();
  auto third = store().load();
  testsupport::waitFor(std::move(first));
  testsupport::waitFor(std::move(second));
  testsupport::waitFor(std::move(third));
  EXPECT_EQ(store().entries().size(), 1);
}

TEST_F(VaultStoreTest, WritesRunInOrderOfTheirCalls) {
  const VaultEntry e = add(QStringLiteral("a.test"), QStringLiteral("ann"));
  QSignalSpy changed(&store(), &VaultStore::changed);
  // The second stamp is asked for before the first is waited for, with the clock 100 seconds
  // further on. The file must end with the later time, and two signals show that the stamps were
  // not merged into one.
  auto first = store().touch(e.id);
  Clock::instance().setNowForTesting(QDateTime::fromSecsSinceEpoch(1'700'000'100, Qt::UTC));
  auto second = store().touch(e.id);
  testsupport::waitFor(std::move(first));
  testsupport::waitFor(std::move(second));
  EXPECT_EQ(changed.count(), 2);
  VaultStore::resetForTesting();
  testsupport::waitFor(store().load());
  EXPECT_EQ(store().entries().first().lastUsedAt, 1'700'000'100);
}

TEST_F(VaultStoreTest, FailedWriteTakesItsChangeBack) {
  bool fail = true;
  // Reads the flag at each write, so the test can switch the full disk on and off between calls.
  onWrite([&](const QString &) -> std::optional<std::string> {
    if (fail)
      return std::string(std::strerror(ENOSPC));
    return std::nullopt;
  });
  // The first write of a new vault fails at its key: no key is kept that the vault was not
  // sealed with.
  try {
    add(QStringLiteral("a.test"), QStringLiteral("ann"));
    ADD_FAILURE() << "a login that is not saved must fail";
  } catch (const StoreError &e) {
    // The user's text is derived from the system's reason, here the one for ENOSPC.
    EXPECT_EQ(e.userText(), QStringLiteral("The disk is full — your change was not saved."));
  }
  EXPECT_TRUE(store().entries().isEmpty());
  EXPECT_FALSE(QFileInfo::exists(keyPath()));
  fail = false;
  const VaultEntry kept = add(QStringLiteral("a.test"), QStringLiteral("ann"));

  fail = true;
  // Watches the four failed changes that follow: a change that was taken back must not be
  // announced.
  QSignalSpy changed(&store(), &VaultStore::changed);
  EXPECT_THROW(add(QStringLiteral("b.test"), QStringLiteral("bob")), StoreError);
  EXPECT_EQ(store().entries().size(), 1);
  // Works on a copy, so the name "ann" seen afterwards comes from the store having undone its own
  // change.
  VaultEntry edited = kept;
  edited.username = QStringLiteral("changed");
  EXPECT_THROW(testsupport::waitFor(store().update(edited)), StoreError);
  EXPECT_EQ(store().entries().first().username, QStringLiteral("ann"));
  EXPECT_THROW(testsupport::waitFor(store().remove(kept.id)), StoreError);
  EXPECT_EQ(store().entries().size(), 1);
  EXPECT_THROW(testsupport::waitFor(store().touch(kept.id)), StoreError);
  EXPECT_FALSE(store().entries().first().lastUsedAt);
  EXPECT_EQ(changed.count(), 0);

  fail = false;
  // The same login that failed above. Had the failed attempt stayed in the list, this save would
  // store it twice and the reload would give three.
  add(QStringLiteral("b.test"), QStringLiteral("bob"));
  VaultStore::resetForTesting();
  testsupport::waitFor(store().load());
  EXPECT_EQ(store().entries().size(), 2) << "a retried save is stored once";
}

TEST_F(VaultStoreTest, UpdateDeleteAndStamps) {
  const VaultEntry a = add(QStringLiteral("a.test"), QStringLiteral("ann"));
  testsupport::waitFor(store().remove(a.id));
  QSignalSpy changed(&store(), &VaultStore::changed);
  // Updating a login that has been removed is not an error, but it must not bring the login back
  // or send a signal.
  testsupport::waitFor(store().update(a));
  EXPECT_EQ(changed.count(), 0);
  EXPECT_TRUE(store().entries().isEmpty());
  const QByteArray before = readAll(vaultPath());
  // Removing an unknown id still saves and signals. The list is the same, yet the bytes differ,
  // because sealing the same text twice gives different results.
  testsupport::waitFor(store().remove(QStringLiteral("unknown")));
  EXPECT_NE(readAll(vaultPath()), before) << "sealed anew";
  EXPECT_EQ(changed.count(), 1);

  VaultEntry b = add(QStringLiteral("b.test"), QStringLiteral("bob"));
  Clock::instance().setNowForTesting(QDateTime::fromSecsSinceEpoch(1'700'000'500, Qt::UTC));
  // An update cleans its input as an add does: origins are normalised, and the invisible direction
  // mark U+202E is taken out of the name.
  b.origins = {QStringLiteral("B.TEST"), QStringLiteral("c.test")};
  b.username = QStringLiteral("bo\u202Eb");
  testsupport::waitFor(store().update(b));
  const VaultEntry stored = store().entries().first();
  EXPECT_EQ(stored.origins,
            (QStringList{QStringLiteral("https://b.test"), QStringLiteral("https://c.test")}));
  EXPECT_EQ(stored.username, QStringLiteral("bob"));
  // The creation time stays while the update time follows the clock, which was moved on by 500
  // seconds.
  EXPECT_EQ(stored.createdAt, 1'700'000'000);
  EXPECT_EQ(stored.updatedAt, 1'700'000'500);
}

TEST_F(VaultStoreTest, MatchingMostRecentFirst) {
  const VaultEntry never = add(QStringLiteral("a.test"), QStringLiteral("never"));
  const VaultEntry week = add(QStringLiteral("a.test"), QStringLiteral("week"));
  const VaultEntry day = add(QStringLiteral("a.test"), QStringLiteral("day"));
  add(QStringLiteral("other.test"), QStringLiteral("other"));
  // The stamps lie seven days and one day before the logins were created. "never" must still come
  // last, so a missing stamp ranks below an old one and is not replaced by the creation time.
  Clock::instance().setNowForTesting(QDateTime::fromSecsSinceEpoch(1'700'000'000 - 7 * 86400, Qt::UTC));
  testsupport::waitFor(store().touch(week.id));
  Clock::instance().setNowForTesting(QDateTime::fromSecsSinceEpoch(1'700'000'000 - 86400, Qt::UTC));
  testsupport::waitFor(store().touch(day.id));
  // The logins were saved for a.test in the default mode, so a request from its subdomain
  // login.a.test finds them; other.test is left out.
  const auto found = store().matching(QStringLiteral("https://login.a.test"), QStringLiteral("a.test"),
                                      QStringLiteral("https://login.a.test"));
  ASSERT_EQ(found.size(), 3);
  EXPECT_EQ(found.at(0).id, day.id);
  EXPECT_EQ(found.at(1).id, week.id);
  EXPECT_EQ(found.at(2).id, never.id);
}

TEST_F(VaultStoreTest, SearchTable) {
  add(QStringLiteral("zeta.test"), QStringLiteral("Someone@example.test"));
  add(QStringLiteral("alpha.test"), QStringLiteral("ann"));
  add(QStringLiteral("Beta.test"), QStringLiteral("bob"));
  // The ftp origin is dropped, which leaves a login without a site to be found and sorted as "(no
  // site)".
  testsupport::waitFor(
      store().add(QStringList{QStringLiteral("ftp://x")}, QStringLiteral("nobody"), QStringLiteral("p")));
  const std::pair<const char *, QStringList> cases[] = {
      {"", {"(no site)", "alpha.test", "beta.test", "zeta.test"}},
      {"   ", {"(no site)", "alpha.test", "beta.test", "zeta.test"}},
      {" EXAMPLE ", {"zeta.test"}},
      {"https://b", {"beta.test"}},
      {"no site", {"(no site)"}},
      {"nothing", {}},
  };
  for (const auto &[query, sites] : cases) {
    QStringList got;
    for (const VaultEntry &e : store().search(QString::fromUtf8(query)))
      got.append(e.displaySite());
    EXPECT_EQ(got, sites) << query;
  }
}

TEST_F(VaultStoreTest, NoFolderIsMadeInARemovedIdentity) {
  add(QStringLiteral("a.test"), QStringLiteral("ann"));
  // The store still has its key and list in memory, so it could save again. It must fail instead
  // of bringing back the folder of an identity that was deleted.
  QDir(dir).removeRecursively();
  EXPECT_ANY_THROW(add(QStringLiteral("b.test"), QStringLiteral("bob")));
  EXPECT_FALSE(QFileInfo::exists(dir));
}
