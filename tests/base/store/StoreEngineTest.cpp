// The storage engine with plain lines for records: what an open reads back after appends,
// whole writes and flushes; when a change goes as a whole text; a failed write; a whole write
// stopped as a crash would stop it; an unreadable text; and stored bytes kept as they are.
#include "tests/platform/ClockTestSupport.h"

#include "base/store/StoreEngine.h"
#include "base/store/StoreJournal.h"

#include "BuildPaths.h"
#include "platform/AtomicFile.h"

#include <QDir>
#include <QFile>
#include <QObject>
#include <QTemporaryDir>

#include <stdexcept>
#include <string>
#include <vector>

using namespace tallowmark;

namespace {

constexpr size_t kPart = textparts::kPartBytes;
constexpr size_t kChunk = 4;

// A text of a head, `records` records of 100 bytes in a list, and a tail; where each chunk of
// kChunk records begins and where the list ends.
StoreEngine::Whole textOf(size_t records, char fill = 'r') {
  StoreEngine::Whole w;
  w.text = "{\"head\":[";
  for (size_t i = 0; i < records; ++i) {
    if (i % kChunk == 0)
      w.chunkStarts.push_back(w.text.size());
    w.text += std::string(99, char(fill + i % 7)) + ',';
  }
  w.listEnd = w.text.size();
  w.text += "],\"tail\":1}";
  return w;
}

std::string text(const std::shared_ptr<MappedText> &t) {
  return t ? std::string(t->view()) : std::string("(none)");
}

class StoreEngineTest : public ::testing::Test {
protected:
  void SetUp() override { ASSERT_TRUE(m_dir.isValid()); }
  void TearDown() override {
    CompactionRule::setForTesting(std::nullopt);
    StoreJournal::setWholeWriteStopForTesting(std::nullopt);
    StoreJournal::setReadFailureForTesting(std::nullopt);
  }

  QString textPath() const { return m_dir.path() + QStringLiteral("/store.json"); }

  // A fresh engine's open, as a new process reads the store.
  StoreEngine::Opened reopen() {
    StoreEngine e(kChunk, &m_parent);
    return e.open(textPath());
  }

  void compact(StoreEngine &e, const StoreEngine::Whole &w, size_t records, const char *reason = "text") {
    e.compact([w] { return w; }, "{}", records, reason);
  }

  QObject m_parent;
  QTemporaryDir m_dir;
};

} // namespace

// What a later open reads: nothing at first, the records appended since the last whole text in
// their order, none after a whole write, and the journal folded in by a flush.
TEST_F(StoreEngineTest, AnOpenReadsTheLastWholeTextAndTheBatchesAppendedSince) {
  StoreEngine e(kChunk, &m_parent);
  StoreEngine::Opened first = e.open(textPath());
  EXPECT_FALSE(first.text);
  EXPECT_TRUE(first.records.empty());
  e.opened(false);
  EXPECT_TRUE(e.wholeDue()) << "a store without a text writes a whole one first";

  const StoreEngine::Whole w = textOf(10);
  compact(e, w, 10);
  e.append("one\n");
  e.append("two\nthree\n");
  ASSERT_TRUE(e.wait());

  std::vector<std::string> whatFlushWrote;
  {
    StoreEngine::Opened o = reopen();
    EXPECT_EQ(text(o.text), w.text);
    EXPECT_TRUE(o.inParts);
    EXPECT_EQ(o.records, (std::vector<std::string>{"one", "two", "three"}));
  }
  const StoreEngine::Whole folded = textOf(13);
  EXPECT_TRUE(e.flush(false, [&](const char *reason) {
    whatFlushWrote.emplace_back(reason);
    compact(e, folded, 13, reason);
  }));
  EXPECT_EQ(whatFlushWrote, std::vector<std::string>{"compaction"});
  StoreEngine::Opened o = reopen();
  EXPECT_EQ(text(o.text), folded.text);
  EXPECT_TRUE(o.records.empty());

  whatFlushWrote.clear();
  EXPECT_TRUE(e.flush(true, [&](const char *reason) {
    whatFlushWrote.emplace_back(reason);
    compact(e, folded, 13, reason);
  }));
  EXPECT_EQ(whatFlushWrote, std::vector<std::string>{"text"});
  EXPECT_TRUE(e.flush(false, [&](const char *reason) { whatFlushWrote.emplace_back(reason); }));
  EXPECT_EQ(whatFlushWrote.size(), 1u) << "a flush with nothing new writes nothing";
}

// A change goes as a whole text once the journal passes the floor and the bytes a whole write
// would rewrite: those from the first chunk changed on, all of them when the head changed, the
// tail's part when only records were added.
TEST_F(StoreEngineTest, AChangeGoesWholeOnceTheJournalPassesWhatAWholeWriteRewrites) {
  // 16 chunks of 4 records: about 2.5 parts.
  const size_t records = 64 * 100;
  const StoreEngine::Whole w = textOf(records);
  ASSERT_GT(w.text.size(), 2 * kPart);
  struct Row {
    const char *name;
    std::optional<size_t> changed; // the first record changed; none: only records added
    bool head;
    size_t journalBytes;
    bool due;
  };
  const size_t tailPart = w.text.size() - w.text.size() / kPart * kPart;
  const Row rows[] = {
      {"added records, journal under the tail's part", std::nullopt, false, tailPart / 2, false},
      {"added records, journal past the tail's part", std::nullopt, false, tailPart + 100, true},
      {"the last chunk changed, journal under its part", records - 1, false, tailPart / 2, false},
      {"the first chunk changed, journal under the whole text", 0, false, w.text.size() - 100, false},
      {"the first chunk changed, journal past the whole text", 0, false, w.text.size() + 100, true},
      {"the head changed, journal under the whole text", std::nullopt, true, w.text.size() - 100, false},
      {"the head changed, journal past the whole text", std::nullopt, true, w.text.size() + 100, true},
  };
  CompactionRule::setForTesting(CompactionRule{0, 1.0});
  for (const Row &row : rows) {
    SCOPED_TRACE(row.name);
    QDir(m_dir.path()).removeRecursively();
    QDir().mkpath(m_dir.path());
    StoreEngine e(kChunk, &m_parent);
    e.open(textPath());
    e.opened(false);
    compact(e, w, records);
    ASSERT_TRUE(e.wait());
    EXPECT_FALSE(e.wholeDue());
    // The header and its slack count as journal bytes: appended lines make up the rest.
    const size_t counted = std::string("{}").size() + 64;
    if (row.journalBytes > counted)
      e.append(std::string(row.journalBytes - counted - 1, 'x') + '\n');
    if (row.changed)
      e.recordChanged(*row.changed);
    if (row.head)
      e.headChanged();
    EXPECT_EQ(e.wholeDue(), row.due);
  }
}

// A write that fails leaves the next change to go whole at once; the text on disk stays what
// the last good write left.
TEST_F(StoreEngineTest, AFailedWriteMakesTheNextChangeWhole) {
  StoreEngine e(kChunk, &m_parent);
  e.open(textPath());
  e.opened(false);
  const StoreEngine::Whole good = textOf(8);
  compact(e, good, 8);
  ASSERT_TRUE(e.wait());
  ASSERT_FALSE(e.wholeDue());

  std::vector<std::string> told;
  e.setWriteHookForTesting([&](const QString &what, size_t) {
    told.push_back(what.toStdString());
    throw std::runtime_error("the disk is full");
  });
  e.append("lost\n");
  EXPECT_FALSE(e.wait());
  EXPECT_EQ(told, std::vector<std::string>{"journal"});
  EXPECT_FALSE(e.lastError().isEmpty());
  EXPECT_TRUE(e.wholeDue());

  e.setWriteHookForTesting(nullptr);
  const StoreEngine::Whole next = textOf(9);
  compact(e, next, 9);
  EXPECT_TRUE(e.wait());
  EXPECT_TRUE(e.lastError().isEmpty());
  StoreEngine::Opened o = reopen();
  EXPECT_EQ(text(o.text), next.text);
  EXPECT_TRUE(o.records.empty());
}

// A whole write stopped after each of its steps: the next open reads the old text with its
// records or the new one without, and the engine that opens it writes on from there.
TEST_F(StoreEngineTest, AWholeWriteStoppedAtAnyStepOpensAsTheOldTextOrTheNew) {
  const StoreEngine::Whole oldText = textOf(4000, 'a');
  const StoreEngine::Whole newText = textOf(4100, 'k');
  for (int step = 1; step <= 5; ++step) {
    SCOPED_TRACE(::testing::Message() << "stopped after step " << step);
    QDir(m_dir.path()).removeRecursively();
    QDir().mkpath(m_dir.path());
    {
      StoreEngine e(kChunk, &m_parent);
      e.open(textPath());
      e.opened(false);
      compact(e, oldText, 4000);
      e.append("kept\n");
      ASSERT_TRUE(e.wait());
      StoreJournal::setWholeWriteStopForTesting(step);
      compact(e, newText, 4100);
      EXPECT_FALSE(e.wait());
      StoreJournal::setWholeWriteStopForTesting(std::nullopt);
    }
    StoreEngine e(kChunk, &m_parent);
    StoreEngine::Opened o = e.open(textPath());
    if (text(o.text) == newText.text) {
      EXPECT_GE(step, 3) << "the new text counts once its journal is complete";
      EXPECT_TRUE(o.records.empty());
    } else {
      EXPECT_EQ(text(o.text), oldText.text);
      EXPECT_EQ(o.records, std::vector<std::string>{"kept"});
    }
    e.opened(false);
    e.append("after\n");
    ASSERT_TRUE(e.wait());
    StoreEngine::Opened again = reopen();
    EXPECT_EQ(text(again.text), text(o.text));
    ASSERT_FALSE(again.records.empty());
    EXPECT_EQ(again.records.back(), "after");
  }
}

// A crash in the middle of an append leaves a torn last line: the open drops it, replays the
// lines before it and writes the next change whole; so does a line the store could not read.
TEST_F(StoreEngineTest, ATornOrUnreadableLastLineIsDroppedAndTheNextWriteIsWhole) {
  const StoreEngine::Whole w = textOf(8);
  {
    StoreEngine e(kChunk, &m_parent);
    e.open(textPath());
    e.opened(false);
    compact(e, w, 8);
    e.append("one\n");
    ASSERT_TRUE(e.wait());
  }
  QFile journal(StoreJournal(textPath()).journalPath());
  ASSERT_TRUE(journal.open(QIODevice::Append));
  journal.write("tw");
  journal.close();

  StoreEngine e(kChunk, &m_parent);
  StoreEngine::Opened o = e.open(textPath());
  EXPECT_EQ(text(o.text), w.text);
  EXPECT_EQ(o.records, std::vector<std::string>{"one"});
  e.opened(false);
  EXPECT_TRUE(e.wholeDue());
  compact(e, textOf(9), 9);
  ASSERT_TRUE(e.wait());

  StoreEngine again(kChunk, &m_parent);
  ASSERT_EQ(again.open(textPath()).records, std::vector<std::string>{});
  again.opened(false);
  EXPECT_FALSE(again.wholeDue());
  again.append("unreadable\n");
  ASSERT_TRUE(again.wait());
  StoreEngine last(kChunk, &m_parent);
  EXPECT_EQ(last.open(textPath()).records, std::vector<std::string>{"unreadable"});
  last.opened(true);
  EXPECT_TRUE(last.wholeDue());
}

// A text that cannot be read is an error, and the engine writes nothing over it.
TEST_F(StoreEngineTest, AnUnreadableTextIsAnErrorAndNothingIsWritten) {
  {
    StoreEngine e(kChunk, &m_parent);
    e.open(textPath());
    e.opened(false);
    compact(e, textOf(8), 8);
    ASSERT_TRUE(e.wait());
  }
  StoreEngine e(kChunk, &m_parent);
  StoreJournal::setReadFailureForTesting(QStringLiteral("an I/O error"));
  EXPECT_THROW(e.open(textPath()), platform::IoError);
  StoreJournal::setReadFailureForTesting(std::nullopt);
  EXPECT_FALSE(e.isOpen());
  e.append("dropped\n");
  compact(e, textOf(1), 1);
  EXPECT_FALSE(e.hasUnsaved());
  StoreEngine::Opened o = reopen();
  EXPECT_EQ(text(o.text), textOf(8).text);
  EXPECT_TRUE(o.records.empty());
}

// The chat store's stored text as an older installation left it (one file) reads byte for byte,
// and a whole write of the same bytes into parts reads them back unchanged.
TEST_F(StoreEngineTest, AStoredTextReadsAndWritesBackByteForByte) {
  QFile f(testpaths::path(TM_TEST_DATA "/messaging/stored-before.json"));
  ASSERT_TRUE(f.open(QIODevice::ReadOnly));
  const QByteArray bytes = f.readAll();
  platform::writeFileAtomically(textPath(), bytes);
  const std::string stored(bytes.constData(), size_t(bytes.size()));

  StoreEngine e(kChunk, &m_parent);
  StoreEngine::Opened o = e.open(textPath());
  EXPECT_EQ(text(o.text), stored);
  EXPECT_FALSE(o.inParts);
  e.opened(false);
  EXPECT_TRUE(e.wholeDue()) << "a text without its journal is written whole at the next change";
  StoreEngine::Whole same;
  same.text = stored;
  compact(e, same, 0);
  ASSERT_TRUE(e.wait());
  EXPECT_FALSE(QFile::exists(textPath()));
  const std::optional<MappedText> back = StoreJournal::readStored(textPath());
  ASSERT_TRUE(back);
  EXPECT_TRUE(back->view() == stored);
}

int main(int argc, char **argv) {
  return tallowmark::testing::runAllTests(argc, argv);
}
