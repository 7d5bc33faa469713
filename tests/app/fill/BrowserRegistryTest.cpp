/*
 * Exercises the stored list of browser grants against a real JSON file in a temporary directory.
 * Each test changes the registry through its coroutines, run to completion one at a time, and then
 * looks at the grants in memory, the bytes on disk or both. Resetting the registry between steps
 * forces the next call to read the file again, which shows what was really stored. A fault hook on
 * the JSON store counts writes and can make them fail, to show what survives a failed save.
 */
#include "fill/BrowserRegistry.h"

#include "platform/AtomicFile.h"

#include "BuildPaths.h"
#include "Waits.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

using namespace tallowmark::fill;
using tallowmark::StoredJson;
using tallowmark::StoreError;

namespace {

// Blocks until the coroutine ends and hands back its result. An exception from the task comes out
// here too, which the EXPECT_THROW checks on failed writes rely on.
template <typename T> T run(QCoro::Task<T> task) {
  return testsupport::waitFor(std::move(task));
}

// Grants made with the defaults share one extension key and one pair of identity keys. Tests on
// pairing or key changes therefore have to set a different key where grants must not match.
BrowserGrant grant(const QString &id, GrantStatus status = GrantStatus::active,
                   const QString &relay = QStringLiteral("https://relay.example"),
                   const QString &ext = QStringLiteral("ZXh0LWE")) {
  BrowserGrant g;
  g.grantId = id;
  g.label = QStringLiteral("Browser ") + id;
  g.extSignPub = ext;
  g.extEncPub = QStringLiteral("ZW5jLWE");
  g.relay = relay;
  g.createdAt = 1700000000;
  g.idSignPub = QStringLiteral("c2lnbi0x");
  g.idEncPub = QStringLiteral("ZW5jLTE");
  g.status = status;
  return g;
}

class BrowserRegistryTest : public ::testing::Test {
protected:
  // The registry outlives a single test, so it is reset before and after each one. The fill
  // directory is made here because writeFile opens the file directly, and QFile does not create
  // missing directories.
  void SetUp() override {
    ASSERT_TRUE(tmp.isValid());
    BrowserRegistry::resetForTesting();
    QDir().mkpath(tmp.path() + QStringLiteral("/fill"));
  }
  void TearDown() override {
    // The hook installed by countWrites captures this fixture, so it must be gone before the
    // fixture is destroyed.
    StoredJson::setFaultForTesting(nullptr);
    BrowserRegistry::resetForTesting();
  }

  // Looked up anew on each call, so no test keeps a reference across resetForTesting.
  BrowserRegistry &registry() { return BrowserRegistry::forDir(tmp.path()); }
  QString file() const { return tmp.path() + QStringLiteral("/fill/browsers.json"); }
  void writeFile(const QByteArray &bytes) {
    QFile f(file());
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(bytes);
  }
  QByteArray fileBytes() const { return platform::readFileBytes(file()); }
  QStringList corruptCopies() const {
    return QDir(tmp.path() + QStringLiteral("/fill"))
        .entryList({QStringLiteral("browsers.json.unreadable-*")});
  }
  // Counts the writes of the file and fails them, as a full disk does, while `failing` is set.
  void countWrites() {
    // Returning no value lets the operation go ahead, and returning a text makes it fail with that
    // text. Operations other than writes, and writes to other paths, pass uncounted.
    StoredJson::setFaultForTesting(
        [this](StoreError::Op op, const QString &path) -> std::optional<std::string> {
          if (op != StoreError::Op::write || path != file())
            return std::nullopt;
          // Counted before the failure is decided, so a failed attempt counts as a write too.
          ++writes;
          if (failing)
            return std::string(std::strerror(ENOSPC));
          return std::nullopt;
        });
  }
  // Takes the list by value so that the coroutine owns it while it is suspended. Each add is
  // awaited before the next, which keeps the grants in the order given.
  QCoro::Task<void> seed(QList<BrowserGrant> grants) {
    for (const BrowserGrant &g : grants)
      co_await registry().add(g);
  }

  QTemporaryDir tmp;
  int writes = 0;
  bool failing = false;
};

} // namespace

TEST_F(BrowserRegistryTest, ReadsTheFileAllOrNothingWithItsDefaults) {
  // Covers the lenient side of reading: a fractional time, an unknown status, two nulls and
  // several missing members still make a valid grant.
  const QByteArray good = R"({"v":1,"browsers":[{"grantId":"a","extSignPub":"k","createdAt":1700000000.75,
                               "status":"weird","lastUsedAt":null,"mismatches":null}]})";
  // One bad grant empties the whole result: in the third case the valid grant "a" is dropped along
  // with the one that lacks an id.
  struct Case {
    const char *name;
    QByteArray text;
    int grants;
    bool corrupt;
  } cases[] = {
      {"defaults", good, 1, false},
      {"no browsers member", R"({"v":1})", 0, false},
      {"a grant without grantId", R"({"browsers":[{"grantId":"a","extSignPub":"k"},{"extSignPub":"k"}]})", 0,
       true},
      {"top level is a list", R"([{"grantId":"a","extSignPub":"k"}])", 0, true},
      {"label of the wrong type", R"({"browsers":[{"grantId":"a","extSignPub":"k","label":5}]})", 0, true},
      {"mismatches not numbers", R"({"browsers":[{"grantId":"a","extSignPub":"k","mismatches":["x"]}]})", 0,
       true},
      {"not JSON", "{\"browsers\":[", 0, true},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    BrowserRegistry::resetForTesting();
    // All cases share one directory, so copies set aside by an earlier case would spoil the count
    // below.
    for (const QString &name : corruptCopies())
      QFile::remove(tmp.path() + QStringLiteral("/fill/") + name);
    writeFile(c.text);
    run(registry().load());
    ASSERT_EQ(registry().grants().size(), c.grants);
    // An unreadable file still counts as loaded, with an empty list.
    EXPECT_TRUE(registry().loaded());
    if (c.grants == 1) {
      const BrowserGrant g = registry().grants().first();
      EXPECT_EQ(g.label, QStringLiteral("Browser"));
      // A status the reader does not know becomes revoked, so such a grant is never taken for an
      // active one.
      EXPECT_EQ(g.status, GrantStatus::revoked);
      // The fraction is cut off: 1700000000.75 becomes 1700000000.
      EXPECT_EQ(g.createdAt, 1700000000);
      EXPECT_FALSE(g.lastUsedAt);
      EXPECT_TRUE(g.mismatches.isEmpty());
      EXPECT_EQ(g.browser, QString());
    }
    // The next save keeps an unreadable file aside instead of replacing it.
    run(registry().add(grant(QStringLiteral("new"))));
    const QStringList copies = corruptCopies();
    ASSERT_EQ(copies.size(), c.corrupt ? 1 : 0);
    if (c.corrupt) {
      EXPECT_EQ(platform::readFileBytes(tmp.path() + QStringLiteral("/fill/") + copies.first()), c.text);
    }
    BrowserRegistry::resetForTesting();
    run(registry().load());
    // The added grant joins those that were read: 2 after the defaults case, 1 after each
    // unreadable file.
    EXPECT_EQ(registry().grants().size(), c.grants + 1);
  }
}

TEST_F(BrowserRegistryTest, WritesTheStoredFormatByteForByte) {
  // The two grants have different extension keys and neither needs repair, so pairing the second
  // leaves the first in place. The steps below then touch label, status, mismatches and last use,
  // so that the golden file covers them all.
  BrowserGrant old = grant(QStringLiteral("g-old"));
  old.label = QStringLiteral("Old laptop");
  old.browser = QStringLiteral("Firefox");
  BrowserGrant fresh = grant(QStringLiteral("g-new"), GrantStatus::active,
                             QStringLiteral("https://relay.example/r"), QStringLiteral("ZXh0LWI"));
  fresh.label = QStringLiteral("Chrome");
  fresh.browser = QStringLiteral("Chrome 120 on Linux");
  fresh.extEncPub = QStringLiteral("ZW5jLWI");
  fresh.createdAt = 1700000100;
  run(registry().addPaired(old));
  run(registry().addPaired(fresh));
  run(registry().rename(QStringLiteral("g-new"), QStringLiteral("Work Chrome")));
  run(registry().revoke(QStringLiteral("g-old")));
  run(registry().recordMismatch(QStringLiteral("g-new"), 1700000150));
  run(registry().touch(QStringLiteral("g-new"), 1700000200));
  EXPECT_EQ(fileBytes(),
            platform::readFileBytes(testpaths::path(TM_SOURCE_DIR "/tests/data/fill/browsers-golden.json")));
  // Qt's permission flags are hexadecimal digits, not octal. The mask leaves out the separate
  // owner digit above 0x0777, and 0x0600 is read and write for the user with nothing for group or
  // others.
  EXPECT_EQ(int(QFileInfo(file()).permissions() & 0x0777), 0x0600) << "owner read and write only";
  // And reads back the same grants.
  const QList<BrowserGrant> written = registry().grants();
  BrowserRegistry::resetForTesting();
  run(registry().load());
  EXPECT_EQ(registry().grants(), written);
}

// A file as this program has always written it: read, then written back unchanged.
TEST_F(BrowserRegistryTest, TodaysFileReadsAndWritesBackByteForByte) {
  const QByteArray today =
      platform::readFileBytes(testpaths::path(TM_SOURCE_DIR "/tests/data/fill/browsers-golden.json"));
  writeFile(today);
  run(registry().load());
  ASSERT_EQ(registry().grants().size(), 2);
  // Resuming a grant that is not paused changes nothing, and still saves.
  run(registry().unsuspend(QStringLiteral("g-new")));
  EXPECT_EQ(fileBytes(), today);
}

TEST_F(BrowserRegistryTest, ThreeWrongCodesWithinTenMinutesPauseAnActiveGrant) {
  // Both grants start active with no codes. The first gets three within 200 seconds, the second
  // gets its codes too far apart.
  run(seed({grant(QStringLiteral("a")), grant(QStringLiteral("b"))}));
  const qint64 t = 1700000000;
  EXPECT_FALSE(run(registry().recordMismatch(QStringLiteral("a"), t)));
  EXPECT_FALSE(run(registry().recordMismatch(QStringLiteral("a"), t + 100)));
  // True is returned only by the call that pauses the grant. The fourth code below is still
  // recorded but returns false.
  EXPECT_TRUE(run(registry().recordMismatch(QStringLiteral("a"), t + 200)));
  EXPECT_EQ(registry().byGrantId(QStringLiteral("a"))->status, GrantStatus::suspended);
  EXPECT_FALSE(run(registry().recordMismatch(QStringLiteral("a"), t + 300))) << "no longer active";
  EXPECT_EQ(registry().byGrantId(QStringLiteral("a"))->mismatches.size(), 4);

  EXPECT_FALSE(run(registry().recordMismatch(QStringLiteral("b"), t)));
  EXPECT_FALSE(run(registry().recordMismatch(QStringLiteral("b"), t + 100)));
  EXPECT_FALSE(run(registry().recordMismatch(QStringLiteral("b"), t + 650)));
  // At t + 650 the code from t is 650 seconds old, beyond the 600 second window, and is dropped.
  // Two remain, one short of a pause.
  EXPECT_EQ(registry().byGrantId(QStringLiteral("b"))->mismatches, (QList<qint64>{t + 100, t + 650}));
  EXPECT_FALSE(run(registry().recordMismatch(QStringLiteral("b"), t + 1300)));
  // At t + 1300 even the code from t + 650 is 650 seconds old, so only the new one is left.
  EXPECT_EQ(registry().byGrantId(QStringLiteral("b"))->mismatches, QList<qint64>{t + 1300});
  EXPECT_EQ(registry().byGrantId(QStringLiteral("b"))->status, GrantStatus::active);
  EXPECT_FALSE(run(registry().recordMismatch(QStringLiteral("none"), t)));

  // Resuming clears the codes; resuming an active grant changes nothing but still saves.
  countWrites();
  run(registry().unsuspend(QStringLiteral("a")));
  EXPECT_EQ(registry().byGrantId(QStringLiteral("a"))->status, GrantStatus::active);
  EXPECT_TRUE(registry().byGrantId(QStringLiteral("a"))->mismatches.isEmpty());
  run(registry().unsuspend(QStringLiteral("b")));
  // An active grant keeps its recorded code, because only resuming a paused one clears the list.
  EXPECT_EQ(registry().byGrantId(QStringLiteral("b"))->mismatches, QList<qint64>{t + 1300});
  EXPECT_EQ(writes, 2);
  run(registry().unsuspend(QStringLiteral("none")));
  EXPECT_EQ(writes, 2) << "no grant, no write";
}

TEST_F(BrowserRegistryTest, ReconcilesGrantsWithTheIdentityKeys) {
  // Each grant takes a different path: one lacks a signing key, one is paused with a differing
  // encryption key, one is revoked with the same difference, and "same" already matches.
  BrowserGrant unkeyed = grant(QStringLiteral("unkeyed"));
  unkeyed.idSignPub.clear();
  BrowserGrant other = grant(QStringLiteral("other"), GrantStatus::suspended);
  other.idEncPub = QStringLiteral("b2xk");
  BrowserGrant revoked = grant(QStringLiteral("revoked"), GrantStatus::revoked);
  revoked.idEncPub = QStringLiteral("b2xk");
  run(seed({grant(QStringLiteral("same")), unkeyed, other, revoked}));
  countWrites();

  const QString enc = QStringLiteral("ZW5jLTE"), sign = QStringLiteral("c2lnbi0x");
  QList<BrowserGrant> repaired = run(registry().reconcileKeys(enc, sign));
  // Only the grant that has just become needsRepair is returned. The one whose missing key was
  // filled in is changed without being reported, and the revoked one is left alone despite its old
  // key.
  ASSERT_EQ(repaired.size(), 1);
  EXPECT_EQ(repaired.first().grantId, QStringLiteral("other"));
  EXPECT_EQ(repaired.first().idEncPub, QStringLiteral("b2xk")) << "its keys stay as they were";
  EXPECT_EQ(registry().byGrantId(QStringLiteral("other"))->status, GrantStatus::needsRepair);
  EXPECT_EQ(registry().byGrantId(QStringLiteral("unkeyed"))->status, GrantStatus::active);
  EXPECT_EQ(registry().byGrantId(QStringLiteral("unkeyed"))->idSignPub, sign);
  EXPECT_EQ(registry().byGrantId(QStringLiteral("revoked"))->status, GrantStatus::revoked);
  // Filling in one key and marking another grant are saved together in one write.
  EXPECT_EQ(writes, 1);

  // The other grant still holds a differing key, but it is already marked needsRepair, so a second
  // run neither reports it nor saves it again.
  EXPECT_TRUE(run(registry().reconcileKeys(enc, sign)).isEmpty());
  EXPECT_EQ(writes, 1) << "equal keys write nothing";
}

TEST_F(BrowserRegistryTest, ListsActiveRelaysAndReplacesAGrantOfTheSameId) {
  run(seed({grant(QStringLiteral("a"), GrantStatus::active, QStringLiteral("https://r1")),
            grant(QStringLiteral("b"), GrantStatus::suspended, QStringLiteral("https://r2")),
            grant(QStringLiteral("c"), GrantStatus::active, QStringLiteral("https://r3")),
            grant(QStringLiteral("d"), GrantStatus::active, QStringLiteral("https://r1"))}));
  // A relay shared by several active grants is listed once, at its first place: "a" and "d" both
  // use r1. The paused grant's r2 is left out.
  EXPECT_EQ(registry().activeRelays(),
            (QStringList{QStringLiteral("https://r1"), QStringLiteral("https://r3")}));
  EXPECT_EQ(registry().active().size(), 3);

  BrowserGrant again = grant(QStringLiteral("a"), GrantStatus::active, QStringLiteral("https://r4"));
  run(registry().add(again));
  ASSERT_EQ(registry().grants().size(), 4);
  EXPECT_EQ(registry().grants().last(), again);
  // The replacement goes to the end of the list instead of taking the old place. The order is now
  // b, c, d, a, so r3 comes first and r1 remains through "d".
  EXPECT_EQ(registry().activeRelays(),
            (QStringList{QStringLiteral("https://r3"), QStringLiteral("https://r1"),
                         QStringLiteral("https://r4")}));
}

TEST_F(BrowserRegistryTest, ChangesBeforeTheFirstLoadKeepTheStoredGrants) {
  run(seed({grant(QStringLiteral("a")), grant(QStringLiteral("b"))}));
  BrowserRegistry::resetForTesting();
  // Called on a registry that has not read its file. If the change did not load first, it would
  // save a list without "b".
  run(registry().remove(QStringLiteral("a")));
  ASSERT_EQ(registry().grants().size(), 1);
  BrowserRegistry::resetForTesting();
  run(registry().rename(QStringLiteral("b"), QStringLiteral("Renamed")));
  BrowserRegistry::resetForTesting();
  run(registry().load());
  ASSERT_EQ(registry().grants().size(), 1);
  EXPECT_EQ(registry().grants().first().label, QStringLiteral("Renamed"));
}

TEST_F(BrowserRegistryTest, TellsListenersOnlyAfterTheWriteSucceeded) {
  // Loaded before the counting starts, so the steps below begin from a registry that is ready.
  run(registry().ensureLoaded());
  countWrites();
  int told = 0;
  QByteArray seen;
  QObject::connect(&registry(), &BrowserRegistry::changed, [&] {
    ++told;
    // Reads the file inside the signal, which shows what is on disk at the moment listeners are
    // told.
    seen = fileBytes();
  });
  run(registry().add(grant(QStringLiteral("a"))));
  EXPECT_EQ(told, 1);
  EXPECT_TRUE(seen.contains("\"a\"")) << "the file held the change when listeners were told";

  failing = true;
  EXPECT_THROW(run(registry().revoke(QStringLiteral("a"))), StoreError);
  // A failed write sends no signal, although the revoked status stays in memory.
  EXPECT_EQ(told, 1);
  EXPECT_EQ(registry().byGrantId(QStringLiteral("a"))->status, GrantStatus::revoked)
      << "kept for the next write";
  failing = false;
  run(registry().rename(QStringLiteral("a"), QStringLiteral("x")));
  // The rename saves the whole list, so it also stores the revocation whose own write had failed.
  EXPECT_TRUE(fileBytes().contains("\"revoked\""));
}

TEST_F(BrowserRegistryTest, APairingReplacesOnlyTheNeedsRepairGrantsOfItsExtension) {
  const QString ext = QStringLiteral("ZXh0LWE");
  // Three grants share the extension key but differ in status, and the fourth needs repair under
  // another key. Only "old" meets both conditions for being replaced.
  run(seed({grant(QStringLiteral("old"), GrantStatus::needsRepair, QStringLiteral("https://r"), ext),
            grant(QStringLiteral("paused"), GrantStatus::suspended, QStringLiteral("https://r"), ext),
            grant(QStringLiteral("gone"), GrantStatus::revoked, QStringLiteral("https://r"), ext),
            grant(QStringLiteral("elsewhere"), GrantStatus::needsRepair, QStringLiteral("https://r"),
                  QStringLiteral("b3RoZXI"))}));
  EXPECT_EQ(registry().needingRepairFor(ext).size(), 1);
  countWrites();

  failing = true;
  EXPECT_THROW(run(registry().addPaired(
                   grant(QStringLiteral("new"), GrantStatus::active, QStringLiteral("https://r"), ext))),
               StoreError);
  // Unlike revoke, which keeps its change in memory after a failed write, a failed pairing is
  // taken back: "new" is absent and "old" is still there.
  EXPECT_EQ(registry().grants().size(), 4) << "a pairing that was not stored changes nothing";
  EXPECT_TRUE(registry().byGrantId(QStringLiteral("old")));
  failing = false;
  // The failed write is still pending after the list was put back, so flush has something to
  // store.
  EXPECT_TRUE(registry().flush());
  EXPECT_FALSE(fileBytes().contains("\"new\"")) << "the retried write is of the list without the pairing";
  EXPECT_TRUE(fileBytes().contains("\"old\""));

  run(registry().addPaired(
      grant(QStringLiteral("new"), GrantStatus::active, QStringLiteral("https://r"), ext)));
  // The failed attempt, the flush and the successful pairing make three. Removing "old" and adding
  // "new" share the last write.
  EXPECT_EQ(writes, 3);
  QStringList ids;
  for (const BrowserGrant &g : registry().grants())
    ids << g.grantId;
  EXPECT_EQ(ids, (QStringList{QStringLiteral("paused"), QStringLiteral("gone"), QStringLiteral("elsewhere"),
                              QStringLiteral("new")}));
}

TEST(BrowserGrantTest, CopyWithKeepsWhatIsLeftOut) {
  BrowserGrant g = grant(QStringLiteral("a"));
  // A member that is not set in Changes means "leave as it is". The second copy is made from the
  // first, so the last use of 5 must survive a change that only names the label.
  BrowserGrant::Changes touched;
  touched.lastUsedAt = 5;
  const BrowserGrant used = g.copyWith(touched);
  EXPECT_EQ(used.lastUsedAt, 5);
  BrowserGrant::Changes relabel;
  relabel.label = QStringLiteral("x");
  const BrowserGrant renamed = used.copyWith(relabel);
  EXPECT_EQ(renamed.lastUsedAt, 5);
  EXPECT_EQ(renamed.label, QStringLiteral("x"));
  EXPECT_EQ(renamed.grantId, g.grantId);
  EXPECT_EQ(renamed.status, g.status);
}
