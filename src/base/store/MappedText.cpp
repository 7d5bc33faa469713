/*
 * Keeps one read-only text behind a single view, whoever holds its bytes: a mapping, memory kept
 * by a shared owner, or a string of its own. The factories fill the fields and the rest follows
 * from them: a non-null m_map is the text, else m_bytes is, and a non-zero m_mapped marks a range
 * this object has to unmap. Moves hand that duty on.
 */
#include "MappedText.h"

#include "StoreFiles.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace tallowmark {

MappedText::MappedText() = default;

MappedText::~MappedText() {
  unmap();
}

// The source's m_map and m_mapped are cleared so that its destructor finds nothing to unmap;
// otherwise the range would be unmapped twice.
MappedText::MappedText(MappedText &&other) noexcept
    : m_map(std::exchange(other.m_map, nullptr)), m_size(std::exchange(other.m_size, 0)),
      m_mapped(std::exchange(other.m_mapped, 0)), m_owner(std::move(other.m_owner)),
      m_bytes(std::move(other.m_bytes)) {}

MappedText &MappedText::operator=(MappedText &&other) noexcept {
  if (this != &other) {
    // The old range goes first, while m_map and m_mapped still describe it.
    unmap();
    m_map = std::exchange(other.m_map, nullptr);
    m_size = std::exchange(other.m_size, 0);
    m_mapped = std::exchange(other.m_mapped, 0);
    m_owner = std::move(other.m_owner);
    m_bytes = std::move(other.m_bytes);
  }
  return *this;
}

// Leaves the fields set, so a caller must overwrite them or be destroying the object.
void MappedText::unmap() {
  if (m_map && m_mapped)
    ::munmap(const_cast<char *>(m_map), m_mapped);
}

void MappedText::releasePages() {
  // Only a mapping: the pages of bytes held in memory would be lost, not released.
  if (m_map && m_mapped)
    ::madvise(const_cast<char *>(m_map), m_size, MADV_DONTNEED);
}

MappedText MappedText::ofMapping(const char *map, size_t size, size_t mapped) {
  MappedText out;
  out.m_map = map;
  out.m_size = size;
  out.m_mapped = mapped;
  return out;
}

MappedText MappedText::ofBytes(std::string bytes) {
  MappedText out;
  out.m_bytes = std::move(bytes);
  return out;
}

MappedText MappedText::ofHeld(std::string_view bytes, std::shared_ptr<const void> owner) {
  MappedText out;
  // An empty text is the empty string: a null pointer would read as no text.
  out.m_map = bytes.empty() ? "" : bytes.data();
  out.m_size = bytes.size();
  out.m_owner = std::move(owner);
  return out;
}

std::optional<MappedText> MappedText::ofFile(const QString &path) {
  int fd = ::open(storefiles::native(path).c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT)
      return std::nullopt;
    storefiles::fail("cannot open", path, errno);
  }
  struct stat st {};
  // An empty file goes to readAll below, as mmap refuses a length of zero.
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0) {
    const size_t size = static_cast<size_t>(st.st_size);
    void *map = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE | MAP_POPULATE, fd, 0);
    if (map != MAP_FAILED) {
      ::close(fd);
      return ofMapping(static_cast<const char *>(map), size, size);
    }
  }
  ::close(fd);
  std::optional<std::string> bytes = storefiles::readAll(path);
  if (!bytes)
    return std::nullopt;
  return ofBytes(std::move(*bytes));
}

} // namespace tallowmark
