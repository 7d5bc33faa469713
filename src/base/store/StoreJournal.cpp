#include "StoreJournal.h"

#include "base/json/JsonPullReader.h"
#include "platform/AtomicFile.h"

#include <QDir>
#include <QFileInfo>

#include <set>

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
std::optional<int> g_stopAfter;

// A whole write made `step` of its steps (see the header).
void reached(int step) {
  std::lock_guard lock(g_faultMutex);
  if (g_stopAfter && *g_stopAfter == step)
    throw platform::IoError("the whole write stopped after step " + std::to_string(step) + " for testing");
}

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

using Part = StoreJournal::Part;

const std::string kPartsHead = "{\"journal\":1,\"parts\":";

// `"parts":[[name,bytes],…],"size":S` of a journal of parts.
std::string partsBase(const std::vector<Part> &parts, size_t size) {
  std::string out = "\"parts\":[";
  for (size_t i = 0; i < parts.size(); ++i) {
    if (i)
      out += ',';
    out += "[\"" + parts[i].name + "\"," + std::to_string(parts[i].size) + ']';
  }
  out += "],\"size\":" + std::to_string(size);
  return out;
}

bool isPartName(std::string_view name) {
  const size_t dash = name.find('-');
  if (dash == 0 || dash == std::string_view::npos || dash + 1 == name.size())
    return false;
  for (size_t i = 0; i < name.size(); ++i)
    if (i != dash && (name[i] < '0' || name[i] > '9'))
      return false;
  return true;
}

uint64_t generationOf(std::string_view name) {
  uint64_t g = 0;
  for (char c : name.substr(0, name.find('-')))
    g = g * 10 + uint64_t(c - '0');
  return g;
}

enum class PartsHeader { none, parts, malformed };

// The parts a journal's header names, when it is a journal of parts.
PartsHeader partsOf(const std::string &header, std::vector<Part> &parts) {
  parts.clear();
  if (header.compare(0, kPartsHead.size(), kPartsHead) != 0)
    return PartsHeader::none;
  std::optional<uint64_t> size;
  try {
    json::PullReader r(header);
    r.eachMember([&](std::string_view key) {
      if (key == "parts") {
        r.eachElement([&] {
          Part p;
          int i = 0;
          r.eachElement([&] {
            std::string scratch;
            if (i == 0)
              p.name = std::string(r.string(scratch));
            else if (i == 1)
              p.size = static_cast<size_t>(std::stoull(std::string(r.number())));
            else
              r.skipValue();
            ++i;
          });
          parts.push_back(std::move(p));
        });
      } else if (key == "size") {
        size = std::stoull(std::string(r.number()));
      } else {
        r.skipValue();
      }
    });
  } catch (const std::exception &) {
    return PartsHeader::malformed;
  }
  // Each part but the last is whole, so that each maps at its own offset.
  uint64_t sum = 0;
  for (size_t i = 0; i < parts.size(); ++i) {
    const bool last = i + 1 == parts.size();
    if (!isPartName(parts[i].name) || parts[i].size == 0 || parts[i].size > StoreJournal::kPartBytes ||
        (!last && parts[i].size != StoreJournal::kPartBytes))
      return PartsHeader::malformed;
    sum += parts[i].size;
  }
  return size && *size == sum ? PartsHeader::parts : PartsHeader::malformed;
}

QString partPath(const QString &dir, const Part &p) {
  return dir + QLatin1Char('/') + QString::fromStdString(p.name);
}

bool allPresent(const QString &dir, const std::vector<Part> &parts) {
  for (const Part &p : parts) {
    struct stat st {};
    if (::stat(native(partPath(dir, p)).c_str(), &st) != 0 || static_cast<size_t>(st.st_size) != p.size)
      return false;
  }
  return true;
}

QStringList partFiles(const QString &dir) {
  QStringList out;
  for (const QString &name : QDir(dir).entryList(QDir::Files | QDir::Hidden))
    if (isPartName(name.toStdString()))
      out.append(name);
  return out;
}

// Deletes the parts no journal names any more. A text that maps one keeps its bytes.
void removeOthers(const QString &dir, const std::vector<Part> &keep) {
  std::set<std::string> kept;
  for (const Part &p : keep)
    kept.insert(p.name);
  for (const QString &name : partFiles(dir))
    if (!kept.count(name.toStdString()))
      ::unlink(native(dir + QLatin1Char('/') + name).c_str());
}

class Fds {
public:
  ~Fds() {
    for (int fd : fds)
      ::close(fd);
  }
  std::vector<int> fds;
};

} // namespace

void StoreJournal::setWholeWriteStopForTesting(std::optional<int> afterStep) {
  std::lock_guard lock(g_faultMutex);
  g_stopAfter = afterStep;
}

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
  m_partsPath = info.path() + QLatin1Char('/') + info.completeBaseName() + QStringLiteral(".parts");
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

StoreJournal::Text::Text() = default;

StoreJournal::Text::~Text() {
  if (m_map && m_mapped)
    ::munmap(const_cast<char *>(m_map), m_mapped);
}

StoreJournal::Text::Text(Text &&other) noexcept
    : m_map(std::exchange(other.m_map, nullptr)), m_size(std::exchange(other.m_size, 0)),
      m_mapped(std::exchange(other.m_mapped, 0)), m_owner(std::move(other.m_owner)),
      m_bytes(std::move(other.m_bytes)) {}

StoreJournal::Text &StoreJournal::Text::operator=(Text &&other) noexcept {
  if (this != &other) {
    if (m_map && m_mapped)
      ::munmap(const_cast<char *>(m_map), m_mapped);
    m_map = std::exchange(other.m_map, nullptr);
    m_size = std::exchange(other.m_size, 0);
    m_mapped = std::exchange(other.m_mapped, 0);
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
      out.m_mapped = size;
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

// The parts side by side in one reserved range, each mapped at its offset; read into bytes
// where they cannot be mapped. Throws platform::IoError when a part is missing or of another
// size than its journal says: the text is then torn, not empty.
StoreJournal::Text StoreJournal::mapParts(const QString &dir, const std::vector<Part> &parts, bool populate) {
  Fds open;
  size_t total = 0;
  for (const Part &p : parts) {
    const QString path = partPath(dir, p);
    const int fd = ::open(native(path).c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
      if (errno == ENOENT)
        throw platform::IoError("the stored text's part " + path.toStdString() + " is missing");
      fail("cannot open", path, errno);
    }
    open.fds.push_back(fd);
    struct stat st {};
    if (::fstat(fd, &st) != 0)
      fail("cannot read", path, errno);
    if (static_cast<size_t>(st.st_size) != p.size)
      throw platform::IoError("the stored text's part " + path.toStdString() + " holds " +
                              std::to_string(st.st_size) + " bytes, not " + std::to_string(p.size));
    total += p.size;
  }
  Text out;
  if (total == 0)
    return out;
  const size_t page = static_cast<size_t>(::sysconf(_SC_PAGESIZE));
  const size_t range = (total + page - 1) / page * page;
  void *base = kPartBytes % page == 0
                   ? ::mmap(nullptr, range, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0)
                   : MAP_FAILED;
  bool mapped = base != MAP_FAILED;
  for (size_t i = 0; mapped && i < parts.size(); ++i) {
    char *at = static_cast<char *>(base) + i * kPartBytes;
    mapped = ::mmap(at, parts[i].size, PROT_READ, MAP_PRIVATE | MAP_FIXED | (populate ? MAP_POPULATE : 0),
                    open.fds[i], 0) == at;
  }
  if (mapped) {
    out.m_map = static_cast<const char *>(base);
    out.m_size = total;
    out.m_mapped = range;
    return out;
  }
  if (base != MAP_FAILED)
    ::munmap(base, range);
  out.m_bytes.resize(total);
  for (size_t i = 0; i < parts.size(); ++i) {
    size_t done = 0;
    while (done < parts[i].size) {
      const ssize_t n =
          ::pread(open.fds[i], out.m_bytes.data() + i * kPartBytes + done, parts[i].size - done, off_t(done));
      if (n < 0 && errno == EINTR)
        continue;
      if (n <= 0)
        fail("cannot read", partPath(dir, parts[i]), n < 0 ? errno : EIO);
      done += static_cast<size_t>(n);
    }
  }
  return out;
}

struct StoreJournal::Found {
  std::optional<Text> text;
  std::string header;
  std::vector<std::string> records;
  bool have = false; // a journal was read
  bool torn = false;
  bool matches = false;
  bool inParts = false;
  std::vector<Part> parts;

  void take(JournalText &&j) {
    header = std::move(j.header);
    records = std::move(j.records);
    torn = j.torn;
    have = true;
  }
};

// Which text and journal are the store's (see the header). settle: finish what a crash left,
// renaming a complete "<journal>.next" into place and dropping one that is not.
StoreJournal::Found StoreJournal::find(const QString &textPath, const QString &journalPath,
                                       const QString &partsPath, bool settle,
                                       std::optional<std::string_view> given,
                                       std::shared_ptr<const void> owner) {
  Found f;
  const QString nextPath = journalPath + QStringLiteral(".next");
  // The journal: a "<journal>.next" whose header `complete` takes (renamed into place when
  // settling, which drops one it does not take), else the one in place.
  auto readJournal = [&](const std::function<bool(const std::string &header)> &complete) {
    if (auto next = readAll(nextPath)) {
      JournalText n = splitJournal(*next);
      if (complete(n.header)) {
        if (settle && ::rename(native(nextPath).c_str(), native(journalPath).c_str()) != 0)
          fail("cannot replace", journalPath, errno);
        f.take(std::move(n));
      } else if (settle) {
        ::unlink(native(nextPath).c_str());
      }
    }
    if (!f.have)
      if (auto bytes = readAll(journalPath))
        f.take(splitJournal(*bytes));
  };
  if (given) {
    f.text.emplace();
    // An empty text is the empty string: a null pointer would read as no text.
    f.text->m_map = given->empty() ? "" : given->data();
    f.text->m_size = given->size();
    f.text->m_owner = std::move(owner);
  } else {
    f.text = readText(textPath);
  }
  if (f.text) {
    // The single file is the text; a journal counts when it names it.
    struct stat st {};
    if (::stat(native(textPath).c_str(), &st) != 0)
      fail("cannot read", textPath, errno);
    const uint64_t inode = static_cast<uint64_t>(st.st_ino), size = static_cast<uint64_t>(st.st_size);
    // A "<journal>.next" that names it: the text was renamed into place, the journal not yet.
    // One that does not is of a compaction into parts that stopped before the file was
    // unlinked, or of another text.
    readJournal([&](const std::string &header) { return headerNames(header, inode, size); });
    f.matches = f.have && headerNames(f.header, inode, size);
    return f;
  }
  // A "<journal>.next" is written after its parts were synced: with its header whole and its
  // parts there, it is the journal.
  readJournal([&](const std::string &header) {
    std::vector<Part> parts;
    return partsOf(header, parts) == PartsHeader::parts && allPresent(partsPath, parts);
  });
  if (!f.have)
    return f;
  switch (partsOf(f.header, f.parts)) {
  case PartsHeader::none:
    return f; // the journal of a single file that is gone: no text
  case PartsHeader::malformed:
    throw platform::IoError("the journal " + journalPath.toStdString() +
                            " names its text's parts unreadably");
  case PartsHeader::parts:
    break;
  }
  f.text = mapParts(partsPath, f.parts, true);
  f.inParts = true;
  f.matches = true;
  return f;
}

std::optional<StoreJournal::Text> StoreJournal::readStored(const QString &textPath) {
  const StoreJournal paths(textPath);
  return find(paths.m_textPath, paths.m_journalPath, paths.m_partsPath, false).text;
}

StoreJournal::Loaded StoreJournal::load(std::optional<std::string_view> given,
                                        std::shared_ptr<const void> owner) {
  closeJournal();
  {
    std::lock_guard lock(g_faultMutex);
    if (g_readFault)
      throw platform::IoError("cannot read " + m_textPath.toStdString() + ": " + g_readFault->toStdString());
  }
  m_parts.clear();
  Found f = find(m_textPath, m_journalPath, m_partsPath, true, given, std::move(owner));
  Loaded out;
  out.text = std::move(f.text);
  out.header = f.header;
  out.matches = f.matches;
  out.inParts = f.inParts;
  if (out.matches)
    out.records = std::move(f.records);
  out.untidy = !out.matches || f.torn;
  if (f.inParts) {
    m_parts = f.parts;
    removeOthers(m_partsPath, m_parts);
  }
  if (out.matches && !f.torn) {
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

size_t StoreJournal::writeWhole(std::string_view text, std::string_view header,
                                const std::function<void(size_t)> &beforeWriting) {
  closeJournal();
  const QString dir = QFileInfo(m_textPath).path();
  platform::makeDirectories(m_partsPath);
  // The parts on disk, to keep each whose bytes the new text still has.
  std::optional<Text> current;
  if (!m_parts.empty()) {
    try {
      current = mapParts(m_partsPath, m_parts, false);
    } catch (const platform::IoError &) {
      // Written anew, all of them.
    }
  }
  // A generation above every part there is, so no name a journal may still name is reused.
  uint64_t generation = 0;
  for (const QString &name : partFiles(m_partsPath))
    generation = std::max(generation, generationOf(name.toStdString()));
  for (const Part &p : m_parts)
    generation = std::max(generation, generationOf(p.name));
  ++generation;

  // Which parts are kept and which are written, then the journal's header that names them.
  std::vector<Part> parts;
  std::vector<bool> fresh;
  size_t written = 0;
  for (size_t at = 0; at < text.size(); at += kPartBytes) {
    const std::string_view piece = text.substr(at, kPartBytes);
    const size_t i = at / kPartBytes;
    const bool same = current && i < m_parts.size() && m_parts[i].size == piece.size() &&
                      current->view().substr(at, piece.size()) == piece;
    parts.push_back(same ? m_parts[i]
                         : Part{std::to_string(generation) + '-' + std::to_string(i), piece.size()});
    fresh.push_back(!same);
    if (!same)
      written += piece.size();
  }
  current.reset();
  std::string head = "{\"journal\":1," + partsBase(parts, text.size());
  if (header.size() > 2) {
    head += ',';
    head.append(header.substr(1, header.size() - 2));
  }
  head += "}\n";
  written += head.size();
  if (beforeWriting)
    beforeWriting(written);

  int made = 0;
  for (size_t i = 0; i < parts.size(); ++i) {
    if (!fresh[i])
      continue;
    writeNew(partPath(m_partsPath, parts[i]), text.substr(i * kPartBytes, parts[i].size));
    if (++made == 1)
      reached(1);
  }
  reached(2);
  platform::syncDirectory(m_partsPath);
  const QString nextPath = m_journalPath + QStringLiteral(".next");
  writeNew(nextPath, head);
  reached(3);
  // The single file goes before the journal that names the parts comes into place: the other
  // way round a crash could leave that file beside a journal that does not name it.
  if (::unlink(native(m_textPath).c_str()) == 0)
    platform::syncDirectory(dir);
  else if (errno != ENOENT)
    fail("cannot remove", m_textPath, errno);
  reached(4);
  if (::rename(native(nextPath).c_str(), native(m_journalPath).c_str()) != 0)
    fail("cannot replace", m_journalPath, errno);
  platform::syncDirectory(dir);
  reached(5);
  m_parts = std::move(parts);
  removeOthers(m_partsPath, m_parts);
  ::unlink(native(m_textPath + QStringLiteral(".tmp")).c_str()); // left by an older whole write
  m_fd = ::open(native(m_journalPath).c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
  if (m_fd < 0)
    fail("cannot open", m_journalPath, errno);
  m_journalBytes = head.size();
  return written;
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
