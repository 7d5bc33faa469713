// The texts of mapped records: runs decoded as written, and arena copies that stay where they
// were put while more are added, a text larger than a block among them.
#include "base/store/TextArena.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace tallowmark;

namespace {

TextRun runIn(const std::string &quoted, bool escaped) {
  // The run lies between the quotes of the stored text.
  return TextRun{quoted.data() + 1, TextRun::sizeOf(quoted.size() - 2), escaped};
}

} // namespace

TEST(TextArenaTest, ARunReadsAsWrittenAndEscapesAreDecoded) {
  struct Row {
    std::string stored;
    bool escaped;
    QString text;
  };
  const Row rows[] = {
      {"\"plain\"", false, QStringLiteral("plain")},
      {"\"\"", false, QString()},
      {"\"Bob \\\"B\\\" \\\\ \\u00e9\"", true, QStringLiteral("Bob \"B\" \\ é")},
      {"\"line\\nbreak\"", true, QStringLiteral("line\nbreak")},
      {"\"é ü\"", false, QStringLiteral("é ü")},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(row.stored);
    EXPECT_EQ(runIn(row.stored, row.escaped).text(), row.text);
  }
}

TEST(TextArenaTest, CopiesStayWhereTheyWerePutAsBlocksFill) {
  TextArena arena;
  std::vector<std::pair<TextRun, std::string>> made;
  for (int i = 0; i < 5000; ++i) {
    // Mostly small texts, and now and then one larger than a block.
    const std::string text = i % 1000 == 999 ? std::string(100 * 1024, char('a' + i % 26))
                                             : "text " + std::to_string(i) + std::string(size_t(i % 40), 'x');
    made.emplace_back(arena.copy(text), text);
  }
  made.emplace_back(arena.copy(QStringLiteral("é from a QString")), "é from a QString");
  for (const auto &[run, text] : made) {
    ASSERT_EQ(std::string(run.data, run.size), text);
    EXPECT_FALSE(run.escaped);
  }
  EXPECT_TRUE(arena.copy(std::string_view()).empty());
  EXPECT_TRUE(arena.copy(QString()).empty());
}
