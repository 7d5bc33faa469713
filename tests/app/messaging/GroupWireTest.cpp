// The group records on the wire: the writers and the reader against the golden records, the
// reader's drop rules, the limits on what a remote record may carry, and the history chunker.
#include "messaging/GroupWire.h"
#include "BuildPaths.h"

#include <QFile>
#include <QString>

#include <gtest/gtest.h>

using namespace tallowmark;

namespace {

const QString kGid = QStringLiteral("0f1e2d3c4b5a69788796a5b4c3d2e1f0");

// A missing file marks the test as failed but does not stop it; the empty text returned then fails
// the comparison as well. Nothing is trimmed, so a newline at the end of a golden file would count
// as a difference.
QString golden(const char *name) {
  QFile f(testpaths::path(TM_TEST_DATA "/groups/") + QLatin1String(name));
  EXPECT_TRUE(f.open(QIODevice::ReadOnly)) << name;
  return QString::fromUtf8(f.readAll());
}

// The text must be a valid time, because the parse result is dereferenced unchecked. An offset
// other than Z is accepted too, as the +01:00 case further down shows.
LocalTime utc(const char *text) {
  return *LocalTime::parse(std::string_view(text));
}

TEST(GroupWireTest, WritersMatchTheGoldenRecordsAndTheReaderReadsThemBack) {
  const QStringList members{QStringLiteral("aa01"), QStringLiteral("bb02"), QStringLiteral("cc03")};
  // The name holds a character outside ASCII and the body holds quotes and a line break, so the
  // exact comparison also covers encoding and escaping.
  const QString name = QStringLiteral("Weekend plans ☀");
  const QString body = QStringLiteral("See you at 8 \"sharp\"\nbring snacks");
  const QList<GroupHistoryItem> items{
      {QStringLiteral("aa01"), QStringLiteral("first"), utc("2026-03-14T08:30:00Z")},
      {QStringLiteral("bb02"), QStringLiteral("second"), utc("2026-03-14T08:31:02.250125Z")}};

  // The writers are compared as whole strings, so a change in key order, spacing or escaping fails
  // here even if the JSON means the same.
  EXPECT_EQ(GroupWire::rosterRecord(QStringLiteral("aa01"), kGid, members, name), golden("roster.json"));
  EXPECT_EQ(GroupWire::textRecord(kGid, body), golden("text.json"));
  EXPECT_EQ(GroupWire::textRecord(kGid, body, utc("2026-03-14T08:31:02.250125Z")), golden("text-timed.json"));
  EXPECT_EQ(GroupWire::leaveRecord(kGid, QStringLiteral("bb02")), golden("leave-admin.json"));
  EXPECT_EQ(GroupWire::leaveRecord(kGid, QString()), golden("leave.json"));
  EXPECT_EQ(GroupWire::historyRecord(kGid, items), golden("history.json"));

  // The reader gets the golden files and not the writers' output, so an error made alike in writer
  // and reader cannot cancel itself out.
  const auto roster = GroupWire::read(golden("roster.json"));
  ASSERT_TRUE(roster);
  EXPECT_EQ(roster->kind, GroupWireKind::roster);
  EXPECT_EQ(roster->groupId, kGid);
  EXPECT_EQ(roster->name, name);
  EXPECT_EQ(roster->admin, QStringLiteral("aa01"));
  EXPECT_EQ(roster->members, members);
  const auto text = GroupWire::read(golden("text.json"));
  ASSERT_TRUE(text);
  EXPECT_EQ(text->kind, GroupWireKind::text);
  EXPECT_EQ(text->body, body);
  EXPECT_EQ(text->sentAt, std::nullopt) << "the form of older writers";
  EXPECT_EQ(GroupWire::read(golden("text-timed.json"))->sentAt, utc("2026-03-14T08:31:02.250125Z"));
  // A leave record names a successor only when the admin goes. Without one it still reads, and
  // newAdmin is an empty string.
  const auto leave = GroupWire::read(golden("leave-admin.json"));
  ASSERT_TRUE(leave);
  EXPECT_EQ(leave->kind, GroupWireKind::leave);
  EXPECT_EQ(leave->newAdmin, QStringLiteral("bb02"));
  EXPECT_EQ(GroupWire::read(golden("leave.json"))->newAdmin, QString());
  const auto history = GroupWire::read(golden("history.json"));
  ASSERT_TRUE(history);
  EXPECT_EQ(history->history, items);
  // The second item's fraction .250125 is 250 milliseconds and 125 microseconds; the remainder
  // shows that the part below a millisecond survives the trip.
  EXPECT_EQ(history->history.at(1).time.microRemainder(), 125);
}

struct ReadCase {
  const char *name;
  const char *text;
  bool readable;
};

TEST(GroupWireTest, ReaderDropsWhatItCannotRead) {
  // A required field that is missing or of the wrong type drops the whole record, while an
  // optional one falls back. So a roster may have an empty name or lack its member list, but not
  // its admin, and a text with an unusable time is kept.
  const ReadCase cases[] = {
      {"not json", "{\"v\":1,", false},
      {"not an object", "[1,2]", false},
      {"no group id", R"({"v":1,"t":"text","b":"x"})", false},
      {"empty group id", R"({"v":1,"g":"","t":"text","b":"x"})", false},
      {"group id not a text", R"({"v":1,"g":12,"t":"text","b":"x"})", false},
      {"version 2", R"({"v":2,"g":"ab","t":"text","b":"x"})", false},
      {"version a text", R"({"v":"1","g":"ab","t":"text","b":"x"})", false},
      {"no version", R"({"g":"ab","t":"text","b":"x"})", false},
      {"unknown kind", R"({"v":1,"g":"ab","t":"poll","b":"x"})", false},
      {"kind not a text", R"({"v":1,"g":"ab","t":3})", false},
      {"text without body", R"({"v":1,"g":"ab","t":"text"})", false},
      {"text with empty body", R"({"v":1,"g":"ab","t":"text","b":""})", false},
      // The writer's time only helps history matching; without it the text is an older writer's.
      {"text time a number", R"({"v":1,"g":"ab","t":"text","b":"x","ts":5})", true},
      {"text time not a time", R"({"v":1,"g":"ab","t":"text","b":"x","ts":"soon"})", true},
      {"roster without name", R"({"v":1,"g":"ab","t":"roster","a":"aa","m":["aa"]})", false},
      {"roster name not a text", R"({"v":1,"g":"ab","t":"roster","n":null,"a":"aa","m":[]})", false},
      {"roster empty admin", R"({"v":1,"g":"ab","t":"roster","n":"","a":"","m":[]})", false},
      {"roster empty name", R"({"v":1,"g":"ab","t":"roster","n":"","a":"aa"})", true},
      {"leave without new admin", R"({"v":1,"g":"ab","t":"leave"})", true},
      {"history without items", R"({"v":1,"g":"ab","t":"history"})", false},
      {"history items not an array", R"({"v":1,"g":"ab","t":"history","h":{}})", false},
      {"history item time a number", R"({"v":1,"g":"ab","t":"history","h":[{"s":"aa","b":"x","ts":5}]})",
       false},
      {"history empty", R"({"v":1,"g":"ab","t":"history","h":[]})", true},
  };
  for (const auto &c : cases)
    EXPECT_EQ(GroupWire::read(QString::fromUtf8(c.text)).has_value(), c.readable) << c.name;
}

TEST(GroupWireTest, AGroupNameLosesItsFormatCharacters) {
  const auto roster = GroupWire::read(QStringLiteral(
      R"({"v":1,"g":"ab","t":"roster","n":"Te\u200Bam\u00AD \u202Eadmins","a":"aa01","m":["aa01"]})"));
  ASSERT_TRUE(roster);
  EXPECT_EQ(roster->name, QStringLiteral("Team admins"));
}

TEST(GroupWireTest, ReaderLowerCasesVladsAndSkipsBadElements) {
  // The number and the null are skipped without losing the roster; the two texts left keep their
  // order and become lower case.
  const auto roster = GroupWire::read(
      QStringLiteral(R"({"v":1,"g":"ab","t":"roster","n":"N","a":"AA01","m":["AA01",7,"Bb02",null]})"));
  ASSERT_TRUE(roster);
  EXPECT_EQ(roster->admin, QStringLiteral("aa01"));
  EXPECT_EQ(roster->members, (QStringList{QStringLiteral("aa01"), QStringLiteral("bb02")}));
  // A member list that is not an array reads as an empty list; it does not make the record
  // unreadable.
  EXPECT_TRUE(GroupWire::read(QStringLiteral(R"({"v":1,"g":"ab","t":"roster","n":"N","a":"aa","m":"x"})"))
                  ->members.isEmpty());
  EXPECT_EQ(GroupWire::read(QStringLiteral(R"({"v":1,"g":"ab","t":"leave","na":"BB02"})"))->newAdmin,
            QStringLiteral("bb02"));
  EXPECT_EQ(GroupWire::read(QStringLiteral(R"({"v":1,"g":"ab","t":"leave","na":4})"))->newAdmin, QString());

  // Six elements, one kept: the number, the empty sender, the empty body, the time that does not
  // parse and the missing time each drop only their own element. A time of the wrong JSON type is
  // stricter and drops the whole record, as the case table above shows.
  const auto history = GroupWire::read(QStringLiteral(
      R"({"v":1,"g":"ab","t":"history","h":[5,{"s":"AA","b":"kept","ts":"2026-03-14T08:30:00.000Z"},)"
      R"({"s":"","b":"x","ts":"2026-03-14T08:30:00Z"},{"s":"aa","b":"","ts":"2026-03-14T08:30:00Z"},)"
      R"({"s":"aa","b":"x","ts":"yesterday"},{"s":"aa","b":"x"}]})"));
  ASSERT_TRUE(history);
  ASSERT_EQ(history->history.size(), 1);
  EXPECT_EQ(history->history.at(0).sender, QStringLiteral("aa"));
  EXPECT_EQ(history->history.at(0).time, utc("2026-03-14T08:30:00Z"));
}

// Member i is written as four hex digits, so 255 gives 00ff and 256 gives 0100. All are distinct,
// and removing duplicates could not bring a list back under the limit. The first member is also
// the admin.
QString rosterWith(int members, int nameLength, const QString &gid = QStringLiteral("ab")) {
  QStringList m;
  for (int i = 0; i < members; ++i)
    m.append(QStringLiteral("%1").arg(i, 4, 16, QLatin1Char('0')));
  return GroupWire::rosterRecord(m.value(0, QStringLiteral("aa")), gid, m,
                                 QString(nameLength, QLatin1Char('n')));
}

TEST(GroupWireTest, RecordsOverTheLimitsAreDroppedWhole) {
  struct Case {
    const char *name;
    QString text;
    bool readable;
  };
  // Each limit is tried at its last allowed value and one above it: 256 members, 100 characters of
  // name, 64 of group id. A record over the limit is refused, not shortened. The last rows show
  // that the group id rules hold for text records as well as rosters.
  const Case cases[] = {
      {"256 members", rosterWith(256, 5), true},
      {"257 members", rosterWith(257, 5), false},
      {"a name of 100", rosterWith(3, 100), true},
      {"a name of 101", rosterWith(3, 101), false},
      {"a group id of 64", rosterWith(3, 5, QString(64, QLatin1Char('a'))), true},
      {"a group id of 65", rosterWith(3, 5, QString(65, QLatin1Char('a'))), false},
      {"an upper-case group id", GroupWire::textRecord(QStringLiteral("AB"), QStringLiteral("x")), false},
      {"a group id with a path", GroupWire::textRecord(QStringLiteral("../ab"), QStringLiteral("x")), false},
      {"a text to a long group id", GroupWire::textRecord(QString(65, QLatin1Char('0')), QStringLiteral("x")),
       false},
  };
  for (const auto &c : cases)
    EXPECT_EQ(GroupWire::read(c.text).has_value(), c.readable) << c.name;
}

TEST(GroupWireTest, UtcTimesCarryMicrosecondsOnlyWhenThereAreAny) {
  // Three decimals are written even for a whole second, and six as soon as there are microseconds:
  // 7 of them give .000007. The offset is converted first, so 09:30 at +01:00 becomes 08:30Z.
  EXPECT_EQ(GroupWire::utcTime(utc("2026-03-14T08:30:00Z")), QStringLiteral("2026-03-14T08:30:00.000Z"));
  EXPECT_EQ(GroupWire::utcTime(utc("2026-03-14T09:30:00.5+01:00")),
            QStringLiteral("2026-03-14T08:30:00.500Z"));
  EXPECT_EQ(GroupWire::utcTime(utc("2026-03-14T08:30:00.000007Z")),
            QStringLiteral("2026-03-14T08:30:00.000007Z"));
}

TEST(GroupWireTest, HistoryChunksStayWithinTheLimitAndLeaveOutAnItemTooLargeAlone) {
  QList<GroupHistoryItem> items;
  const LocalTime t = utc("2026-03-14T08:30:00Z");
  // The repeated character takes two bytes in UTF-8, so its 180 characters are 360 bytes. A
  // chunker that counted characters instead of bytes would go over the limit.
  for (int i = 0; i < 300; ++i)
    items.append(
        {QStringLiteral("aa01"), QStringLiteral("message %1 ").arg(i) + QString(180, QChar(0x00e9)), t});
  // This body alone is as long as the limit, so no record can hold it. It stands in the middle to
  // show that leaving it out does not lose the items after it.
  items.insert(150,
               {QStringLiteral("aa01"), QString(GroupWire::kMaxHistoryRecordBytes, QLatin1Char('x')), t});
  const QStringList chunks = GroupWire::historyChunks(kGid, items);
  ASSERT_GT(chunks.size(), 1);
  QList<GroupHistoryItem> back;
  for (const QString &chunk : chunks) {
    EXPECT_LE(chunk.toUtf8().size(), GroupWire::kMaxHistoryRecordBytes);
    const auto read = GroupWire::read(chunk);
    ASSERT_TRUE(read);
    back += read->history;
  }
  // With the oversized item removed, the chunks joined in order must equal the input: nothing
  // lost, doubled or moved.
  items.removeAt(150);
  EXPECT_EQ(back, items);
  // Each chunk is full: the next item would not have fitted.
  const auto first = GroupWire::read(chunks.at(0))->history;
  // The chunks keep the order, so the size of the first one is the index of the item that follows
  // it. Adding that item must break the limit.
  QList<GroupHistoryItem> grown = first;
  grown.append(items.at(first.size()));
  EXPECT_GT(GroupWire::historyRecord(kGid, grown).toUtf8().size(), GroupWire::kMaxHistoryRecordBytes);

  // No items give no records at all, although the reader would accept a record with an empty
  // history.
  EXPECT_TRUE(GroupWire::historyChunks(kGid, {}).isEmpty());
}

} // namespace
