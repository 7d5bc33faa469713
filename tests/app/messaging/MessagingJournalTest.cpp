// The messaging store's files: today's stored text read and written back byte for byte, the
// journal of changes beside it (replay, a torn last line, the short form of an added message,
// compaction that equals a full write, the thresholds that start one and what they weigh the
// journal against), delivery receipts, the crash between a compaction's two renames, and a text
// that cannot be read.
#include "tests/platform/ClockTestSupport.h"

#include "base/store/CompactionRule.h"
#include "base/store/StoreError.h"
#include "base/store/StoreJournal.h"
#include "messaging/MessagingStore.h"

#include "BuildPaths.h"
#include "platform/AtomicFile.h"
#include "platform/Preferences.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>

using namespace tallowmark;
using tallowmark::testing::run;

namespace {

const QString kKey = QStringLiteral("tm_messaging_v1");
const QString kA = QStringLiteral("a1a1a1a1a1a1a1a1");
const QString kB = QStringLiteral("b2b2b2b2b2b2b2b2");
const QString kC = QStringLiteral("c3c3c3c3");

LocalTime at(const char *text) {
  return *LocalTime::parse(std::string_view(text));
}

MessageRecord msg(const QString &owner, const QString &thread, const QString &body, bool mine,
                  const char *time) {
  return MessageRecord{owner, thread, body, mine, at(time), true, QString(), false, QString(), false};
}

QByteArray fixture(const char *name) {
  QFile f(testpaths::path(TM_TEST_DATA "/messaging/") + QLatin1String(name));
  EXPECT_TRUE(f.open(QIODevice::ReadOnly)) << name;
  return f.readAll();
}

QByteArray readFile(const QString &path) {
  QFile f(path);
  if (!f.open(QIODevice::ReadOnly))
    return {};
  return f.readAll();
}

class MessagingJournalTest : public ::testing::Test {
protected:
  void SetUp() override {
    tallowmark::testing::clearPrefs();
    store().resetForTesting();
    Clock::instance().setNowForTesting(at("2026-12-16T10:00:00.000"));
  }
  void TearDown() override {
    StoreJournal::setReadFailureForTesting(std::nullopt);
    CompactionRule::setForTesting(std::nullopt);
    store().resetForTesting();
    Clock::instance().clearNowForTesting();
  }
  static MessagingStore &store() { return MessagingStore::instance(); }
  static QString textPath() { return platform::Preferences::instance().filePathOf(kKey); }
  static QString journalPath() { return StoreJournal(textPath()).journalPath(); }
  // The text as stored, whatever its layout on disk.
  static QByteArray text() {
    const auto t = StoreJournal::readStored(textPath());
    return t ? QByteArray(t->view().data(), qsizetype(t->size())) : QByteArray();
  }
  static QByteArray journal() { return readFile(journalPath()); }
  static void putText(const QByteArray &bytes) { platform::writeFileAtomically(textPath(), bytes); }
  // A fresh process: the store forgets everything and loads its files.
  static void restart() {
    store().resetForTesting();
    run(store().load());
  }

  // The changes between the two fixtures, each one written on its own.
  static void change() {
    Clock::instance().setNowForTesting(at("2026-12-16T11:00:00.000"));
    run(store().addMessage(msg(kA, kB, QStringLiteral("after 1"), false, "2026-12-16T10:30:00.000")));
    run(store().addMessage(msg(kA, kC, QStringLiteral("to c"), true, "2026-12-16T10:31:00.000")));
    run(store().markMineRead(kA, kB));
    run(store().setContactNickname(kA, kC, QStringLiteral("Carol")));
    run(store().addOrUpdateContact(Contact{kA, QStringLiteral("d4d4d4d4"), QString(), true, true}));
    run(store().restoreToChatList(kA, kC));
    GroupChat g = *store().group(kA, QStringLiteral("0123456789abcdef0123456789abcdef"));
    GroupChat g2 = g.copyWith({kB, kC, QStringLiteral("d4d4d4d4")}, QStringLiteral("Team 2"));
    run(store().putGroup(g2));
    GroupChat g3{kA,
                 QStringLiteral("fedcba9876543210fedcba9876543210"),
                 QStringLiteral("New"),
                 kA,
                 {kA},
                 at("2026-12-16T10:40:00.000"),
                 false,
                 true};
    run(store().putGroup(g3));
    run(store().markThreadRead(kA, kB));
  }
};

} // namespace

TEST_F(MessagingJournalTest, TodaysStoredTextReadsAndWritesBackByteForByte) {
  const QByteArray before = fixture("stored-before.json");
  putText(before);
  run(store().load());
  EXPECT_EQ(QByteArray::fromStdString(store().encodeUtf8()), before);
  EXPECT_EQ(store().messagesWith(kA, kB).size(), 4);
  // The same text behind a byte-order mark, as an editor may save it, reads the same.
  QByteArray marked = QByteArray("\xEF\xBB\xBF") + before;
  putText(marked);
  restart();
  EXPECT_EQ(QByteArray::fromStdString(store().encodeUtf8()), before);
}

TEST_F(MessagingJournalTest, ChangesGoToTheJournalAndCompactToAFullWrite) {
  const QByteArray before = fixture("stored-before.json");
  const QByteArray after = fixture("stored-after.json");
  putText(before);
  run(store().load());
  change();
  run(store().saved());
  EXPECT_EQ(QByteArray::fromStdString(store().encodeUtf8()), after);
  // The first change after a load without a journal writes the whole text once; the others
  // are appended.
  const QByteArray lines = journal();
  EXPECT_GE(lines.count('\n'), 9) << lines.toStdString();
  EXPECT_LT(text().size(), after.size()) << "the text itself is not rewritten for each change";

  // A new process replays the journal onto the text.
  restart();
  EXPECT_EQ(QByteArray::fromStdString(store().encodeUtf8()), after);
  EXPECT_EQ(store().contact(kA, kC)->nickname, QStringLiteral("Carol"));
  // A compaction writes what a full write writes, byte for byte, and empties the journal.
  ASSERT_TRUE(store().flush());
  EXPECT_EQ(text(), after);
  EXPECT_EQ(journal().count('\n'), 1) << "only the header is left";
  restart();
  EXPECT_EQ(QByteArray::fromStdString(store().encodeUtf8()), after);
}

// A change goes to the journal until the journal has passed both the floor and its share of the
// text; then the text is written whole, once, and the journal starts again.
TEST_F(MessagingJournalTest, TheJournalIsCompactedOnceItPassesItsThresholds) {
  struct Row {
    size_t floorBytes;
    double textShare;
  };
  // A share below, at and above the text's size, and a floor above the share's bytes.
  const Row rows[] = {{0, 0.5}, {0, 1.0}, {0, 3.0}, {6000, 0.5}};
  // Slack for the journal's header and the one line that carries it past the threshold.
  constexpr double kLine = 400;
  for (const Row &row : rows) {
    SCOPED_TRACE(::testing::Message() << "floor " << row.floorBytes << ", share " << row.textShare);
    tallowmark::testing::clearPrefs();
    store().resetForTesting();
    CompactionRule::setForTesting(CompactionRule{row.floorBytes, row.textShare});
    putText(fixture("stored-before.json"));
    run(store().load());
    int compactions = 0;
    for (int i = 0; i < 120; ++i) {
      const double threshold = std::max(double(row.floorBytes), row.textShare * double(text().size()));
      const double before = double(QFileInfo(journalPath()).size());
      run(store().addMessage(
          msg(kA, kB, QStringLiteral("message %1 of the journal").arg(i), false, "2026-12-16T10:30:00.000")));
      run(store().saved());
      if (i == 0)
        continue; // the first change after a load without a journal writes the whole text
      const QByteArray lines = journal();
      if (lines.count('\n') == 1) {
        ++compactions;
        EXPECT_GT(before, threshold - kLine) << "compacted early, change " << i;
      } else {
        EXPECT_LE(double(lines.size()), threshold + kLine) << "not compacted, change " << i;
      }
    }
    EXPECT_GE(compactions, 1);
    restart();
    EXPECT_EQ(store().messagesWith(kA, kB).size(), 4 + 120);
  }
}

// A compaction rewrites the text from its first part that changed: a journal of added messages
// is compacted once it passes what that costs, however long the text is, and after a change at
// the text's head (a contact) it is weighed against the whole text again.
TEST_F(MessagingJournalTest, TheJournalIsWeighedAgainstThePartsACompactionRewrites) {
  CompactionRule::setForTesting(CompactionRule{0, 1.0});
  constexpr size_t kPart = StoreJournal::kPartBytes;
  run(store().load());
  int added = 0;
  auto add = [&](int many) {
    run(store().batch([&]() -> QCoro::Task<void> {
      for (int i = 0; i < many; ++i, ++added)
        co_await store().addMessage(msg(kA, kB,
                                        QStringLiteral("message %1, long enough that a few thousand of them "
                                                       "fill a text of several parts")
                                            .arg(added),
                                        false, "2026-12-16T10:30:00.000"));
    }));
    run(store().saved());
  };
  add(10000);
  ASSERT_TRUE(store().flush());
  ASSERT_GT(size_t(text().size()), 8 * kPart);

  // Only added messages: compacted once the journal passes the last parts and the tail.
  size_t largest = 0;
  bool compacted = false;
  for (int b = 0; b < 200 && !compacted; ++b) {
    add(50);
    compacted = journal().count('\n') == 1;
    if (!compacted)
      largest = std::max(largest, size_t(journal().size()));
  }
  EXPECT_TRUE(compacted);
  EXPECT_LT(largest, 3 * kPart) << "weighed against more than the last parts";

  // A contact changed: the whole text is rewritten, so the journal grows on past that.
  run(store().addOrUpdateContact(Contact{kA, kB, QStringLiteral("Bob"), true, true}));
  while (size_t(journal().size()) < 4 * kPart) {
    add(50);
    ASSERT_GT(journal().count('\n'), 1) << "compacted at " << journal().size() << " bytes of journal";
  }
  restart();
  EXPECT_EQ(store().messagesWith(kA, kB).size(), added);
  EXPECT_EQ(store().contact(kA, kB)->nickname, QStringLiteral("Bob"));
}

TEST_F(MessagingJournalTest, ATornLastRecordIsDroppedAndTheRestReplayed) {
  putText(fixture("stored-before.json"));
  run(store().load());
  run(store().addMessage(msg(kA, kB, QStringLiteral("first"), false, "2026-12-16T10:30:00.000")));
  run(store().addMessage(msg(kA, kB, QStringLiteral("second"), false, "2026-12-16T10:31:00.000")));
  run(store().addMessage(msg(kA, kB, QStringLiteral("third"), false, "2026-12-16T10:32:00.000")));
  run(store().saved());
  QByteArray lines = journal();
  ASSERT_TRUE(lines.endsWith('\n'));
  // The crash fell in the middle of the last append.
  lines.chop(25);
  platform::writeFileAtomically(journalPath(), lines);
  restart();
  const auto messages = store().messagesWith(kA, kB);
  ASSERT_EQ(messages.size(), 6);
  EXPECT_EQ(messages[4].body, QStringLiteral("first"));
  EXPECT_EQ(messages[5].body, QStringLiteral("second"));
  // The next change is written whole, so nothing follows the torn piece.
  run(store().addMessage(msg(kA, kB, QStringLiteral("fourth"), false, "2026-12-16T10:33:00.000")));
  run(store().saved());
  restart();
  ASSERT_EQ(store().messagesWith(kA, kB).size(), 7);
  EXPECT_EQ(store().messagesWith(kA, kB)[6].body, QStringLiteral("fourth"));
}

// A line names an added message's owner and thread by an earlier message of the thread, which
// may be in the same line; lines written before name them in full. A line whose message names
// no message cannot be read, and is dropped with the rest as any such line.
TEST_F(MessagingJournalTest, AddedMessagesNameTheirThreadByAnEarlierMessage) {
  const QString kE = QStringLiteral("e5e5e5e5");
  putText(fixture("stored-before.json"));
  run(store().load());
  run(store().addMessage(msg(kA, kB, QStringLiteral("written whole"), false, "2026-12-16T10:29:00.000")));
  run(store().addMessage(msg(kA, kB, QStringLiteral("in b's thread"), false, "2026-12-16T10:30:00.000")));
  run(store().batch([&]() -> QCoro::Task<void> {
    const MessageRecord first = msg(kA, kE, QStringLiteral("a new thread"), false, "2026-12-16T10:31:00.000");
    const MessageRecord second = msg(kA, kE, QStringLiteral("and more"), true, "2026-12-16T10:32:00.000");
    co_await store().addMessage(first);
    co_await store().addMessage(second);
  }));
  run(store().saved());
  const QList<QByteArray> lines = journal().split('\n');
  ASSERT_EQ(lines.size(), 4) << journal().toStdString(); // the header, two lines, the last newline
  EXPECT_TRUE(lines[1].startsWith(R"({"add":[[)")) << lines[1].toStdString();
  EXPECT_FALSE(lines[1].contains("peerVladHex")) << lines[1].toStdString();
  EXPECT_EQ(lines[2].count("peerVladHex"), 1) << "the new thread's first message names it";
  restart();
  ASSERT_EQ(store().messagesWith(kA, kB).size(), 6);
  EXPECT_EQ(store().messagesWith(kA, kB).last().body, QStringLiteral("in b's thread"));
  const auto inE = store().messagesWith(kA, kE);
  ASSERT_EQ(inE.size(), 2);
  EXPECT_EQ(inE[1].body, QStringLiteral("and more"));
  EXPECT_TRUE(inE[1].mine);

  // Hand-written lines on the same text (its four messages with b, then "written whole").
  const QByteArray header = lines[0];
  const struct {
    const char *what;
    const char *line;
    const char *lastBody; // of b's thread once replayed
  } cases[] = {
      {"written before, in full",
       R"({"add":[{"ownerId":"a1a1a1a1a1a1a1a1","peerVladHex":"b2b2b2b2b2b2b2b2","body":"in full","mine":false,"time":"2026-12-16T10:40:00.000","verified":true,"error":"","read":false}]})",
       "in full"},
      {"naming an earlier message",
       R"({"add":[[1,{"body":"named","mine":false,"time":"2026-12-16T10:40:00.000","verified":true,"error":"","read":false}]]})",
       "named"},
      {"naming no message",
       R"({"add":[[99,{"body":"lost","mine":false,"time":"2026-12-16T10:40:00.000","verified":true,"error":"","read":false}]]})",
       "written whole"},
      {"without its object", R"({"add":[[1]]})", "written whole"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    platform::writeFileAtomically(journalPath(), header + '\n' + c.line + '\n');
    restart();
    const auto inB = store().messagesWith(kA, kB);
    ASSERT_FALSE(inB.isEmpty());
    EXPECT_EQ(inB.last().body, QString::fromUtf8(c.lastBody));
    EXPECT_EQ(inB.last().ownerId, kA);
    EXPECT_TRUE(store().messagesWith(kA, kE).isEmpty());
  }
}

TEST_F(MessagingJournalTest, AJournalOfAnotherTextIsIgnored) {
  putText(fixture("stored-before.json"));
  run(store().load());
  run(store().addMessage(msg(kA, kB, QStringLiteral("on the old text"), false, "2026-12-16T10:30:00.000")));
  run(store().saved());
  ASSERT_TRUE(store().flush());
  const QByteArray compacted = text();
  // The crash fell between the compaction's two renames: the new text is in place, its
  // journal still under its temporary name, the old journal (with the record the text now
  // holds) beside it.
  run(store().addMessage(msg(kA, kB, QStringLiteral("kept once"), false, "2026-12-16T10:31:00.000")));
  run(store().saved());
  const QByteArray oldJournal = journal();
  ASSERT_TRUE(store().flush());
  ASSERT_TRUE(QFile::rename(journalPath(), journalPath() + QStringLiteral(".next")));
  platform::writeFileAtomically(journalPath(), oldJournal);
  restart();
  EXPECT_EQ(store().messagesWith(kA, kB).size(), 6) << "no record is applied twice";
  EXPECT_FALSE(QFile::exists(journalPath() + QStringLiteral(".next")));

  // A text written by someone else (a backup restore) makes the journal stale.
  run(store().addMessage(msg(kA, kB, QStringLiteral("journaled"), false, "2026-12-16T10:32:00.000")));
  run(store().saved());
  store().resetForTesting();
  putText(compacted);
  run(store().load());
  EXPECT_EQ(store().messagesWith(kA, kB).size(), 5);
}

TEST_F(MessagingJournalTest, DeliveryReceiptsTravelWithTheirMessages) {
  run(store().load());
  run(store().batch([&]() -> QCoro::Task<void> {
    const MessageRecord m = msg(kA, kB, QStringLiteral("drained"), false, "2026-12-16T09:00:00.000");
    co_await store().addMessage(m);
    store().addDeliveryReceipt(kA, QStringLiteral("r1"));
  }));
  run(store().addMessage(msg(kA, kB, QStringLiteral("second"), false, "2026-12-16T09:00:01.000")));
  store().addDeliveryReceipt(kA, QStringLiteral("r2"));
  run(store().saved());
  restart();
  EXPECT_EQ(store().deliveryReceipts(kA), QStringList({"r1", "r2"}));
  EXPECT_TRUE(store().deliveryReceipts(kB).isEmpty());
  // The core syncs a confirm's ids behind its answer: the latest confirmed receipt of an owner
  // goes on into the next compaction, and only those confirmed before another confirm of the
  // same owner answered are left out.
  store().deliveryConfirmed(kA, QStringLiteral("r1"));
  ASSERT_TRUE(store().flush());
  restart();
  EXPECT_EQ(store().deliveryReceipts(kA), QStringList({"r1", "r2"}));
  // Each round journals a message, so that the flush compacts.
  auto compactAfter = [&](const char *text, const char *time) {
    run(store().addMessage(msg(kA, kB, QString::fromLatin1(text), false, time)));
    run(store().saved());
    ASSERT_TRUE(store().flush());
    restart();
  };
  store().deliveryConfirmed(kA, QStringLiteral("r1"));
  store().deliveryConfirmed(kB, QString()); // another owner's confirm settles nothing of kA's
  compactAfter("third", "2026-12-16T09:00:02.000");
  EXPECT_EQ(store().deliveryReceipts(kA), QStringList({"r1", "r2"}));
  store().deliveryConfirmed(kA, QStringLiteral("r1"));
  store().deliveryConfirmed(kA, QStringLiteral("r2"));
  compactAfter("fourth", "2026-12-16T09:00:03.000");
  EXPECT_EQ(store().deliveryReceipts(kA), QStringList({"r2"}));
  EXPECT_EQ(store().messagesWith(kA, kB).size(), 4);
}

TEST_F(MessagingJournalTest, AnUnreadableTextLeavesTheStoreReadOnly) {
  const QByteArray before = fixture("stored-before.json");
  putText(before);
  StoreJournal::setReadFailureForTesting(QStringLiteral("Input/output error"));
  run(store().load());
  EXPECT_TRUE(store().readOnlyReason().contains(QStringLiteral("Input/output error")));
  run(store().addMessage(msg(kA, kB, QStringLiteral("not written"), false, "2026-12-16T10:30:00.000")));
  EXPECT_THROW(run(store().saved()), StoreError);
  EXPECT_FALSE(store().flush());
  EXPECT_EQ(text(), before) << "nothing is written over chats that could not be read";
  EXPECT_FALSE(QFile::exists(journalPath()));
  // Once the text can be read again (the next start), everything is there.
  StoreJournal::setReadFailureForTesting(std::nullopt);
  restart();
  EXPECT_TRUE(store().readOnlyReason().isEmpty());
  EXPECT_EQ(store().messagesWith(kA, kB).size(), 4);
}

int main(int argc, char **argv) {
  return tallowmark::testing::runAllTests(argc, argv);
}
