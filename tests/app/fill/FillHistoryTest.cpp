// The replay guard's file and the sign-in history entries of browser requests.
#include "fill/FillJournal.h"
#include "fill/SeenSet.h"

#include "activity/ActivityStore.h"
#include "platform/AtomicFile.h"

#include "ClockTestSupport.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace tallowmark;
using namespace tallowmark::fill;

namespace {

// A file that cannot be opened gives a null string, which compares equal to an empty one, so an
// absent file shows up as a plain mismatch in the caller's EXPECT_EQ.
QString readText(const QString &path) {
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
}

// Makes the parent folder first, since a fresh temporary folder has no "fill" in it. The ASSERT
// inside leaves only this helper, not the calling test. The file is closed when f goes out of
// scope, so the text is on disk before a SeenSet reads it.
void writeText(const QString &path, const QByteArray &text) {
  QDir().mkpath(QFileInfo(path).path());
  QFile f(path);
  ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  f.write(text);
}

// add() answers true for an id it did not know and false for one it still remembers. With a limit
// of 2, three unexpired ids are kept all the same: expiry decides here, not the count.
TEST(SeenSet, KeepsEachIdUntilItsExpiryHasPassed) {
  QTemporaryDir tmp;
  const qint64 t = 1'700'000'000;
  {
    SeenSet seen(tmp.path(), 2);
    EXPECT_TRUE(seen.add(QStringLiteral("a"), t + 100, t));
    EXPECT_FALSE(seen.add(QStringLiteral("a"), t + 100, t));
    // More live ids than the limit: none is dropped while it can still be answered.
    EXPECT_TRUE(seen.add(QStringLiteral("b"), t + 100, t));
    EXPECT_TRUE(seen.add(QStringLiteral("c"), t + 300, t));
    // At t + 50 the expiry t + 100 of "a" is still ahead, so it is refused although "b" and "c"
    // have since gone past the limit.
    EXPECT_FALSE(seen.add(QStringLiteral("a"), t + 100, t + 50));
  }
  // One line for each id with its expiry, in the order of adding; the two refused calls left no
  // line. The first arg() fills both places marked %1.
  EXPECT_EQ(readText(tmp.path() + QStringLiteral("/fill/seen")),
            QStringLiteral("a %1\nb %1\nc %2\n").arg(t + 100).arg(t + 300));
  // The permissions Qt returns also hold bits for the current user, so the owner bits are masked
  // out before comparing: read and write, not execute.
  const QFileDevice::Permissions mode = QFile::permissions(tmp.path() + QStringLiteral("/fill/seen"));
  EXPECT_EQ(mode & (QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner),
            QFileDevice::ReadOwner | QFileDevice::WriteOwner);
  EXPECT_FALSE(mode & (QFileDevice::ReadGroup | QFileDevice::WriteGroup | QFileDevice::ReadOther |
                       QFileDevice::WriteOther));

  // The first object is gone by now, so what this one knows comes from the file alone.
  SeenSet reloaded(tmp.path(), 2);
  // At the expiry itself the request still passes the expiry check, so it must still be known.
  EXPECT_FALSE(reloaded.add(QStringLiteral("a"), t + 100, t + 100));
  // One second past t + 100, "a" and "b" can no longer pass the expiry check and are dropped. "c"
  // runs until t + 300 and stays, so the file is rewritten with "c" and "d".
  EXPECT_TRUE(reloaded.add(QStringLiteral("d"), t + 400, t + 101));
  EXPECT_EQ(readText(tmp.path() + QStringLiteral("/fill/seen")),
            QStringLiteral("c %1\nd %2\n").arg(t + 300).arg(t + 400));
}

// A bare id has no expiry to go by, so the limit decides how long it is kept. Spaces around an id,
// blank lines and a carriage return at the end are not taken as part of it.
TEST(SeenSet, OlderFilesWithBareIdsAreReadAndKeptByCount) {
  QTemporaryDir tmp;
  writeText(tmp.path() + QStringLiteral("/fill/seen"), "  old1  \n\nold2\nold3\r\n");
  SeenSet seen(tmp.path(), 3);
  for (const char *old : {"old1", "old2", "old3"})
    EXPECT_FALSE(seen.add(QString::fromLatin1(old), 2'000'000'000, 1'700'000'000)) << old;
  // With a limit of 3, old1, old2, old3 and "new" are one too many, and the oldest bare id goes.
  // The others are written back bare, without an invented expiry.
  EXPECT_TRUE(seen.add(QStringLiteral("new"), 1'700'000'100, 1'700'000'000));
  EXPECT_EQ(readText(tmp.path() + QStringLiteral("/fill/seen")),
            QStringLiteral("old2\nold3\nnew 1700000100\n"));
  // old1 was dropped from memory as well as from the file, so it counts as new again.
  EXPECT_TRUE(seen.add(QStringLiteral("old1"), 1'700'000'100, 1'700'000'000));
}

// A crash in the middle of adding a line leaves the file without its last line feed; the next id
// must not run into that torn piece.
TEST(SeenSet, ATornLastLineIsNotContinued) {
  QTemporaryDir tmp;
  const QString path = tmp.path() + QStringLiteral("/fill/seen");
  // The "b" has no line feed. Adding "c" straight behind it would give "bc 1700000200", and after
  // a reload "c" would be unknown and could be replayed.
  writeText(path, "a 1700000100\nb");
  {
    SeenSet seen(tmp.path());
    EXPECT_TRUE(seen.add(QStringLiteral("c"), 1'700'000'200, 1'700'000'000));
    // A second id shows that the lines after the torn piece are separated normally too.
    EXPECT_TRUE(seen.add(QStringLiteral("d"), 1'700'000'200, 1'700'000'000));
  }
  SeenSet reloaded(tmp.path());
  for (const char *id : {"a", "c", "d"})
    EXPECT_FALSE(reloaded.add(QString::fromLatin1(id), 1'700'000'200, 1'700'000'000)) << id;
  EXPECT_TRUE(readText(path).endsWith(QStringLiteral("c 1700000200\nd 1700000200\n")))
      << readText(path).toStdString();
}

TEST(SeenSet, AFailedWriteFailsTheItemAndTheIdStaysSeen) {
  QTemporaryDir tmp;
  // A plain file stands where the folder should be, so nothing can be written below it.
  writeText(tmp.path() + QStringLiteral("/fill"), "not a folder");
  SeenSet seen(tmp.path());
  // The id is remembered in memory even though writing it failed. The caller gets the exception
  // and fails the request, and the second call refuses the same id instead of letting it through.
  EXPECT_THROW(seen.add(QStringLiteral("a"), 1'700'000'100, 1'700'000'000), platform::IoError);
  EXPECT_FALSE(seen.add(QStringLiteral("a"), 1'700'000'100, 1'700'000'000));
}

// The activity store is one instance shared by all tests, so it is reset before and after each.
// Preferences are cleared before load() so that entries of an earlier test do not come back.
class FillJournalTest : public ::testing::Test {
protected:
  void SetUp() override {
    tallowmark::testing::clearPrefs();
    ActivityStore::instance().resetForTesting();
    tallowmark::testing::run(ActivityStore::instance().load());
  }
  void TearDown() override { ActivityStore::instance().resetForTesting(); }
  ActivityFillJournal journal;
};

TEST_F(FillJournalTest, EntriesNameTheSiteTheBrowserAndTheState) {
  struct Case {
    QString label, origin, site;
    QString relyingParty, detail;
  } cases[] = {
      {QStringLiteral("unknown browser"), QString(), QString(), QStringLiteral("Browser request"),
       QStringLiteral("Browser · unknown browser · rejected: malformed")},
      {QStringLiteral("Fire\u202Efox\u0007"), QStringLiteral("https://xn--bcher-kva.example"),
       QStringLiteral("xn--bcher-kva.example"), QStringLiteral("xn--bcher-kva.example (bücher.example)"),
       QStringLiteral("Browser · Firefox · https://xn--bcher-kva.example · rejected: malformed")},
      // A host in another script is shown as the program contacts it, also when sent decoded.
      {QStringLiteral("Chrome"), QStringLiteral("https://login.\u0435xample.com"),
       QStringLiteral("login.\u0435xample.com"),
       QStringLiteral("login.xn--xample-2of.com (login.\u0435xample.com)"),
       QStringLiteral("Browser · Chrome · https://login.xn--xample-2of.com · rejected: malformed")},
      {QStringLiteral("Chrome"), QStringLiteral("https://Login.Example.com:443"),
       QStringLiteral("login.example.com"), QStringLiteral("login.example.com"),
       QStringLiteral("Browser · Chrome · https://login.example.com · rejected: malformed")},
  };
  // Every round uses the id r1 again. That works because add() puts a new entry in front instead
  // of replacing one, so first() is the entry just added.
  for (const Case &c : cases) {
    tallowmark::testing::run(journal.add(c.label, QStringLiteral("r1"), c.origin,
                                         QStringLiteral("rejected: malformed"), c.site, AuthStatus::failed));
    const AuthEvent e = ActivityStore::instance().auth().first();
    EXPECT_EQ(e.id, std::optional<QString>(QStringLiteral("r1")));
    EXPECT_EQ(e.relyingParty, c.relyingParty);
    EXPECT_EQ(e.detail, std::optional<QString>(c.detail));
    EXPECT_EQ(e.status, AuthStatus::failed);
  }
}

TEST_F(FillJournalTest, UpdateChangesTheAcceptedEntryNeverItsReplay) {
  tallowmark::testing::run(
      journal.add(QStringLiteral("Firefox"), QStringLiteral("r1"), QStringLiteral("https://example.com"),
                  QStringLiteral("waiting for you"), QStringLiteral("example.com"), AuthStatus::pending));
  // The replay carries the same id and is the newer entry. An update that took the newest match
  // would show the rejected replay as approved.
  tallowmark::testing::run(journal.add(QStringLiteral("Firefox"), QStringLiteral("r1"), QString(),
                                       QStringLiteral("rejected: replayed"), QString(), AuthStatus::failed));
  tallowmark::testing::run(
      journal.update(QStringLiteral("r1"), QStringLiteral("approved"), AuthStatus::approved));
  // An id without an entry is passed over: nothing is thrown, and the size below stays 2.
  tallowmark::testing::run(
      journal.update(QStringLiteral("missing"), QStringLiteral("filled"), AuthStatus::approved));
  const QList<AuthEvent> history = ActivityStore::instance().auth();
  ASSERT_EQ(history.size(), 2);
  EXPECT_EQ(history[0].detail,
            std::optional<QString>(QStringLiteral("Browser · Firefox · rejected: replayed")));
  EXPECT_EQ(history[0].status, AuthStatus::failed);
  // Only the last part of the detail, the state, is exchanged; browser and origin stay as add()
  // wrote them.
  EXPECT_EQ(history[1].detail,
            std::optional<QString>(QStringLiteral("Browser · Firefox · https://example.com · approved")));
  EXPECT_EQ(history[1].status, AuthStatus::approved);
  // An entry already approved can be updated again, so "approved" can go on to "filled".
  tallowmark::testing::run(
      journal.update(QStringLiteral("r1"), QStringLiteral("filled"), AuthStatus::approved));
  EXPECT_EQ(ActivityStore::instance().auth()[1].detail,
            std::optional<QString>(QStringLiteral("Browser · Firefox · https://example.com · filled")));
}

} // namespace
