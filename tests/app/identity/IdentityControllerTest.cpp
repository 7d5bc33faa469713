// Identities, their file, the older layout, the instance lock across processes, and a writer
// process killed while it rotates keys and rewrites "identities.json".
#include "identity/IdentityController.h"
#include "base/store/StoredJson.h"
#include "identity/TmServerClient.h"
#include "platform/Preferences.h"

#include "FakeCore.h"
#include "Waits.h"
#include "ambrel/bindings/CoreLib.h"
#include "ambrel/keys/KeyVault.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QSet>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include "BuildPaths.h"
#include "FileTestSupport.h"
#include <cerrno>
#include <cstring>
#include <sys/stat.h>

using namespace tallowmark;

namespace {

using testsupport::modeOf;
using testsupport::readAll;
using testsupport::writeAll;

// Both ids are lower-case version 4 ones (the third group opens with 4), the form the controller
// accepts, so stored lists naming them are read rather than skipped.
const char *const kId1 = "0f8fad5b-d9cb-469f-a165-70867728950e";
const char *const kId2 = "7c9e6679-7425-40de-944b-e07fc1f90ae7";

// The controller is one object for the whole process, so each test gets a clean one that works in
// a temporary folder of its own. Tests run the controller's tasks to their end and then compare
// two things: what it holds in memory and the exact bytes of "identities.json". Resetting and
// loading again stands for a restart of the program.
class IdentityControllerTest : public ::testing::Test {
protected:
  // The spy comes last, so its count starts with the test's own first call and leaves out anything
  // the reset or the change of folder may emit.
  void SetUp() override {
    ASSERT_TRUE(tmp.isValid());
    base = tmp.path();
    ids().resetForTesting();
    ids().setAppDataDirForTesting(base);
    spy = std::make_unique<QSignalSpy>(&ids(), &IdentityController::changed);
  }
  // The fault hook goes first: a test may have given it a lambda that refers to the test's local
  // variables, and those are gone by now.
  void TearDown() override {
    StoredJson::setFaultForTesting(nullptr);
    ids().resetForTesting();
    ids().setAppDataDirForTesting({});
  }
  static IdentityController &ids() { return IdentityController::instance(); }
  // The first argument empty means the list lies directly in base. The second is false, so the
  // instance lock is not asked for and a test can load the same folder repeatedly.
  void load() { testsupport::waitFor(ids().load(std::nullopt, false)); }
  IdentityRecord add(const QString &nickname, bool activate = true,
                     const QString &purpose = QStringLiteral("personal")) {
    return testsupport::waitFor(ids().addIdentity(nickname, purpose, activate, QString()));
  }
  // Raw bytes rather than parsed JSON, so a comparison also notices a changed key order, spacing
  // or escaping.
  QByteArray listText() const { return readAll(base + "/identities.json"); }
  // Keeps the order of the list, so comparing the result checks positions as well as names.
  QStringList nicknames() const {
    QStringList out;
    for (const IdentityRecord &r : ids().identities())
      out << r.nickname;
    return out;
  }
  // Writes just the two fields a test cares about; a record this short still reads as a whole one.
  // Nothing is escaped here, so the arguments must not contain quotes or backslashes.
  static QByteArray recordJson(const char *id, const char *nickname) {
    return QByteArray("{\"id\":\"") + id + "\",\"nickname\":\"" + nickname + "\"}";
  }

  QTemporaryDir tmp;
  QString base;
  std::unique_ptr<QSignalSpy> spy;
};

} // namespace

TEST_F(IdentityControllerTest, FreshDirectoryGetsAnEmptyList) {
  // Asked before the load on purpose: without a list there is no active identity, and the answer
  // must be empty rather than a guessed path.
  EXPECT_EQ(ids().activeDir(), std::nullopt);
  load();
  // The first load creates the file, so a list with no identities is on disk before anything is
  // added.
  EXPECT_EQ(listText(), R"({"activeId":null,"identities":[]})");
  EXPECT_TRUE(ids().loaded());
  EXPECT_EQ(ids().identitiesDir(), base + "/identities");
  // No active identity: no folder is named (nothing would create it).
  EXPECT_EQ(ids().activeDir(), std::nullopt);
  EXPECT_EQ(spy->count(), 1);
}

TEST_F(IdentityControllerTest, AddSwitchRenameRemove) {
  load();
  const IdentityRecord alice = add("Alice");
  EXPECT_TRUE(IdentityController::isValidId(alice.id));
  EXPECT_TRUE(
      QRegularExpression(R"(^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z$)").match(alice.createdAt).hasMatch())
      << alice.createdAt.toStdString();
  EXPECT_EQ(ids().activeId(), alice.id);
  EXPECT_EQ(ids().activeDir(), base + "/identities/" + alice.id);
  EXPECT_TRUE(QFileInfo(ids().dirForId(alice.id)).isDir());
  // Only the owner may enter the folder, because the identity's key files lie in it.
  EXPECT_EQ(modeOf(ids().dirForId(alice.id)), 0700u);
  // The full text pins the key order and shows that unset fields are written as empty strings, not
  // left out. The id and the time differ on each run, so they are taken from the returned record.
  EXPECT_EQ(listText(), QByteArray("{\"activeId\":\"") + alice.id.toUtf8() + "\",\"identities\":[{\"id\":\"" +
                            alice.id.toUtf8() +
                            "\",\"nickname\":\"Alice\",\"vlad\":\"\",\"vladHex\":\"\",\"peerId\":"
                            "\"\",\"createdAt\":\"" +
                            alice.createdAt.toUtf8() + "\",\"bootstrap\":\"\",\"purpose\":\"personal\"}]}");

  const IdentityRecord bob = add("Bob", false, "rp:shop");
  EXPECT_EQ(ids().activeId(), alice.id) << "not activated while another is active";
  const IdentityRecord carol = add("Carol", true);
  EXPECT_EQ(ids().activeId(), carol.id);
  // Bob is found by his purpose although Carol is active: the search goes through the list and
  // does not depend on the active identity.
  EXPECT_EQ(ids().firstWithPurpose("rp:shop")->id, bob.id);
  EXPECT_EQ(ids().firstWithPurpose("rp:none"), std::nullopt);

  testsupport::waitFor(ids().setActive(bob.id));
  EXPECT_EQ(ids().active()->nickname, "Bob");
  // Text and signal count are noted before four calls that change nothing: one activates the
  // identity already active, three name an id that is well formed but not listed. The good form
  // matters, as it makes the lookup fail and not the check of the id.
  const QByteArray before = listText();
  const int notified = spy->count();
  testsupport::waitFor(ids().setActive(bob.id));
  testsupport::waitFor(ids().setActive("0f8fad5b-d9cb-469f-a165-000000000000"));
  testsupport::waitFor(ids().updateIdentity("0f8fad5b-d9cb-469f-a165-000000000000",
                                            IdentityChanges{.nickname = QString("x")}));
  testsupport::waitFor(ids().remove("0f8fad5b-d9cb-469f-a165-000000000000"));
  EXPECT_EQ(spy->count(), notified) << "no-op changes neither save nor notify";
  EXPECT_EQ(listText(), before);

  // Only the fields set in the changes are applied. The purpose is left unset here and must still
  // be "rp:shop" afterwards.
  testsupport::waitFor(ids().updateIdentity(
      bob.id, IdentityChanges{.nickname = QString("Robert"), .vladHex = QString("ab01")}));
  EXPECT_EQ(ids().byId(bob.id)->nickname, "Robert");
  EXPECT_EQ(ids().byId(bob.id)->vladHex, "ab01");
  EXPECT_EQ(ids().byId(bob.id)->purpose, "rp:shop");
  EXPECT_TRUE(listText().contains("\"nickname\":\"Robert\""));

  // Removing the active one of three makes the first remaining active.
  writeAll(ids().dirForId(bob.id) + "/keys/primary.mk.wrapped", "x");
  // The key file written above makes the folder non-empty, so the removal has to delete it with
  // its contents. Bob was active and stood between the others; Alice, first of the remaining two,
  // takes over.
  testsupport::waitFor(ids().remove(bob.id));
  EXPECT_FALSE(QFileInfo::exists(ids().dirForId(bob.id)));
  EXPECT_EQ(nicknames(), (QStringList{"Alice", "Carol"}));
  EXPECT_EQ(ids().activeId(), alice.id);
  // Removing Alice hands the active place to Carol, and removing Carol leaves none. The file then
  // equals the one a fresh directory gets.
  testsupport::waitFor(ids().remove(alice.id));
  testsupport::waitFor(ids().remove(carol.id));
  EXPECT_EQ(ids().activeId(), std::nullopt);
  EXPECT_EQ(listText(), R"({"activeId":null,"identities":[]})");

  // With none active, an identity added without activation still becomes active.
  const IdentityRecord dave = add("Dave", false);
  EXPECT_EQ(ids().activeId(), dave.id);
}

TEST_F(IdentityControllerTest, AFailedSaveIsToldAndItsChangeWrittenAtTheNextOne) {
  load();
  const IdentityRecord alice = add("Alice");
  const QByteArray before = listText();
  // The hook below refers to this flag, so clearing it later lets writes through again without
  // installing another hook.
  bool full = true;
  // A returned text makes the operation fail with that text; an empty result lets it go on. Only
  // writes fail here, with the system's own wording for a full disk.
  StoredJson::setFaultForTesting([&](StoreError::Op op, const QString &) -> std::optional<std::string> {
    if (op == StoreError::Op::write && full)
      return std::string(std::strerror(ENOSPC));
    return std::nullopt;
  });
  try {
    testsupport::waitFor(ids().updateIdentity(alice.id, IdentityChanges{.nickname = QString("Ann")}));
    ADD_FAILURE() << "a change that is not saved must fail";
  } catch (const StoreError &e) {
    EXPECT_EQ(e.userText(), "The disk is full — your change was not saved.");
  }
  EXPECT_EQ(listText(), before);
  EXPECT_EQ(ids().byId(alice.id)->nickname, "Ann") << "the change stays in memory";
  // A new identity whose listing was not saved is not listed at all.
  const IdentityRecord prepared = testsupport::waitFor(ids().prepareIdentity("Bob", "personal"));
  // Unlike the rename above, a failed addition is taken back in memory too: Bob is not listed and
  // Alice stays active.
  EXPECT_THROW(testsupport::waitFor(ids().addPrepared(prepared)), StoreError);
  EXPECT_FALSE(ids().byId(prepared.id));
  EXPECT_EQ(ids().activeId(), alice.id);

  full = false;
  // Saving Carol writes the whole list from memory, and the earlier rename goes to disk with it.
  // The reset then drops the memory, so "Ann" can only come from the file, and Bob's absence shows
  // he was not written either.
  add("Carol", false);
  ids().resetForTesting();
  load();
  EXPECT_EQ(nicknames(), (QStringList{"Ann", "Carol"}));
}

TEST_F(IdentityControllerTest, ReloadReadsTheSameListWithoutWriting) {
  load();
  add("Alice");
  add("Bob", false);
  // Bob is added without activation, so the first record, Alice, is the one that must be active
  // again after the reload.
  const QList<IdentityRecord> records = ids().identities();
  const QByteArray text = listText();
  ids().resetForTesting();
  load();
  EXPECT_EQ(ids().identities(), records);
  EXPECT_EQ(ids().activeId(), records[0].id);
  EXPECT_EQ(listText(), text);
}

// A list written by this program reads and writes back byte for byte: texts with escapes and
// characters beyond ASCII, a record with every optional field empty.
TEST_F(IdentityControllerTest, StoredListWritesBackUnchanged) {
  const QByteArray bytes = readAll(testpaths::path(TM_TEST_DATA "/identity/identities.json"));
  // Stops the test when the sample could not be read; otherwise the marker text itself would be
  // stored as a list.
  ASSERT_NE(bytes, "<missing>");
  writeAll(base + "/identities.json", bytes);
  load();
  ASSERT_EQ(ids().identities().size(), 2);
  EXPECT_EQ(ids().identities()[0].purpose, "work");
  // Switching away and back writes the list twice with the same content.
  testsupport::waitFor(ids().setActive(QString::fromLatin1(kId1)));
  // The sample has this id active, so both switches are real changes and the second brings back
  // the stored state. Equal bytes then mean that the writer, not just an untouched file,
  // reproduces the text.
  testsupport::waitFor(ids().setActive(QString::fromLatin1(kId2)));
  EXPECT_EQ(listText(), bytes);
}

TEST_F(IdentityControllerTest, ReadingStoredLists) {
  struct Case {
    const char *what;
    QByteArray text;
    QStringList nicknames;
    std::optional<QString> active;
    // True when the text could not be taken in full, so the first save must leave a copy of it
    // beside the new list.
    bool keptAside;
  };
  const QByteArray r1 = recordJson(kId1, "One");
  const QByteArray r2 = recordJson(kId2, "Two");
  // Three outcomes are told apart. A missing or null "identities" is a readable empty list. Broken
  // JSON or a field of the wrong type gives up the whole list, even a good record in it. An unsafe
  // or repeated id drops only its own record: of the six in the last case just "Two" stays, and
  // the later record with the same id loses to it. An active id that names no record falls back to
  // the first one.
  const Case cases[] = {
      {"active named",
       "{\"activeId\":\"" + QByteArray(kId2) + "\",\"identities\":[" + r1 + "," + r2 + "]}",
       {"One", "Two"},
       QString(kId2),
       false},
      {"active names no record",
       "{\"activeId\":\"nope\",\"identities\":[" + r1 + "," + r2 + "]}",
       {"One", "Two"},
       QString(kId1),
       false},
      {"no identities key", R"({"activeId":null})", {}, std::nullopt, false},
      {"identities null", R"({"activeId":null,"identities":null})", {}, std::nullopt, false},
      {"nickname is a number",
       "{\"identities\":[{\"id\":\"" + QByteArray(kId1) + "\",\"nickname\":5}]}",
       {},
       std::nullopt,
       true},
      {"record without id", R"({"identities":[{"nickname":"x"}]})", {}, std::nullopt, true},
      {"not json", "{\"identities\":[", {}, std::nullopt, true},
      {"not an object", "[1,2]", {}, std::nullopt, true},
      {"activeId a number", "{\"activeId\":3,\"identities\":[" + r1 + "]}", {}, std::nullopt, true},
      // Ids name folders that remove() deletes: only the form this program makes is taken.
      {"unsafe ids skipped",
       "{\"activeId\":\"\",\"identities\":[" + recordJson("", "Empty") + "," +
           recordJson("../victim", "Escape") + "," +
           recordJson("0F8FAD5B-D9CB-469F-A165-70867728950E", "Upper") + "," +
           recordJson("6ba7b810-9dad-11d1-80b4-00c04fd430c8", "Version1") + "," + r2 + "," +
           recordJson(kId2, "Duplicate") + "]}",
       {"Two"},
       QString(kId2),
       true},
  };
  for (const Case &c : cases) {
    ids().resetForTesting();
    // The pattern also matches the copies set aside by the case before, so the count further down
    // belongs to this case alone.
    for (const QString &f : QDir(base).entryList({"identities.json*"}, QDir::Files))
      QFile::remove(base + "/" + f);
    writeAll(base + "/identities.json", c.text);
    load();
    EXPECT_EQ(nicknames(), c.nicknames) << c.what;
    EXPECT_EQ(ids().activeId(), c.active) << c.what;
    EXPECT_EQ(listText(), c.text) << c.what << ": load never writes an existing list";

    // An unreadable (or partly read) text is kept aside, not lost to the next save.
    add("New", false);
    // Looked for after a save, since that is what would overwrite the old text. The copy must hold
    // exactly the bytes that were stored.
    const QStringList aside = QDir(base).entryList({"identities.json.unreadable-*"}, QDir::Files);
    EXPECT_EQ(aside.size(), c.keptAside ? 1 : 0) << c.what;
    if (!aside.isEmpty()) {
      EXPECT_EQ(readAll(base + "/" + aside[0]), c.text) << c.what;
    }
    // The first save left a readable list, so a second one has nothing to set aside and the count
    // must not grow.
    add("Newer", false);
    EXPECT_EQ(QDir(base).entryList({"identities.json.unreadable-*"}, QDir::Files).size(), c.keptAside ? 1 : 0)
        << c.what;
  }
}

TEST_F(IdentityControllerTest, DamagedListsNeverFailTheLoad) {
  load();
  add("Alice");
  add("Bob", false, "rp:shop");
  const QByteArray good = listText();
  // The fixed seed yields the same random choices on each run.
  QRandomGenerator random(5);
  for (int i = 0; i < 300; ++i) {
    QByteArray text = good;
    // The upper bound is excluded, so each text gets one to three damages.
    for (int k = random.bounded(1, 4); k > 0; --k) {
      const int at = random.bounded(int(text.size()));
      // One damage in three cuts the text off; the others overwrite one byte. The index runs over
      // 14 values for 13 written characters, so the string's closing zero byte is among the
      // replacements, next to a byte that is not valid UTF-8 by itself.
      if (random.bounded(3) == 0)
        text.truncate(at);
      else if (!text.isEmpty())
        text[at] = "{}[]\",:0-/x \x80"[random.bounded(14)];
    }
    writeAll(base + "/identities.json", text);
    ids().resetForTesting();
    ASSERT_NO_THROW(load()) << text.toStdString();
    for (const IdentityRecord &r : ids().identities())
      EXPECT_TRUE(IdentityController::isValidId(r.id)) << r.id.toStdString();
    // Either both are present or neither: whatever the damage, an active id must name a listed
    // record.
    EXPECT_EQ(ids().activeId().has_value(), ids().byId(ids().activeId()).has_value());
  }
}

TEST_F(IdentityControllerTest, UnsafeIdsCannotReachOtherFolders) {
  writeAll(base + "/victim/precious", "data");
  writeAll(base + "/identities.json",
           "{\"activeId\":\"../victim\",\"identities\":[" + recordJson("../../victim", "x") + "]}");
  load();
  EXPECT_TRUE(ids().identities().isEmpty());
  // Removing an unsafe id ends quietly, like removing an unknown one. An empty id matters as well:
  // joined to the path, it would name the folder that holds all identities.
  testsupport::waitFor(ids().remove("../../victim"));
  testsupport::waitFor(ids().remove(""));
  EXPECT_TRUE(QFileInfo::exists(base + "/victim/precious"));

  IdentityRecord restored;
  restored.id = "../../victim";
  // Here the caller hands in a whole record, so a bad id is an error and not a no-op; nothing may
  // be listed afterwards.
  EXPECT_THROW(testsupport::waitFor(ids().upsertRecord(restored)), std::invalid_argument);
  EXPECT_TRUE(ids().identities().isEmpty());
}

TEST_F(IdentityControllerTest, UpsertReplacesOrAppendsAndActivates) {
  load();
  const IdentityRecord alice = add("Alice");
  IdentityRecord restored;
  restored.id = kId1;
  restored.nickname = "Restored";
  restored.vlad = "vlad";
  // The id is not listed yet, so the record goes to the end of the list, and it becomes active
  // although Alice was.
  testsupport::waitFor(ids().upsertRecord(restored));
  EXPECT_EQ(nicknames(), (QStringList{"Alice", "Restored"}));
  EXPECT_EQ(ids().activeId(), QString(kId1));
  IdentityRecord again = *ids().byId(alice.id);
  again.nickname = "Alice 2";
  // The id is listed, so the record is replaced where it stands and the order stays. The replaced
  // one becomes active again.
  testsupport::waitFor(ids().upsertRecord(again));
  EXPECT_EQ(nicknames(), (QStringList{"Alice 2", "Restored"}));
  EXPECT_EQ(ids().activeId(), alice.id);
}

TEST_F(IdentityControllerTest, MigratesTheOlderSingleIdentityLayout) {
  writeAll(base + "/log/vlad.txt", "  vlad-text-form \n");
  // The length is given because the data holds a zero byte, at which a plain literal would end.
  // The four bytes must come back as "01ab00ff".
  writeAll(base + "/log/vlad.bin", QByteArray("\x01\xab\x00\xff", 4));
  writeAll(base + "/keys/primary.mk", "legacy");
  writeAll(base + "/resolved/peer", "r");
  load();
  ASSERT_EQ(ids().identities().size(), 1);
  const IdentityRecord r = ids().identities()[0];
  EXPECT_TRUE(IdentityController::isValidId(r.id));
  EXPECT_EQ(r.nickname, "Primary identity");
  EXPECT_EQ(r.purpose, "personal");
  // The blanks and the line end around the stored text are trimmed.
  EXPECT_EQ(r.vlad, "vlad-text-form");
  EXPECT_EQ(r.vladHex, "01ab00ff");
  EXPECT_EQ(r.peerId, "");
  EXPECT_EQ(r.bootstrap, "");
  EXPECT_EQ(ids().activeId(), r.id);
  const QString folder = ids().dirForId(r.id);
  EXPECT_EQ(readAll(folder + "/keys/primary.mk"), "legacy");
  EXPECT_EQ(readAll(folder + "/resolved/peer"), "r");
  EXPECT_TRUE(QFileInfo(folder + "/log").isDir());
  // The older layout had no "net" folder here, and the move must not invent one.
  EXPECT_FALSE(QFileInfo::exists(folder + "/net"));
  for (const char *moved : {"keys", "log", "resolved"})
    EXPECT_FALSE(QFileInfo::exists(base + "/" + moved)) << moved;
  EXPECT_TRUE(listText().contains("\"nickname\":\"Primary identity\""));
}

TEST_F(IdentityControllerTest, AMoveFromTheOlderLayoutKilledAtAnyStepLosesNothing) {
  // The process ends itself right after each step in turn; the next start finishes the move.
  for (const char *step : {"listed", "keys", "log", "net"}) {
    SCOPED_TRACE(step);
    // Drops the result of the previous step, so each one starts from the older layout alone.
    QDir(base).removeRecursively();
    writeAll(base + "/log/vlad.txt", "vlad-text\n");
    writeAll(base + "/log/vlad.bin", QByteArray("\x0a\x0b", 2));
    writeAll(base + "/keys/primary.mk.wrapped", "key");
    writeAll(base + "/net/seen", "seen");
    writeAll(base + "/resolved/peer", "r");
    QProcess migrator;
    migrator.start(testpaths::path(TM_CRASHWRITER), {"migrate", base, step});
    ASSERT_TRUE(migrator.waitForFinished(20000));
    // A crash exit proves that the helper reached the named step and ended itself there. A normal
    // exit would mean the kill never happened and the rest tested nothing.
    ASSERT_EQ(migrator.exitStatus(), QProcess::CrashExit) << migrator.readAll().toStdString();

    ids().resetForTesting();
    load();
    ASSERT_EQ(ids().identities().size(), 1);
    const IdentityRecord r = ids().identities()[0];
    EXPECT_EQ(r.nickname, "Primary identity");
    EXPECT_EQ(r.vladHex, "0a0b");
    EXPECT_EQ(ids().activeId(), r.id);
    const QString folder = ids().dirForId(r.id);
    EXPECT_EQ(readAll(folder + "/keys/primary.mk.wrapped"), "key");
    EXPECT_EQ(readAll(folder + "/log/vlad.txt"), "vlad-text\n");
    EXPECT_EQ(readAll(folder + "/net/seen"), "seen");
    EXPECT_EQ(readAll(folder + "/resolved/peer"), "r");
    for (const char *older : {"keys", "log", "net", "resolved"})
      EXPECT_FALSE(QFileInfo::exists(base + "/" + older)) << older;
    // Exactly one folder: the second start must go on with the id chosen before the kill, since a
    // fresh id would leave a half-filled folder behind.
    EXPECT_EQ(QDir(ids().identitiesDir()).entryList(QDir::Dirs | QDir::NoDotAndDotDot), QStringList{r.id});
    EXPECT_FALSE(QFileInfo::exists(base + "/identities.migrating"));
  }
}

TEST_F(IdentityControllerTest, APreparedIdentityIsListedAndAnnouncedOnlyWhenAdded) {
  load();
  const IdentityRecord alice = add("Alice");
  // A second spy, made after Alice was added, so that the counts below start at zero.
  QSignalSpy changed(&ids(), &IdentityController::changed);
  const QByteArray before = listText();
  const IdentityRecord bob = testsupport::waitFor(ids().prepareIdentity("Bob", "personal", "/ip4/1.2.3.4"));
  EXPECT_TRUE(IdentityController::isValidId(bob.id));
  EXPECT_TRUE(QFileInfo(ids().dirForId(bob.id)).isDir());
  EXPECT_EQ(bob.bootstrap, "/ip4/1.2.3.4");
  // Preparing makes the folder but leaves list, memory and listeners alone, so keys can be put
  // into the folder before anyone sees the identity.
  EXPECT_EQ(listText(), before);
  EXPECT_EQ(changed.count(), 0);
  EXPECT_EQ(ids().identities().size(), 1);

  // Discarding drops the folder; a listed identity's folder is never touched by it.
  testsupport::waitFor(ids().discardPrepared(bob.id));
  EXPECT_FALSE(QFileInfo::exists(ids().dirForId(bob.id)));
  testsupport::waitFor(ids().discardPrepared(alice.id));
  EXPECT_TRUE(QFileInfo(ids().dirForId(alice.id)).isDir());

  const IdentityRecord carol = testsupport::waitFor(ids().prepareIdentity("Carol", "personal"));
  testsupport::waitFor(ids().addPrepared(carol));
  EXPECT_EQ(changed.count(), 1);
  EXPECT_EQ(nicknames(), (QStringList{"Alice", "Carol"}));
  EXPECT_EQ(ids().activeId(), carol.id);
  EXPECT_TRUE(listText().contains("\"activeId\":\"" + carol.id.toUtf8() + "\""));
  // The id is listed by now, and adding it twice is refused instead of making a duplicate.
  EXPECT_THROW(testsupport::waitFor(ids().addPrepared(carol)), std::invalid_argument);
}

TEST_F(IdentityControllerTest, VladHexIsTheLowerCaseHexOfTheFoldersVladFile) {
  const QString dir = tmp.filePath("one");
  // The folder does not exist yet, so there is no file to read. The try block is used because both
  // texts of the exception are checked.
  try {
    TmServerClient::vladHex(dir);
    ADD_FAILURE() << "no vlad.bin, no answer";
  } catch (const TmServerException &e) {
    EXPECT_EQ(e.message(), "no identity (vlad.bin)");
    EXPECT_STREQ(e.what(), "TmServerException: no identity (vlad.bin)");
  }
  // Small bytes must keep their leading zero: 00 and 0f give "000f", not "0f" or "f".
  writeAll(dir + "/log/vlad.bin", QByteArray("\x00\x0f\xAB\xff", 4));
  EXPECT_EQ(TmServerClient::vladHex(dir), "000fabff");
}

TEST_F(IdentityControllerTest, NewIdsAreLowerCaseVersion4) {
  QSet<QString> seen;
  for (int i = 0; i < 200; ++i) {
    const QString id = IdentityController::newId();
    ASSERT_TRUE(IdentityController::isValidId(id)) << id.toStdString();
    seen.insert(id);
  }
  // A set drops repeats, so 200 entries mean that no id came up twice.
  EXPECT_EQ(seen.size(), 200);
}

namespace {

// A helper process that holds the instance lock until it is killed.
class LockHolder {
public:
  // Returns only once the helper has answered or the wait ran out, so a test can rely on the lock
  // being held as soon as line() says "locked".
  LockHolder(const QString &appData, const std::optional<QString> &instance = std::nullopt) {
    QStringList args{"hold", appData};
    if (instance)
      args << *instance;
    m_process.start(testpaths::path(TM_CRASHWRITER), args);
    m_process.waitForReadyRead(10000);
    m_line = QString::fromUtf8(m_process.readLine()).trimmed();
    if (m_line != QLatin1String("locked")) { // a refusal: the whole message, then the exit
      m_process.waitForFinished(10000);
      m_line += QLatin1Char('\n') + QString::fromUtf8(m_process.readAll()).trimmed();
    }
  }
  ~LockHolder() { kill(); }
  QString line() const { return m_line; }
  // Waits for the process to be gone, because the lock is free only then. A helper that has ended
  // is left alone, so a test may call this before the destructor does.
  void kill() {
    if (m_process.state() == QProcess::NotRunning)
      return;
    m_process.kill();
    m_process.waitForFinished(10000);
  }

private:
  QProcess m_process;
  QString m_line;
};

} // namespace

TEST_F(IdentityControllerTest, SecondProcessIsRefusedUntilTheHolderDies) {
  LockHolder holder(base);
  ASSERT_EQ(holder.line(), "locked");
  try {
    testsupport::waitFor(ids().load(std::nullopt, true));
    ADD_FAILURE() << "the lock was taken twice";
  } catch (const InstanceLockException &e) {
    EXPECT_EQ(e.message(), "Another Tallowmark instance is already using this data directory:\n" + base +
                               "\n\nLaunch additional instances with a distinct --instance=<name>.");
    EXPECT_EQ(std::string(e.what()), "InstanceLockException: " + e.message().toStdString());
  }
  // A refused load still knows its directory, which the message needs, but has read no list.
  EXPECT_EQ(ids().baseDir(), base);
  EXPECT_FALSE(ids().loaded());
  EXPECT_TRUE(ids().identities().isEmpty());

  // Another instance name has a directory and a lock of its own.
  LockHolder work(base, QStringLiteral("work"));
  EXPECT_EQ(work.line(), "locked");
  LockHolder secondWork(base, QStringLiteral("work"));
  // The refusal spans several lines and the path stands in a later one, hence a search in the text
  // and not an exact match.
  EXPECT_TRUE(secondWork.line().startsWith("InstanceLockException: Another Tallowmark instance"));
  EXPECT_TRUE(secondWork.line().contains(base + "/instances/work"));

  // The kernel releases the lock of a killed holder.
  holder.kill();
  testsupport::waitFor(ids().load(std::nullopt, true));
  EXPECT_TRUE(ids().loaded());
}

TEST_F(IdentityControllerTest, KilledWriterLeavesEveryFileOldOrNew) {
  // The vault calls below go to this test core, whose log tells which rotation was committed.
  ambrel::CoreLib::instance().installApiForTesting(std::make_shared<testsupport::FakeCore>());
  const QRegularExpression secretForm(R"(^(primary|encrypt)-\d+$)");
  // The seed fixes the delays, 5 to 119 ms, but where in its work the writer is hit still depends
  // on the machine.
  QRandomGenerator random(20261216);
  int rounds = 0;
  // Below any rotation number, so the first round passes even when nothing was rotated.
  qint64 lastNumber = -1;
  // The directory is not cleared between rounds: each writer carries on from what the killed one
  // left, and there must still be just one identity.
  for (; rounds < 20; ++rounds) {
    QProcess writer;
    writer.start(testpaths::path(TM_CRASHWRITER), {"write", base});
    ASSERT_TRUE(writer.waitForReadyRead(10000));
    ASSERT_EQ(writer.readLine().trimmed(), "ready") << writer.readAllStandardError().toStdString();
    QThread::msleep(random.bounded(5, 120));
    writer.kill();
    writer.waitForFinished(10000);

    // Every key file holds a whole secret, "identities.json" a whole list.
    ids().resetForTesting();
    testsupport::waitFor(ids().load(std::nullopt, false));
    ASSERT_EQ(ids().identities().size(), 1) << "round " << rounds;
    ASSERT_TRUE(QDir(base).entryList({"identities.json.unreadable-*"}, QDir::Files).isEmpty());
    const IdentityRecord r = ids().identities()[0];
    const QString dir = ids().dirForId(r.id);
    for (const QString &f : QDir(dir + "/keys").entryList(QDir::Files)) {
      if (f.endsWith(".tmp"))
        continue; // a write that never reached its rename
      QByteArray bytes = readAll(dir + "/keys/" + f);
      if (f.startsWith("encrypt.retired.")) {
        // A retired key: its expiry's line, then its blob.
        const qsizetype end = bytes.indexOf('\n');
        EXPECT_TRUE(QRegularExpression(R"(^\d+$)").match(QString::fromLatin1(bytes.left(end))).hasMatch())
            << f.toStdString() << ": " << bytes.toStdString();
        bytes = bytes.mid(end + 1);
      }
      // This file holds only the digits of a time and no key, so the checks for a blob do not
      // apply.
      if (f == "encrypt.prev.expires") {
        EXPECT_TRUE(QRegularExpression(R"(^\d+$)").match(QString::fromLatin1(bytes)).hasMatch())
            << bytes.toStdString();
        continue;
      }
      ASSERT_FALSE(bytes.isEmpty()) << f.toStdString();
      // In this test a blob is one zero byte followed by the secret in the clear, for example
      // "encrypt-7". A cut-off or mixed file fails one of the two checks.
      EXPECT_EQ(bytes.at(0), '\0') << f.toStdString();
      EXPECT_TRUE(secretForm.match(QString::fromLatin1(bytes.mid(1))).hasMatch())
          << f.toStdString() << ": " << bytes.toStdString();
    }

    // Settling brings the keys in line with what the core committed.
    const QByteArray primary = testsupport::waitFor(ambrel::KeyVault::primary(dir));
    const QByteArray encrypt = testsupport::waitFor(ambrel::KeyVault::encrypt(dir));
    EXPECT_EQ(primary, testsupport::FakeCore::readCoreLog(dir)) << "round " << rounds;
    // Both keys of a rotation carry its number: with "primary-7" the encryption key must be
    // "encrypt-7", or the kill has split the pair.
    const qint64 n = testsupport::FakeCore::numberOf(primary);
    EXPECT_EQ(encrypt, testsupport::FakeCore::secretOf("encrypt", n));
    // The number may stand still when the writer was killed early, but a committed rotation must
    // never be undone.
    EXPECT_GE(n, lastNumber);
    lastNumber = n;
    // Before the first rotation there is no previous key. After the seventh, the previous blob
    // must hold "encrypt-6".
    if (n > 0) {
      EXPECT_EQ(readAll(ambrel::KeyVault::wrappedPath(dir, "encrypt.prev")),
                QByteArray(1, '\0') + testsupport::FakeCore::secretOf("encrypt", n - 1));
    }
    // The writer renames after each rotation; a rotation settled here has no rename yet.
    EXPECT_TRUE(QRegularExpression(R"(^name-\d+$)").match(r.nickname).hasMatch());
    // Skips the five characters of "name-". A name may lag behind, such as "name-6" with keys of
    // number 7, but must not run ahead of the keys.
    EXPECT_LE(r.nickname.mid(5).toLongLong(), n) << r.nickname.toStdString();
  }
  EXPECT_GT(lastNumber, 0) << "the writer never got far";
  ambrel::CoreLib::instance().resetForTesting();
}

// A write killed half-way leaves its ".tmp" sibling: a rotation's holds a whole secret, the
// settings' the PIN's hash. The next start that holds the instance lock removes every one of this
// installation's, and nothing else: not the files beside them, not a named instance's.
TEST_F(IdentityControllerTest, TemporariesOfKilledWritesAreRemovedAtStart) {
  platform::Preferences &prefs = platform::Preferences::instance();
  // The preferences are shared by the whole process and the fixture does not reset them, so the
  // test puts both settings back itself.
  const QString savedPrefs = prefs.storageDir();
  const QString savedPrefix = prefs.keyPrefix();
  prefs.setStorageDirForTesting(base + "/preferences");
  prefs.setKeyPrefix(platform::Preferences::defaultPrefix());
  const QString id = base + "/identities/3f0c1e52-8d7a-4b1e-9a53-6f2d7c9e1b40";
  // Each temporary is paired with files that must stay: finished ones beside it, and the "work"
  // instance's temporaries, told apart by the "tm.inst.work." prefix or their own folder.
  const struct {
    QString path;
    bool removed;
  } files[] = {
      {id + "/keys/encrypt.next.mk.wrapped.tmp", true},
      {id + "/keys/primary.mk.wrapped", false},
      {base + "/identities.json.tmp", true},
      {id + "/resolved/ab12.plog.tmp", true},
      {id + "/fill/vault/entries.json.tmp", true},
      {id + "/resolved/ab12.plog", false},
      {base + "/preferences/tm.tm_settings_v1.value.tmp", true},
      {base + "/preferences/tm.tm_settings_v1.value", false},
      {base + "/preferences/tm.inst.work.tm_settings_v1.value.tmp", false},
      {base + "/instances/work/identities.json.tmp", false},
  };
  for (const auto &f : files) {
    ASSERT_TRUE(QDir().mkpath(QFileInfo(f.path).path()));
    writeAll(f.path, "secret");
  }
  // The lock is asked for here: while another process could still be writing, a temporary might
  // belong to a write in progress.
  testsupport::waitFor(ids().load(std::nullopt, true));
  for (const auto &f : files)
    EXPECT_EQ(QFile::exists(f.path), !f.removed) << f.path.toStdString();
  prefs.setStorageDirForTesting(savedPrefs);
  prefs.setKeyPrefix(savedPrefix);
}
