// A stored text as read: a file, or parts side by side in one range, mapped from the page cache
// (a text of tens of megabytes costs no copy and no fresh memory), or its bytes where it cannot
// be mapped, or bytes a caller holds. A stored text is only ever replaced, never written in
// place, so a mapping keeps the bytes that were read.
#pragma once

#include <QString>

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace tallowmark {

class MappedText {
public:
  // Defined with the class's functions: a default on its first declaration would leave
  // std::optional<MappedText> unconstructible under clang, asked before the class is complete.
  MappedText();
  ~MappedText();
  MappedText(MappedText &&other) noexcept;
  MappedText &operator=(MappedText &&other) noexcept;
  MappedText(const MappedText &) = delete;
  MappedText &operator=(const MappedText &) = delete;

  // The file mapped read-only with its pages mapped at once, or read when it cannot be mapped
  // (an empty file, a file system without mappings); none when it does not exist. Throws
  // platform::IoError.
  static std::optional<MappedText> ofFile(const QString &path);
  // A range of `mapped` bytes (whole pages) that this text unmaps; its first `size` are the text.
  static MappedText ofMapping(const char *map, size_t size, size_t mapped);
  static MappedText ofBytes(std::string bytes);
  // Bytes the caller holds: `owner` keeps them as long as the text lives.
  static MappedText ofHeld(std::string_view bytes, std::shared_ptr<const void> owner);

  std::string_view view() const {
    return m_map ? std::string_view(m_map, m_size) : std::string_view(m_bytes);
  }
  size_t size() const { return view().size(); }
  // Lets a mapped text's pages leave the process (they stay in the page cache and come back
  // when read again); the view stays valid.
  void releasePages();

private:
  void unmap();

  const char *m_map = nullptr;
  size_t m_size = 0;
  // The mapped range (m_size rounded up to whole pages); 0: m_map points into the bytes
  // m_owner keeps.
  size_t m_mapped = 0;
  std::shared_ptr<const void> m_owner;
  std::string m_bytes;
};

} // namespace tallowmark
