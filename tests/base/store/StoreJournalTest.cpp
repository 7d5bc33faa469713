// The stored text and its journal on disk: the single file of older installations and the text
// in parts, which layout is the text after a whole write stopped at each of its steps, a file
// written by someone else winning over the parts, a missing or short part, and the parts a
// whole write keeps.
#include "tests/platform/ClockTestSupport.h"

#include "base/store/StoreJournal.h"

#include "platform/AtomicFile.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <sys/stat.h>

#include <string>
#include <vector>

using namespace tallowmark;

namespace {

constexpr size_t kPart = StoreJournal::kPartBytes;

// A text of `bytes` bytes whose parts all differ, so a part written at the wrong offset shows.
std::string textOf(size_t bytes, char seed) {
  std::string out(bytes, ' ');
  for (size_t i = 0; i < bytes; ++i)
    out[i] = char('a' + (i / 977 + size_t(seed)) % 26);
  return out;
}

void putFile(const QString &path, std::string_view bytes) {
  platform::writeFileAtomically(path, QByteArray(bytes.data(), qsizetype(bytes.size())));
}

class StoreJournalTest : public ::testing::Test {
protected:
  void SetUp() override { ASSERT_TRUE(m_dir.isValid()); }
  void TearDown() override { StoreJournal::setWholeWriteStopForTesting(std::nullopt); }

  QString textPath() const { return m_dir.path() + QStringLiteral("/store.json"); }
  QStringList partFiles() const { return QDir(StoreJournal(textPath()).partsPath()).entryList(QDir::Files); }

  // An older installation: the text as one file, its journal naming it, and two records.
  void putSingleFile(const std::string &text) {
    putFile(textPath(), text);
    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(textPath()).constData(), &st), 0);
    const std::string journal = "{\"journal\":1,\"inode\":" + std::to_string(st.st_ino) +
                                ",\"size\":" + std::to_string(st.st_size) + "}\nrecord 1\nrecord 2\n";
    putFile(StoreJournal(textPath()).journalPath(), journal);
  }

  // The text in parts with two records after it.
  void putParts(const std::string &text) {
    StoreJournal j(textPath());
    j.load();
    j.writeWhole(text, "{}");
    j.append("record 1\nrecord 2\n");
  }

  // What a fresh process reads, and what a backup reads without settling anything first.
  void expectStored(const std::string &text, const std::vector<std::string> &records) {
    const std::optional<StoreJournal::Text> read = StoreJournal::readStored(textPath());
    ASSERT_TRUE(read);
    EXPECT_TRUE(read->view() == text) << "read for a backup";
    StoreJournal j(textPath());
    StoreJournal::Loaded loaded = j.load();
    ASSERT_TRUE(loaded.text);
    EXPECT_TRUE(loaded.text->view() == text) << "loaded text of " << loaded.text->size() << " bytes";
    EXPECT_TRUE(loaded.matches);
    EXPECT_EQ(loaded.records, records);
    EXPECT_FALSE(QFile::exists(j.journalPath() + QStringLiteral(".next")));
  }

  QTemporaryDir m_dir;
};

} // namespace

// A whole write that stops after each of its steps leaves either the old text with its journal
// or the new one, never a mix and never an empty store; from the single file and from parts.
// The new one counts once its journal is complete beside its parts and the single file is gone.
TEST_F(StoreJournalTest, AWholeWriteStoppedAtEachStepLeavesTheOldTextOrTheNew) {
  const std::string oldText = textOf(2 * kPart + 100, 0);
  // The same first part, then bytes that differ: the second write keeps one part.
  const std::string newText = oldText.substr(0, kPart) + textOf(2 * kPart + 5000, 3);
  const std::vector<std::string> oldRecords{"record 1", "record 2"};
  struct Row {
    bool fromParts;
    std::optional<int> stopAfter;
    bool isNew;
  };
  const Row rows[] = {{false, 1, false}, {false, 2, false}, {false, 3, false}, {false, 4, true},
                      {false, 5, true},  {false, {}, true}, {true, 1, false},  {true, 2, false},
                      {true, 3, true},   {true, 4, true},   {true, 5, true},   {true, {}, true}};
  for (const Row &row : rows) {
    SCOPED_TRACE(::testing::Message() << (row.fromParts ? "from parts" : "from the single file")
                                      << ", stopped after step " << row.stopAfter.value_or(0));
    QDir(m_dir.path()).removeRecursively();
    QDir().mkpath(m_dir.path());
    if (row.fromParts)
      putParts(oldText);
    else
      putSingleFile(oldText);
    expectStored(oldText, oldRecords);
    {
      StoreJournal j(textPath());
      j.load();
      StoreJournal::setWholeWriteStopForTesting(row.stopAfter);
      if (row.stopAfter)
        EXPECT_THROW(j.writeWhole(newText, "{}"), platform::IoError);
      else
        j.writeWhole(newText, "{}");
      StoreJournal::setWholeWriteStopForTesting(std::nullopt);
    }
    if (row.isNew)
      expectStored(newText, {});
    else
      expectStored(oldText, oldRecords);
    EXPECT_EQ(QFile::exists(textPath()), !row.isNew && !row.fromParts);

    // The next whole write goes on from there and leaves only its own parts.
    const std::string last = newText + "tail";
    {
      StoreJournal j(textPath());
      j.load();
      j.writeWhole(last, "{}");
    }
    expectStored(last, {});
    EXPECT_EQ(partFiles().size(), 4) << partFiles().join(QLatin1Char(' ')).toStdString();
  }
}

// A text written as one file by someone else (a backup restore) is the text, and the journal
// of the parts counts no more; the next whole write takes the parts back.
TEST_F(StoreJournalTest, ASingleFileWrittenBesideThePartsWins) {
  putParts(textOf(kPart + 10, 0));
  const std::string restored = textOf(1000, 7);
  putFile(textPath(), restored);
  {
    const std::optional<StoreJournal::Text> read = StoreJournal::readStored(textPath());
    ASSERT_TRUE(read);
    EXPECT_TRUE(read->view() == restored);
    StoreJournal j(textPath());
    StoreJournal::Loaded loaded = j.load();
    ASSERT_TRUE(loaded.text);
    EXPECT_TRUE(loaded.text->view() == restored);
    EXPECT_FALSE(loaded.matches);
    EXPECT_TRUE(loaded.records.empty());
    EXPECT_TRUE(loaded.untidy);
    j.writeWhole(restored + "x", "{}");
  }
  expectStored(restored + "x", {});
  EXPECT_FALSE(QFile::exists(textPath()));
  EXPECT_EQ(partFiles().size(), 1);
}

// A part that is gone or of another size leaves the store unreadable, not empty; a fresh journal
// whose parts are not all there is not taken over the one in place.
TEST_F(StoreJournalTest, AMissingOrShortPartIsAnErrorNotAnEmptyStore) {
  const std::string text = textOf(3 * kPart + 10, 0);
  enum class Damage { removeFirst, removeLast, shortenLast, lengthenMiddle };
  for (Damage damage :
       {Damage::removeFirst, Damage::removeLast, Damage::shortenLast, Damage::lengthenMiddle}) {
    SCOPED_TRACE(int(damage));
    QDir(m_dir.path()).removeRecursively();
    QDir().mkpath(m_dir.path());
    putParts(text);
    const QString parts = StoreJournal(textPath()).partsPath() + QLatin1Char('/');
    QStringList files = partFiles();
    std::sort(files.begin(), files.end(), [](const QString &a, const QString &b) {
      return a.section(QLatin1Char('-'), 1).toInt() < b.section(QLatin1Char('-'), 1).toInt();
    });
    ASSERT_EQ(files.size(), 4);
    switch (damage) {
    case Damage::removeFirst:
      QFile::remove(parts + files[0]);
      break;
    case Damage::removeLast:
      QFile::remove(parts + files[3]);
      break;
    case Damage::shortenLast:
      QFile::resize(parts + files[3], 5);
      break;
    case Damage::lengthenMiddle:
      QFile::resize(parts + files[1], qint64(kPart + 1));
      break;
    }
    StoreJournal j(textPath());
    try {
      j.load();
      ADD_FAILURE() << "loaded";
    } catch (const platform::IoError &e) {
      EXPECT_NE(std::string(e.what()).find("part"), std::string::npos) << e.what();
    }
    EXPECT_THROW(StoreJournal::readStored(textPath()), platform::IoError);
    EXPECT_EQ(partFiles().size(), 4 - (damage == Damage::removeFirst || damage == Damage::removeLast));
  }

  // A fresh journal naming a part that was never written: the journal in place is the text.
  QDir(m_dir.path()).removeRecursively();
  QDir().mkpath(m_dir.path());
  putParts(text);
  const StoreJournal paths(textPath());
  QFile journal(paths.journalPath());
  ASSERT_TRUE(journal.open(QIODevice::ReadOnly));
  const QByteArray header = journal.readLine();
  QByteArray fresh = header;
  fresh.replace("\",262144]", "x\",262144]");
  ASSERT_NE(fresh, header);
  putFile(paths.journalPath() + QStringLiteral(".next"), fresh.toStdString());
  expectStored(text, {"record 1", "record 2"});
}

// A whole write writes only the parts whose bytes changed, under new names; a text read
// before keeps its bytes while later writes replace and delete its parts.
TEST_F(StoreJournalTest, AWholeWriteKeepsThePartsItStillHas) {
  const std::string first = textOf(4 * kPart + 300, 0);
  StoreJournal j(textPath());
  j.load();
  const size_t header = 200; // at most, for five parts
  size_t written = j.writeWhole(first, "{}");
  EXPECT_GT(written, first.size());
  EXPECT_LT(written, first.size() + header);
  std::optional<StoreJournal::Text> held = StoreJournal::readStored(textPath());
  ASSERT_TRUE(held);

  struct Row {
    const char *what;
    std::string text;
    size_t changedBytes; // of the text, the journal's header aside
  };
  std::string grown = first + std::string(700, 'z'); // a longer last part
  std::string inFourth = grown;
  inFourth[3 * kPart + 17] = '#';
  std::string inFirst = inFourth;
  inFirst[0] = '#';
  const Row rows[] = {
      {"the same text", first, 0},
      {"bytes added at the end", grown, 1000},
      {"a byte changed in the fourth part", inFourth, kPart},
      {"a byte changed in the first part", inFirst, kPart},
      {"a shorter text ending on a part's end", inFirst.substr(0, 2 * kPart), 0},
  };
  size_t reported = 0;
  for (const Row &row : rows) {
    SCOPED_TRACE(row.what);
    written = j.writeWhole(row.text, "{}", [&](size_t n) { reported = n; });
    EXPECT_EQ(written, reported);
    EXPECT_GE(written, row.changedBytes);
    EXPECT_LT(written, row.changedBytes + header);
    expectStored(row.text, {});
    EXPECT_EQ(size_t(partFiles().size()), (row.text.size() + kPart - 1) / kPart);
  }
  EXPECT_TRUE(held->view() == first) << "a mapped text is never written in place";
}

int main(int argc, char **argv) {
  return tallowmark::testing::runAllTests(argc, argv);
}
