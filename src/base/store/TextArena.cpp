#include "TextArena.h"

#include "base/json/JsonPullReader.h"

#include <QByteArray>

#include <algorithm>
#include <cstring>
#include <string>

namespace tallowmark {

namespace {

constexpr size_t kArenaBlock = 64 * 1024;

} // namespace

void TextRun::tooLong() {
  throw json::JsonError("a text of more than 4 GB in a message");
}

QString TextRun::decoded() const {
  // The quotes around the run are the stored text's own.
  std::string scratch;
  json::PullReader r(std::string_view(data - 1, size_t(size) + 2));
  const std::string_view v = r.string(scratch);
  return QString::fromUtf8(v.data(), static_cast<qsizetype>(v.size()));
}

TextRun TextArena::copy(std::string_view utf8) {
  if (utf8.empty())
    return {};
  const uint32_t n = TextRun::sizeOf(utf8.size());
  if (n > m_left) {
    // A text larger than a block gets one of its own; the rest of the current block stays in use.
    const size_t block = std::max<size_t>(kArenaBlock, n);
    m_blocks.push_back(std::make_unique<char[]>(block));
    m_free = m_blocks.back().get();
    m_left = block;
  }
  std::memcpy(m_free, utf8.data(), n);
  TextRun s{m_free, n, false};
  m_free += n;
  m_left -= n;
  return s;
}

TextRun TextArena::copy(const QString &text) {
  if (text.isEmpty())
    return {};
  const QByteArray utf8 = text.toUtf8();
  return copy(std::string_view(utf8.constData(), static_cast<size_t>(utf8.size())));
}

} // namespace tallowmark
