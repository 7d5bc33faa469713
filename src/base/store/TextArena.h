// The texts of records that keep none of their own: runs of UTF-8 in the stored text they were
// read from (kept mapped while a record points into it), or in an arena of blocks for the
// records made later. A run that holds JSON escapes is kept as written, between its quotes,
// and decoded when it is asked for.
#pragma once

#include <QString>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

namespace tallowmark {

struct TextRun {
  const char *data = nullptr;
  uint32_t size = 0;
  bool escaped = false;

  bool empty() const { return size == 0; }
  QString text() const {
    if (size == 0)
      return QString();
    return escaped ? decoded() : QString::fromUtf8(data, static_cast<qsizetype>(size));
  }
  // The size of a text of n bytes as a run keeps it; throws json::JsonError past 4 GB. Inline:
  // the load asks it for each text of each record.
  static uint32_t sizeOf(size_t n) {
    if (n > UINT32_MAX)
      tooLong();
    return static_cast<uint32_t>(n);
  }

private:
  QString decoded() const;
  [[noreturn]] static void tooLong();
};

// Copies texts into blocks that never move, so runs into them stay valid as more are added.
class TextArena {
public:
  TextRun copy(std::string_view utf8);
  TextRun copy(const QString &text);

private:
  std::vector<std::unique_ptr<char[]>> m_blocks;
  char *m_free = nullptr;
  size_t m_left = 0;
};

} // namespace tallowmark
