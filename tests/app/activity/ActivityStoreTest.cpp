/*
 * Drives the activity store through its public calls on top of real preference files: a test
 * places a JSON text under one key, loads it, then checks the lists in memory, the text written
 * back, the changed signal and the files set aside. The store, the preferences and the clock are
 * process-wide, so the fixture resets them around each test. The store's calls are asynchronous
 * and are carried to their end by run. A load has to come before a change if that change is to
 * reach the disk.
 */
#include "tests/platform/ClockTestSupport.h"

#include "activity/ActivityStore.h"
#include "settings/SettingsController.h"

#include "BuildPaths.h"
#include "platform/AtomicFile.h"
#include "platform/Preferences.h"

#include <QDir>
#include <QFile>
#include <QSignalSpy>

using namespace tallowmark;
using tallowmark::testing::run;

namespace {

// Must equal the key the store itself uses: the tests write and read the preference directly,
// without going through the store.
const QString kKey = QStringLiteral("tm_activity_v1");

// The parse result is dereferenced unchecked, so the text has to be a valid time; it is called
// with literals only.
LocalTime at(const char *text) {
  return *LocalTime::parse(std::string_view(text));
}

class ActivityTest : public ::testing::Test {
protected:
  // The preferences are emptied and the store forgets its lists, so nothing passes from one test
  // to the next. The clock is pinned because entries without a usable time take the current one,
  // and the tests compare it exactly.
  void SetUp() override {
    tallowmark::testing::clearPrefs();
    store().resetForTesting();
    Clock::instance().setNowForTesting(at("2026-12-16T10:00:00.000"));
  }
  // One test points the preferences at a folder that cannot be written. The instance outlives the
  // test, so the usual folder is put back here for the next one.
  void TearDown() override {
    Clock::instance().clearNowForTesting();
    platform::Preferences::instance().setStorageDirForTesting(tallowmark::testing::prefsDir());
  }
  static ActivityStore &store() { return ActivityStore::instance(); }
  static platform::Preferences &prefs() { return platform::Preferences::instance(); }
  // Does not reset the store first: lists from an earlier load are still there when the new text
  // is read, and the fault cases rely on that.
  static void loadFrom(const QString &text) {
    prefs().setString(kKey, text);
    run(store().load());
  }
  // A missing value and an empty one look alike here; a test that must tell them apart asks the
  // preferences itself.
  static QString stored() { return prefs().getString(kKey).value_or(QString()); }
  // A load that meets a fault puts the text aside in the preference folder under a name containing
  // "unreadable"; counting those files tells whether and how often that happened.
  static int keptAside() {
    return static_cast<int>(QDir(tallowmark::testing::prefsDir())
                                .entryList({QStringLiteral("*unreadable*")}, QDir::Files)
                                .size());
  }
};

// Covers the gaps that reading tolerates: a missing or null text, a time that does not parse, and
// a status or kind that is unknown or not a text. The entry stays and gets a default. A name or
// time of the wrong type is treated more strictly, as the next test shows.
TEST_F(ActivityTest, ReadingDefaults) {
  loadFrom(QStringLiteral(R"({"auth":[{"relyingParty":"shop.example","status":"granted"},
                                       {"id":"r1","relyingParty":null,"time":"2026-12-01T08:00:00.123456",
                                        "status":"pending","detail":"Chrome · Linux"},
                                       {"relyingParty":"x","time":"not a time","status":"denied"},
                                       {"relyingParty":"n","status":2}],
                              "sign":[{"title":"Lease","time":"2026-11-30T09:00:00.000"},
                                      {"title":null,"kind":"payment","subtitle":"EUR 12"},
                                      {"title":"t","kind":"poem"},
                                      {"title":"u","kind":false}]})"));
  const auto auth = store().auth();
  ASSERT_EQ(auth.size(), 4);
  EXPECT_EQ(auth[0].relyingParty, "shop.example");
  EXPECT_EQ(auth[0].status, AuthStatus::approved);
  // Exact equality holds only because the clock stands still between the load and this line.
  EXPECT_EQ(auth[0].time, Clock::instance().nowPrecise());
  EXPECT_FALSE(auth[0].id.has_value());
  EXPECT_FALSE(auth[0].detail.has_value());
  EXPECT_EQ(auth[1].id, QStringLiteral("r1"));
  EXPECT_EQ(auth[1].relyingParty, "");
  // The fraction keeps its length: six digits come back as six here, and three as three in the
  // first sign entry.
  EXPECT_EQ(auth[1].time.toString(), "2026-12-01T08:00:00.123456");
  EXPECT_EQ(auth[1].status, AuthStatus::pending);
  EXPECT_EQ(auth[1].detail, QStringLiteral("Chrome · Linux"));
  EXPECT_EQ(auth[2].time, Clock::instance().nowPrecise());
  EXPECT_EQ(auth[2].status, AuthStatus::denied);
  EXPECT_EQ(auth[3].status, AuthStatus::approved) << "a status that is not a text names no member";

  const auto sign = store().sign();
  ASSERT_EQ(sign.size(), 4);
  EXPECT_EQ(sign[0].kind, SignKind::entry);
  EXPECT_EQ(sign[0].time.toString(), "2026-11-30T09:00:00.000");
  EXPECT_FALSE(sign[0].subtitle.has_value());
  EXPECT_EQ(sign[1].title, "");
  EXPECT_EQ(sign[1].kind, SignKind::payment);
  EXPECT_EQ(sign[1].subtitle, QStringLiteral("EUR 12"));
  // "poem", false and the missing kind of the first entry all end as the same default.
  EXPECT_EQ(sign[2].kind, SignKind::entry);
  EXPECT_EQ(sign[3].kind, SignKind::entry);
  // Defaults are not faults, so no copy of the text is put aside.
  EXPECT_EQ(keptAside(), 0);
}

// A list is read item by item up to the first fault, and a list the reading never reaches keeps
// its earlier content. With a, 5, b in auth, the result is a alone, while sign still holds "kept"
// from the load before. Text that is no JSON object changes neither list.
TEST_F(ActivityTest, AFaultKeepsWhatWasReadBeforeIt) {
  loadFrom(
      QStringLiteral(R"({"auth":[{"relyingParty":"old"}],"sign":[{"title":"kept"}],"messages":[{"m":1}]})"));
  // The two lists hold the names and titles expected after the faulty text was loaded over "old"
  // and "kept".
  struct Case {
    const char *name;
    QString text;
    QStringList auth;
    QStringList sign;
  };
  const std::vector<Case> cases = {
      {"an item that is not an object",
       QStringLiteral(R"({"auth":[{"relyingParty":"a"},5,{"relyingParty":"b"}]})"),
       {QStringLiteral("a")},
       {QStringLiteral("kept")}},
      {"a key of the wrong type",
       QStringLiteral(R"({"auth":[{"relyingParty":"a"},{"relyingParty":3}]})"),
       {QStringLiteral("a")},
       {QStringLiteral("kept")}},
      {"a time of the wrong type",
       QStringLiteral(R"({"auth":[{"relyingParty":"a","time":5}]})"),
       {},
       {QStringLiteral("kept")}},
      {"a fault in the second list",
       QStringLiteral(R"({"auth":[{"relyingParty":"a"}],"sign":[{"title":"s"},[]]})"),
       {QStringLiteral("a")},
       {QStringLiteral("s")}},
      {"not JSON", QStringLiteral("{\"auth\":["), {QStringLiteral("old")}, {QStringLiteral("kept")}},
      {"not an object", QStringLiteral("[]"), {QStringLiteral("old")}, {QStringLiteral("kept")}},
      {"a list that is not a list", QStringLiteral(R"({"auth":{}})"), {}, {QStringLiteral("kept")}},
  };
  // Each case starts from an empty folder and a fresh store, otherwise the copies put aside by
  // earlier cases would add up in the count below.
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    tallowmark::testing::clearPrefs();
    store().resetForTesting();
    loadFrom(QStringLiteral(R"({"auth":[{"relyingParty":"old"}],"sign":[{"title":"kept"}]})"));
    // Attached after the good load, so it counts the signal of the faulty load alone.
    QSignalSpy spy(&store(), &ActivityStore::changed);
    loadFrom(c.text);
    // The signal comes even when neither list changed, as with "[]".
    EXPECT_EQ(spy.count(), 1);
    QStringList auth, sign;
    for (const auto &e : store().auth())
      auth << e.relyingParty;
    for (const auto &e : store().sign())
      sign << e.title;
    EXPECT_EQ(auth, c.auth);
    EXPECT_EQ(sign, c.sign);
    EXPECT_EQ(keptAside(), 1) << "the text is kept before a save replaces it";
  }
}

// Message entries are carried as raw text. The samples are values that parsing and printing again
// would alter: 1e5, -0.0, and an integer beyond the signed 64-bit range. Spaces inside an entry
// survive, as in {"x" : ...}, while those between entries are dropped.
TEST_F(ActivityTest, MessageEntriesAreWrittenBackByteForByte) {
  const QString messages = QStringLiteral(
      R"([{"b":1.0,"a":[1e5,-0.0,12345678901234567890],"s":"\u00e9\n","z":null} , {"x" : {"y":[]}},{}])");
  loadFrom(QStringLiteral(R"({"messages":)") + messages + QStringLiteral(R"(,"auth":[]})"));
  // Adding an entry makes the store save, which sends the messages through the writing side.
  run(store().addAuth(AuthEvent{std::nullopt, QStringLiteral("a"), at("2026-12-16T09:00:00.000"),
                                AuthStatus::approved, std::nullopt}));
  QString text = stored();
  // 11 is the length of "messages": with its quotes and colon. The messages come last in the
  // stored text, so the tail also includes the brace that closes the whole object.
  QString tail = text.mid(text.indexOf(QStringLiteral("\"messages\":")) + 11);
  EXPECT_EQ(
      tail,
      QStringLiteral(
          R"([{"b":1.0,"a":[1e5,-0.0,12345678901234567890],"s":"\u00e9\n","z":null},{"x" : {"y":[]}},{}]})"));

  // A message entry that is not an object ends the reading there; those before it stay.
  loadFrom(QStringLiteral(R"({"messages":[{"k" : 1},{"k":2},3,{"k":4}]})"));
  run(store().addAuth(AuthEvent{std::nullopt, QStringLiteral("b"), at("2026-12-16T09:00:00.000"),
                                AuthStatus::approved, std::nullopt}));
  text = stored();
  tail = text.mid(text.indexOf(QStringLiteral("\"messages\":")) + 11);
  EXPECT_EQ(tail, QStringLiteral(R"([{"k" : 1},{"k":2}]})"));
}

// A text an editor saved with a byte-order mark: its message entries are found and written back
// (they were lost as "messages":[] when the mark hid the first key).
TEST_F(ActivityTest, ATextWithAByteOrderMarkReadsWhole) {
  QFile fixture(testpaths::path(TM_TEST_DATA "/activity/history-with-bom.json"));
  ASSERT_TRUE(fixture.open(QIODevice::ReadOnly));
  const QByteArray bytes = fixture.readAll();
  // Guards the fixture: if a tool stripped the mark from the file, the rest would pass without
  // testing anything.
  ASSERT_TRUE(bytes.startsWith("\xEF\xBB\xBF"));
  // Written to the file as bytes, not through setString, so the store meets the mark just as an
  // editor would have left it.
  platform::writeFileAtomically(prefs().filePathOf(kKey), bytes);
  run(store().load());
  run(store().addAuth(AuthEvent{std::nullopt, QStringLiteral("b"), at("2026-12-16T09:00:00.000"),
                                AuthStatus::approved, std::nullopt}));
  EXPECT_TRUE(stored().contains(QStringLiteral(R"("messages":[{"k":1}])"))) << stored().toStdString();
  EXPECT_TRUE(stored().contains(QStringLiteral("shop.example")));
}

// Pins the exact text: fixed key order, the newest entry first, null written out for a missing
// detail or subtitle, but no id key at all for an entry without one. "Browser request" is added
// after "bank" and so stands before it.
TEST_F(ActivityTest, StoredForm) {
  run(store().load());
  run(store().addSign(
      SignEvent{QStringLiteral("Lease"), at("2026-12-16T09:00:00.000"), SignKind::document, std::nullopt}));
  run(store().addAuth(AuthEvent{std::nullopt, QStringLiteral("bank"), at("2026-12-16T09:00:01.000250"),
                                AuthStatus::denied, QStringLiteral("d")}));
  run(store().addAuth(AuthEvent{QStringLiteral("id7"), QStringLiteral("Browser request"),
                                at("2026-12-16T09:00:02.500"), AuthStatus::pending, std::nullopt}));
  EXPECT_EQ(
      stored(),
      QStringLiteral(
          R"({"auth":[{"relyingParty":"Browser request","time":"2026-12-16T09:00:02.500","status":"pending",)"
          R"("detail":null,"id":"id7"},{"relyingParty":"bank","time":"2026-12-16T09:00:01.000250",)"
          R"("status":"denied","detail":"d"}],"sign":[{"title":"Lease","time":"2026-12-16T09:00:00.000",)"
          R"("kind":"document","subtitle":null}],"messages":[]})"));
  // The stored text reads back to the same lists.
  const auto auth = store().auth();
  const auto sign = store().sign();
  // Without the reset the comparison could succeed on the lists still in memory instead of on the
  // stored text.
  store().resetForTesting();
  run(store().load());
  EXPECT_EQ(store().auth(), auth);
  EXPECT_EQ(store().sign(), sign);
}

// A text written by this program reads and writes back byte for byte: optional texts set and
// null, an entry without an id, message entries kept as they were written.
TEST_F(ActivityTest, StoredTextWritesBackUnchanged) {
  QFile fixture(testpaths::path(TM_TEST_DATA "/activity/stored.json"));
  ASSERT_TRUE(fixture.open(QIODevice::ReadOnly));
  const QByteArray bytes = fixture.readAll();
  platform::writeFileAtomically(prefs().filePathOf(kKey), bytes);
  run(store().load());
  ASSERT_EQ(store().auth().size(), 2);
  ASSERT_EQ(store().sign().size(), 2);
  EXPECT_EQ(keptAside(), 0);
  // Updating the first entry with its own values forces a save that changes nothing. The entry is
  // copied out first, and the fixture has to give it an id.
  const AuthEvent first = store().auth().first();
  EXPECT_TRUE(run(store().updateAuth(*first.id, first.detail, first.status)));
  // Read straight from the file, so the comparison covers the bytes on disk and not a decoded
  // text.
  QFile written(prefs().filePathOf(kKey));
  ASSERT_TRUE(written.open(QIODevice::ReadOnly));
  EXPECT_EQ(written.readAll(), bytes);
}

TEST_F(ActivityTest, UpdateAuth) {
  run(store().load());
  // This entry has no id, so the empty id used below would find it if a missing id and an empty
  // one were taken as equal.
  run(store().addAuth(AuthEvent{std::nullopt, QStringLiteral("no id"), at("2026-12-16T09:00:00.000"),
                                AuthStatus::pending, std::nullopt}));
  run(store().addAuth(AuthEvent{QStringLiteral("r1"), QStringLiteral("site"), at("2026-12-16T09:30:00.000"),
                                AuthStatus::pending, std::nullopt}));
  const QString before = stored();
  QSignalSpy spy(&store(), &ActivityStore::changed);
  // An id that matches nothing gives false, and neither a signal nor a write follows.
  EXPECT_FALSE(run(store().updateAuth(QStringLiteral("nope"), QStringLiteral("x"), AuthStatus::failed)));
  EXPECT_FALSE(run(store().updateAuth(QString(), QStringLiteral("x"), AuthStatus::failed)));
  EXPECT_EQ(spy.count(), 0);
  EXPECT_EQ(stored(), before);

  EXPECT_TRUE(run(store().updateAuth(QStringLiteral("r1"), QStringLiteral("Filled"), AuthStatus::approved)));
  EXPECT_EQ(spy.count(), 1);
  // The entry added last is the first in the list, which makes this r1. An update replaces status
  // and detail and leaves the name and time alone.
  const AuthEvent e = store().auth().first();
  EXPECT_EQ(e.id, QStringLiteral("r1"));
  EXPECT_EQ(e.relyingParty, "site");
  EXPECT_EQ(e.time.toString(), "2026-12-16T09:30:00.000");
  EXPECT_EQ(e.status, AuthStatus::approved);
  EXPECT_EQ(e.detail, QStringLiteral("Filled"));
  EXPECT_TRUE(stored().contains(QStringLiteral("\"detail\":\"Filled\"")));
}

// Before a load the store cannot know what is on disk, and a save would replace that history with
// this single entry.
TEST_F(ActivityTest, ChangesBeforeLoadStayInMemory) {
  run(store().addAuth(AuthEvent{std::nullopt, QStringLiteral("early"), at("2026-12-16T09:00:00.000"),
                                AuthStatus::approved, std::nullopt}));
  EXPECT_EQ(store().auth().size(), 1);
  EXPECT_FALSE(prefs().getString(kKey).has_value());
}

TEST_F(ActivityTest, AFailedSaveFailsTheChangeWithoutNotifying) {
  // Needed so that the add tries to write at all; without a load it would stay in memory and
  // nothing would fail.
  run(store().load());
  // A regular file where the preference folder should be: every write fails.
  const QString blocker = tallowmark::testing::prefsDir() + QStringLiteral("/blocker");
  QFile f(blocker);
  ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  f.close();
  // No folder can be created below a regular file, so this fails whatever rights the test runs
  // with.
  prefs().setStorageDirForTesting(blocker + QStringLiteral("/sub"));
  QSignalSpy spy(&store(), &ActivityStore::changed);
  EXPECT_THROW(run(store().addSign(SignEvent{QStringLiteral("t"), at("2026-12-16T09:00:00.000"),
                                             SignKind::email, std::nullopt})),
               StoreError);
  // The entry stays in the list although the save failed; the caller learns of it by the
  // exception, and listeners are not told.
  EXPECT_EQ(store().sign().size(), 1);
  EXPECT_EQ(spy.count(), 0);
}

} // namespace

int main(int argc, char **argv) {
  return tallowmark::testing::runAllTests(argc, argv);
}
