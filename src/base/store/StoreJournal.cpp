#include "StoreJournal.h"

#include "platform/AtomicFile.h"

#include <QFileInfo>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace tallowmark {

namespace {

std::mutex g_faultMutex;
std::optional<QString> g_readFault;
std::optional<StoreJournal::Compaction> g_compaction;

[[noreturn]] void fail(const char *what, const QString &path, int err) {
  throw platform::IoError(std::string(what) + " " + path.toStdString() + ": " + std::strerror(err));
}

std::string native(const QString &path) {
  return QFile::encodeName(path).toStdString();
}

// The whole file, or none when it does not exist.
std::optional<std::string> readAll(const QString &path) {
  int fd = ::open(native(path).c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT)
      return std::nullopt;
    fail("cannot open", path, errno);
  }
  std::string out;
  struct stat st {};
  size_t size = 0;
  if (::fstat(fd, &st) == 0 && st.st_size > 0)
    size = static_cast<size_t>(st.st_size);
  // Read straight into the text: stored texts are tens of megabytes.
  out.resize(size + 1);
  size_t done = 0;
  for (;;) {
    if (done == out.size())
      out.resize(out.size() * 2 + 65536);
    ssize_t n = ::read(fd, out.data() + done, out.size() - done);
    if (n < 0) {
      if (errno == EINTR)
        continue;
      int err = errno;
      ::close(fd);
      fail("cannot read", path, err);
    }
    if (n == 0)
      break;
    done += static_cast<size_t>(n);
  }
  out.resize(done);
  ::close(fd);
  return out;
}

void writeAllAndSync(int fd, std::string_view bytes, const QString &path) {
  size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR)
        continue;
      fail("cannot write", path, errno);
    }
    done += static_cast<size_t>(n);
  }
  if (::fdatasync(fd) != 0)
    fail("cannot flush", path, errno);
}

// Writes a new file and syncs it; answers its inode.
uint64_t writeNew(const QString &path, std::string_view bytes) {
  ::unlink(native(path).c_str());
  int fd = ::open(native(path).c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0)
    fail("cannot create", path, errno);
  try {
    writeAllAndSync(fd, bytes, path);
  } catch (...) {
    ::close(fd);
    ::unlink(native(path).c_str());
    throw;
  }
  struct stat st {};
  ::fstat(fd, &st);
  ::close(fd);
  return static_cast<uint64_t>(st.st_ino);
}

std::string baseOf(uint64_t inode, uint64_t size) {
  return "\"inode\":" + std::to_string(inode) + ",\"size\":" + std::to_string(size);
}

// The header names its text by `"inode":I,"size":S` right after the opening brace.
bool headerNames(const std::string &header, uint64_t inode, uint64_t size) {
  const std::string want = "{\"journal\":1," + baseOf(inode, size);
  return header.compare(0, want.size(), want) == 0 &&
         (header.size() == want.size() || header[want.size()] == ',' || header[want.size()] == '}');
}

struct JournalText {
  std::string header;
  std::vector<std::string> records;
  bool torn = false;
};

JournalText splitJournal(const std::string &bytes) {
  JournalText j;
  size_t pos = 0;
  bool first = true;
  while (pos < bytes.size()) {
    size_t end = bytes.find('\n', pos);
    if (end == std::string::npos) {
      j.torn = true; // the crash fell in the middle of an append
      break;
    }
    std::string line = bytes.substr(pos, end - pos);
    pos = end + 1;
    if (first)
      j.header = std::move(line);
    else if (!line.empty())
      j.records.push_back(std::move(line));
    first = false;
  }
  return j;
}

} // namespace

void StoreJournal::setReadFailureForTesting(std::optional<QString> error) {
  std::lock_guard lock(g_faultMutex);
  g_readFault = std::move(error);
}

StoreJournal::Compaction StoreJournal::compaction() {
  std::lock_guard lock(g_faultMutex);
  return g_compaction.value_or(Compaction{});
}

void StoreJournal::setCompactionForTesting(std::optional<Compaction> c) {
  std::lock_guard lock(g_faultMutex);
  g_compaction = c;
}

StoreJournal::StoreJournal(QString textPath) : m_textPath(std::move(textPath)) {
  const QFileInfo info(m_textPath);
  m_journalPath = info.path() + QLatin1Char('/') + info.completeBaseName() + QStringLiteral(".journal");
}

StoreJournal::~StoreJournal() {
  closeJournal();
}

void StoreJournal::closeJournal() {
  if (m_fd >= 0)
    ::close(m_fd);
  m_fd = -1;
}

void StoreJournal::Text::releasePages() {
  // Only a mapping: the pages of bytes held in memory would be lost, not released.
  if (m_map && m_mapped)
    ::madvise(const_cast<char *>(m_map), m_size, MADV_DONTNEED);
}

StoreJournal::Text::~Text() {
  if (m_map && m_mapped)
    ::munmap(const_cast<char *>(m_map), m_size);
}

StoreJournal::Text::Text(Text &&other) noexcept
    : m_map(std::exchange(other.m_map, nullptr)), m_size(std::exchange(other.m_size, 0)),
      m_mapped(std::exchange(other.m_mapped, false)), m_owner(std::move(other.m_owner)),
      m_bytes(std::move(other.m_bytes)) {}

StoreJournal::Text &StoreJournal::Text::operator=(Text &&other) noexcept {
  if (this != &other) {
    if (m_map && m_mapped)
      ::munmap(const_cast<char *>(m_map), m_size);
    m_map = std::exchange(other.m_map, nullptr);
    m_size = std::exchange(other.m_size, 0);
    m_mapped = std::exchange(other.m_mapped, false);
    m_owner = std::move(other.m_owner);
    m_bytes = std::move(other.m_bytes);
  }
  return *this;
}

// The text's file mapped read-only with its pages mapped at once, or read when it cannot be
// mapped (an empty file, a file system without mappings); none when it does not exist. A
// stored text is only ever replaced by a rename, never changed in place, so the mapping keeps
// the bytes that were read.
std::optional<StoreJournal::Text> StoreJournal::readText(const QString &path) {
  int fd = ::open(native(path).c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT)
      return std::nullopt;
    fail("cannot open", path, errno);
  }
  struct stat st {};
  StoreJournal::Text out;
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0) {
    const size_t size = static_cast<size_t>(st.st_size);
    void *map = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE | MAP_POPULATE, fd, 0);
    if (map != MAP_FAILED) {
      ::close(fd);
      out.m_map = static_cast<const char *>(map);
      out.m_size = size;
      out.m_mapped = true;
      return out;
    }
  }
  ::close(fd);
  std::optional<std::string> bytes = readAll(path);
  if (!bytes)
    return std::nullopt;
  out.m_bytes = std::move(*bytes);
  return out;
}

StoreJournal::Loaded StoreJournal::load(std::optional<std::string_view> given, std::shared_ptr<const void> owner) {
  closeJournal();
  {
    std::lock_guard lock(g_faultMutex);
    if (g_readFault)
      throw platform::IoError("cannot read " + m_textPath.toStdString() + ": " + g_readFault->toStdString());
  }
  Loaded out;
  if (given) {
    out.text.emplace();
    // An empty text is the empty string: a null pointer would read as no mapping.
    out.text->m_map = given->empty() ? "" : given->data();
    out.text->m_size = given->size();
    out.text->m_owner = std::move(owner);
  } else {
    out.text = readText(m_textPath);
  }
  uint64_t inode = 0, size = 0;
  if (out.text) {
    struct stat st {};
    if (::stat(native(m_textPath).c_str(), &st) != 0)
      fail("cannot read", m_textPath, errno);
    inode = static_cast<uint64_t>(st.st_ino);
    size = static_cast<uint64_t>(st.st_size);
  }
  const QString nextPath = m_journalPath + QStringLiteral(".next");
  JournalText j;
  bool have = false;
  if (auto next = readAll(nextPath)) {
    JournalText n = splitJournal(*next);
    if (out.text && headerNames(n.header, inode, size)) {
      // The text was renamed into place, the journal not yet: finish the compaction.
      if (::rename(native(nextPath).c_str(), native(m_journalPath).c_str()) != 0)
        fail("cannot replace", m_journalPath, errno);
      j = std::move(n);
      have = true;
    } else {
      ::unlink(native(nextPath).c_str());
    }
  }
  if (!have) {
    if (auto bytes = readAll(m_journalPath)) {
      j = splitJournal(*bytes);
      have = true;
    }
  }
  out.header = j.header;
  out.matches = have && out.text && headerNames(j.header, inode, size);
  if (out.matches)
    out.records = std::move(j.records);
  out.untidy = !out.matches || j.torn;
  if (out.matches && !j.torn) {
    // Appends go on where the journal ends.
    m_fd = ::open(native(m_journalPath).c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
    struct stat st {};
    if (m_fd >= 0 && ::fstat(m_fd, &st) == 0)
      m_journalBytes = static_cast<size_t>(st.st_size);
    else
      out.untidy = true;
  }
  return out;
}

void StoreJournal::writeWhole(std::string_view text, std::string_view header) {
  closeJournal();
  platform::makeDirectories(QFileInfo(m_textPath).path());
  const QString tmp = m_textPath + QStringLiteral(".tmp");
  const uint64_t inode = writeNew(tmp, text);
  std::string head = "{\"journal\":1," + baseOf(inode, text.size());
  if (header.size() > 2) {
    head += ',';
    head.append(header.substr(1, header.size() - 2));
  }
  head += "}\n";
  const QString nextPath = m_journalPath + QStringLiteral(".next");
  writeNew(nextPath, head);
  if (::rename(native(tmp).c_str(), native(m_textPath).c_str()) != 0) {
    int err = errno;
    ::unlink(native(tmp).c_str());
    ::unlink(native(nextPath).c_str());
    fail("cannot replace", m_textPath, err);
  }
  if (::rename(native(nextPath).c_str(), native(m_journalPath).c_str()) != 0)
    fail("cannot replace", m_journalPath, errno);
  platform::syncDirectory(QFileInfo(m_textPath).path());
  m_fd = ::open(native(m_journalPath).c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
  if (m_fd < 0)
    fail("cannot open", m_journalPath, errno);
  m_journalBytes = head.size();
}

void StoreJournal::append(std::string_view lines) {
  if (m_fd < 0)
    throw platform::IoError("the journal " + m_journalPath.toStdString() + " is not open");
  try {
    writeAllAndSync(m_fd, lines, m_journalPath);
  } catch (...) {
    closeJournal(); // it may end in a torn piece now: only a whole write goes on
    throw;
  }
  m_journalBytes += lines.size();
}

} // namespace tallowmark
