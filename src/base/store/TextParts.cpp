/*
 * Cuts a stored text into files of a fixed size and joins them again into one contiguous view. For
 * a whole write, plan() compares the new text with the parts on disk, writeFresh() writes those
 * that differ, and describe() gives the names and sizes for the journal's header; a load goes back
 * through parse() and map(). A part's place follows from its index alone, i * kPartBytes, so only
 * the last may be short. Call removeOthers() only once no journal that may still be used names the
 * parts it deletes.
 */
#include "TextParts.h"

#include "StoreFiles.h"

#include "base/json/JsonPullReader.h"
#include "platform/AtomicFile.h"

#include <QDir>

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <optional>
#include <set>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tallowmark::textparts {

namespace {

// Digits, one dash, digits: "12-0" passes, while "12", "-0", "12-" and "1-2-3" do not. A name that
// passes holds no slash, so a path built from it stays in the folder.
bool isPartName(std::string_view name) {
  const size_t dash = name.find('-');
  if (dash == 0 || dash == std::string_view::npos || dash + 1 == name.size())
    return false;
  for (size_t i = 0; i < name.size(); ++i)
    if (i != dash && (name[i] < '0' || name[i] > '9'))
      return false;
  return true;
}

// Expects a name that isPartName accepts; "12-3" gives 12.
uint64_t generationOf(std::string_view name) {
  uint64_t g = 0;
  for (char c : name.substr(0, name.find('-')))
    g = g * 10 + uint64_t(c - '0');
  return g;
}

// Closes the descriptors on each way out of map(), exceptions included. A mapping stays valid
// after its descriptor is closed.
class Fds {
public:
  ~Fds() {
    for (int fd : fds)
      ::close(fd);
  }
  std::vector<int> fds;
};

} // namespace

// Gives members without the enclosing braces, for example
// "parts":[["3-0",262144],["3-1",100]],"size":262244. Names go in unescaped because they hold only
// digits and a dash.
std::string describe(const std::vector<Part> &parts, size_t size) {
  std::string out = "\"parts\":[";
  for (size_t i = 0; i < parts.size(); ++i) {
    if (i)
      out += ',';
    out += "[\"" + parts[i].name + "\"," + std::to_string(parts[i].size) + ']';
  }
  out += "],\"size\":" + std::to_string(size);
  return out;
}

Named parse(const std::string &header, std::vector<Part> &parts) {
  parts.clear();
  // Compared byte for byte, so the header must be written with exactly this key order and spacing
  // to count as one of parts.
  if (header.compare(0, kHead.size(), kHead) != 0)
    return Named::none;
  // Tells a missing size from zero: no parts with size 0 is a valid empty text, no parts without a
  // size is malformed.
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
            // Further values in a pair are skipped; a missing one leaves an empty name or a zero
            // size, which the check below refuses.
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
    // parts may hold some entries already, so use it only when the answer is Named::parts.
    return Named::malformed;
  }
  // Each part but the last is whole, so that each maps at its own offset.
  uint64_t sum = 0;
  for (size_t i = 0; i < parts.size(); ++i) {
    const bool last = i + 1 == parts.size();
    if (!isPartName(parts[i].name) || parts[i].size == 0 || parts[i].size > kPartBytes ||
        (!last && parts[i].size != kPartBytes))
      return Named::malformed;
    sum += parts[i].size;
  }
  return size && *size == sum ? Named::parts : Named::malformed;
}

QString pathOf(const QString &dir, const Part &p) {
  return dir + QLatin1Char('/') + QString::fromStdString(p.name);
}

// Compares sizes only, which finds a missing or shortened file without reading any content.
bool allPresent(const QString &dir, const std::vector<Part> &parts) {
  for (const Part &p : parts) {
    struct stat st {};
    if (::stat(storefiles::native(pathOf(dir, p)).c_str(), &st) != 0 ||
        static_cast<size_t>(st.st_size) != p.size)
      return false;
  }
  return true;
}

QStringList files(const QString &dir) {
  QStringList out;
  for (const QString &name : QDir(dir).entryList(QDir::Files | QDir::Hidden))
    if (isPartName(name.toStdString()))
      out.append(name);
  return out;
}

// An empty keep deletes all the parts. A failed unlink is ignored: the file stays unnamed, a later
// call tries again, and plan() counts its generation meanwhile.
void removeOthers(const QString &dir, const std::vector<Part> &keep) {
  std::set<std::string> kept;
  for (const Part &p : keep)
    kept.insert(p.name);
  for (const QString &name : files(dir))
    if (!kept.count(name.toStdString()))
      ::unlink(storefiles::native(dir + QLatin1Char('/') + name).c_str());
}

// Opens and checks all parts before mapping the first, so a missing or wrongly sized one throws
// before any memory is reserved.
MappedText map(const QString &dir, const std::vector<Part> &parts, bool populate) {
  Fds open;
  size_t total = 0;
  for (const Part &p : parts) {
    const QString path = pathOf(dir, p);
    const int fd = ::open(storefiles::native(path).c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
      if (errno == ENOENT)
        throw platform::IoError("the stored text's part " + path.toStdString() + " is missing");
      storefiles::fail("cannot open", path, errno);
    }
    open.fds.push_back(fd);
    struct stat st {};
    if (::fstat(fd, &st) != 0)
      storefiles::fail("cannot read", path, errno);
    if (static_cast<size_t>(st.st_size) != p.size)
      throw platform::IoError("the stored text's part " + path.toStdString() + " holds " +
                              std::to_string(st.st_size) + " bytes, not " + std::to_string(p.size));
    total += p.size;
  }
  // mmap refuses a length of zero, so an empty text needs its own answer.
  if (total == 0)
    return MappedText();
  const size_t page = static_cast<size_t>(::sysconf(_SC_PAGESIZE));
  // Rounded up to whole pages: with 4096-byte pages, 262244 bytes take 65 pages, 266240 bytes.
  const size_t range = (total + page - 1) / page * page;
  // Reserves the whole range first, so that MAP_FIXED below replaces only pages of this
  // reservation. Where the page size does not divide kPartBytes, the parts could not start on page
  // boundaries, and they are read instead.
  void *base = kPartBytes % page == 0
                   ? ::mmap(nullptr, range, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0)
                   : MAP_FAILED;
  bool mapped = base != MAP_FAILED;
  for (size_t i = 0; mapped && i < parts.size(); ++i) {
    char *at = static_cast<char *>(base) + i * kPartBytes;
    mapped = ::mmap(at, parts[i].size, PROT_READ, MAP_PRIVATE | MAP_FIXED | (populate ? MAP_POPULATE : 0),
                    open.fds[i], 0) == at;
  }
  if (mapped)
    return MappedText::ofMapping(static_cast<const char *>(base), total, range);
  // Unmapping the whole range also drops the parts already mapped over it.
  if (base != MAP_FAILED)
    ::munmap(base, range);
  std::string bytes(total, '\0');
  for (size_t i = 0; i < parts.size(); ++i) {
    size_t done = 0;
    while (done < parts[i].size) {
      const ssize_t n =
          ::pread(open.fds[i], bytes.data() + i * kPartBytes + done, parts[i].size - done, off_t(done));
      if (n < 0 && errno == EINTR)
        continue;
      // Zero means the file ended before its checked size; errno says nothing then, so EIO stands
      // in.
      if (n <= 0)
        storefiles::fail("cannot read", pathOf(dir, parts[i]), n < 0 ? errno : EIO);
      done += static_cast<size_t>(n);
    }
  }
  return MappedText::ofBytes(std::move(bytes));
}

Plan plan(const QString &dir, std::string_view text, const std::vector<Part> &current) {
  std::optional<MappedText> now;
  if (!current.empty()) {
    // The old text serves only for comparison; if it cannot be mapped or read, now stays empty and
    // each part counts as fresh.
    try {
      now = map(dir, current, false);
    } catch (const platform::IoError &) {
      // Written anew, all of them.
    }
  }
  uint64_t generation = 0;
  // Counts files left by an interrupted write too, as a journal not yet in place may name them.
  // With 7-0 in the folder and 5-0 in current, the new generation is 8.
  for (const QString &name : files(dir))
    generation = std::max(generation, generationOf(name.toStdString()));
  for (const Part &p : current)
    generation = std::max(generation, generationOf(p.name));
  ++generation;

  Plan out;
  for (size_t at = 0; at < text.size(); at += kPartBytes) {
    const std::string_view piece = text.substr(at, kPartBytes);
    const size_t i = at / kPartBytes;
    // Compares at the same index only, so bytes inserted near the start make the later parts fresh
    // too, unless their bytes happen to match. A text of 600000 bytes has parts of 262144, 262144
    // and 75712; appending 10 bytes rewrites only the last, and written is 75722. Checking the
    // size first keeps the substr within the old text.
    const bool same = now && i < current.size() && current[i].size == piece.size() &&
                      now->view().substr(at, piece.size()) == piece;
    out.parts.push_back(same ? current[i]
                             : Part{std::to_string(generation) + '-' + std::to_string(i), piece.size()});
    out.fresh.push_back(!same);
    if (!same)
      out.written += piece.size();
  }
  return out;
}

// Needs the same text that plan() was given, since the plan holds sizes and no bytes. The count
// passed to afterEach leaves out the parts that were kept.
void writeFresh(const QString &dir, std::string_view text, const Plan &plan,
                const std::function<void(int made)> &afterEach) {
  int made = 0;
  for (size_t i = 0; i < plan.parts.size(); ++i) {
    if (!plan.fresh[i])
      continue;
    storefiles::writeNew(pathOf(dir, plan.parts[i]), text.substr(i * kPartBytes, plan.parts[i].size));
    if (afterEach)
      afterEach(++made);
  }
}

} // namespace tallowmark::textparts
