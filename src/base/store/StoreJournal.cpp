#include "StoreJournal.h"

#include "StoreFiles.h"

#include "platform/AtomicFile.h"

#include <QFileInfo>

#include <cerrno>
#include <fcntl.h>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace tallowmark {

namespace {

std::mutex g_faultMutex;
std::optional<QString> g_readFault;
std::optional<int> g_stopAfter;

// A whole write made `step` of its steps (see the header).
void reached(int step) {
  std::lock_guard lock(g_faultMutex);
  if (g_stopAfter && *g_stopAfter == step)
    throw platform::IoError("the whole write stopped after step " + std::to_string(step) + " for testing");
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

using storefiles::fail;
using storefiles::native;
using storefiles::readAll;
using storefiles::writeAllAndSync;
using storefiles::writeNew;
using textparts::Part;

} // namespace

void StoreJournal::setWholeWriteStopForTesting(std::optional<int> afterStep) {
  std::lock_guard lock(g_faultMutex);
  g_stopAfter = afterStep;
}

void StoreJournal::setReadFailureForTesting(std::optional<QString> error) {
  std::lock_guard lock(g_faultMutex);
  g_readFault = std::move(error);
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
    f.text = MappedText::ofHeld(*given, std::move(owner));
  } else {
    f.text = MappedText::ofFile(textPath);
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
    return textparts::parse(header, parts) == textparts::Named::parts &&
           textparts::allPresent(partsPath, parts);
  });
  if (!f.have)
    return f;
  switch (textparts::parse(f.header, f.parts)) {
  case textparts::Named::none:
    return f; // the journal of a single file that is gone: no text
  case textparts::Named::malformed:
    throw platform::IoError("the journal " + journalPath.toStdString() +
                            " names its text's parts unreadably");
  case textparts::Named::parts:
    break;
  }
  f.text = textparts::map(partsPath, f.parts, true);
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
    textparts::removeOthers(m_partsPath, m_parts);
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
  // The parts on disk are kept where the new text still has their bytes.
  const textparts::Plan plan = textparts::plan(m_partsPath, text, m_parts);
  std::string head = "{\"journal\":1," + textparts::describe(plan.parts, text.size());
  if (header.size() > 2) {
    head += ',';
    head.append(header.substr(1, header.size() - 2));
  }
  head += "}\n";
  const size_t written = plan.written + head.size();
  if (beforeWriting)
    beforeWriting(written);

  textparts::writeFresh(m_partsPath, text, plan, [](int made) {
    if (made == 1)
      reached(1);
  });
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
  m_parts = plan.parts;
  textparts::removeOthers(m_partsPath, m_parts);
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
