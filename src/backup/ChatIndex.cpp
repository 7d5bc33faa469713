/*
 * Splits a chat store's JSON text into views of its entries in one pass, and loads that text from
 * disk together with a stamp of the file. IndexedChats::read maps or reads the bytes and hands
 * them to ChatIndex::of, which has ChatIndex::read walk the top object. The views point into those
 * bytes or into the owner texts the index decoded, so they last only as long as both do. stillAt
 * compares the stamp with the file now at a path.
 */
#include "ChatIndex.h"

#include "base/store/ListInParts.h"
#include "platform/AtomicFile.h"

#include <QFile>

#include <QtConcurrent/QtConcurrent>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <thread>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tallowmark {

namespace {

using json::PullReader;
using Kind = PullReader::Kind;

// The lists are read by up to this many threads, each a part of at least kMinPartBytes.
constexpr size_t kMaxThreads = 4;
constexpr size_t kMinPartBytes = 512 * 1024;

// The next value's text, skipped over at the given depth.
std::string_view rawAt(PullReader &r, std::string_view text, int depth) {
  // Called for its effect on the reader, not its result: the offset taken next is then where the
  // value begins.
  r.kind();
  const size_t begin = r.offset();
  r.skipValue(depth);
  return text.substr(begin, r.offset() - begin);
}

// A repeated key gets its new value in its old place: a:1, b:2, a:3 ends as a:3, b:2.
void keepLast(ChatIndex::Members &members, std::string_view key, std::string_view value) {
  for (auto &[k, v] : members)
    if (k == key) {
      v = value;
      return;
    }
  members.emplace_back(std::string(key), value);
}

} // namespace

ChatIndex ChatIndex::of(std::string_view text) {
  PullReader r(text);
  if (r.kind() != Kind::object)
    return ChatIndex();
  ChatIndex out = read(r, text, 0);
  // read() stops at the object's closing brace, so anything after it has to be refused here.
  if (!r.atEnd())
    r.fail("text after the object");
  return out;
}

ChatIndex ChatIndex::read(PullReader &r, std::string_view text, int memberDepth) {
  ChatIndex out;
  out.m_object = true;
  r.kind();
  const size_t begin = r.offset();
  r.eachMember([&](std::string_view key) {
    int list = -1;
    if (key == "contacts")
      list = contacts;
    else if (key == "messages")
      list = messages;
    else if (key == "groups")
      list = groups;
    if (list >= 0) {
      std::vector<std::vector<Item>> &items = out.m_lists[static_cast<size_t>(list)].m_parts;
      // For a repeated key the last value counts, so what an earlier one gave is dropped, even
      // when the new value turns out not to be an array.
      items.clear();
      if (r.kind() != Kind::array)
        return r.skipValue(memberDepth);
      // Side by side in parts: a list of 100,000s of entries is most of the text.
      struct Part {
        std::vector<Item> items;
        // Each part decodes into its own deque, so the threads share no container while they read.
        std::deque<std::string> decodedOwners;
      };
      // hardware_concurrency() may return 0 when it cannot tell. The clamp makes 0 into 1, leaves
      // 2 as it is and cuts 16 to 4.
      const size_t threads = std::clamp<size_t>(std::thread::hardware_concurrency(), 1, kMaxThreads);
      std::vector<Part> parts(threads);
      const size_t used = json::readListInParts(r, threads, kMinPartBytes, [&](PullReader &p, size_t k) {
        Part &part = parts[k];
        const Kind kind = p.kind();
        const size_t begin = p.offset();
        Item item;
        if (kind == Kind::object) {
          p.eachMember([&](std::string_view name) {
            // Depth grows by one per level: the list is at memberDepth, its elements at +1 and
            // their members at +2. An "ownerId" that is not a string leaves an earlier one
            // standing.
            if (name != "ownerId" || p.kind() != Kind::string)
              return p.skipValue(memberDepth + 2);
            std::string scratch;
            const std::string_view owner = p.string(scratch);
            // A view into scratch would dangle once this callback returns, so the string moves
            // into the deque. The owner is then a view of the stored string, because a short
            // string's characters change address when it moves.
            if (!scratch.empty() && owner.data() == scratch.data())
              item.owner = part.decodedOwners.emplace_back(std::move(scratch));
            else
              item.owner = owner;
          });
        } else {
          p.skipValue(memberDepth + 1);
        }
        item.text = text.substr(begin, p.offset() - begin);
        part.items.push_back(item);
      });
      // Kept as read: one list of 100,000s is not copied again into fresh memory.
      for (size_t k = 0; k < used; ++k) {
        // Parts are taken in the order of k, which keeps forEach in the order of the list.
        items.push_back(std::move(parts[k].items));
        // A deque's texts stay where they are when it moves: the owners' views hold.
        out.m_decodedOwners.push_back(std::move(parts[k].decodedOwners));
      }
      return;
    }
    if (key == "lastRead") {
      // As with the lists, a second "lastRead" replaces the first whole; its threads are not
      // merged with the earlier ones.
      out.m_lastRead.clear();
      if (r.kind() != Kind::object)
        return r.skipValue(memberDepth);
      r.eachMember([&](std::string_view thread) {
        keepLast(out.m_lastRead, thread, rawAt(r, text, memberDepth + 1));
      });
      return;
    }
    keepLast(out.m_others, key, rawAt(r, text, memberDepth));
  });
  out.m_text = text.substr(begin, r.offset() - begin);
  return out;
}

IndexedChats::~IndexedChats() {
  if (m_map)
    ::munmap(const_cast<char *>(m_map), m_size);
  if (m_fd >= 0)
    ::close(m_fd);
}

namespace {

// Device and inode say which file it is; size and mtimeNs show a change made within that file.
struct FileStamp {
  std::int64_t device, inode, size, mtimeNs;
};

FileStamp stampOf(const struct stat &st) {
  return {static_cast<std::int64_t>(st.st_dev), static_cast<std::int64_t>(st.st_ino),
          static_cast<std::int64_t>(st.st_size),
          static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec};
}

// The error number is passed in because building the message may itself change errno.
[[noreturn]] void fail(const QString &path, int err) {
  throw platform::IoError("cannot read " + path.toStdString() + ": " + std::strerror(err));
}

} // namespace

std::shared_ptr<const IndexedChats> IndexedChats::read(const QString &path) {
  const QByteArray native = QFile::encodeName(path);
  const int fd = ::open(native.constData(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    // Only a missing file is an ordinary result; other failures to open throw.
    if (errno == ENOENT)
      return nullptr;
    fail(path, errno);
  }
  auto out = std::make_shared<IndexedChats>();
  // From here the object owns the descriptor, so a throw further down still closes it.
  out->m_fd = fd;
  struct stat st {};
  if (::fstat(fd, &st) != 0)
    fail(path, errno);
  const FileStamp stamp = stampOf(st);
  out->m_device = stamp.device;
  out->m_inode = stamp.inode;
  out->m_mtimeNs = stamp.mtimeNs;
  const size_t size = static_cast<size_t>(stamp.size);
  // Mapped with its pages at once: tens of megabytes need no copy, and no fresh pages to
  // fault in. The stores replace their texts by a rename, never in place, so the mapping
  // keeps the bytes read.
  if (S_ISREG(st.st_mode) && size > 0) {
    void *map = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE | MAP_POPULATE, fd, 0);
    // A failed mapping is no error: m_map stays null and the loop below reads the file instead.
    if (map != MAP_FAILED) {
      out->m_map = static_cast<const char *>(map);
      out->m_size = size;
    }
  }
  if (!out->m_map) {
    // Not zeroed first: the read fills it.
    out->m_bytes.reset(new char[size ? size : 1]);
    size_t done = 0;
    while (done < size) {
      const ssize_t n = ::read(fd, out->m_bytes.get() + done, size - done);
      if (n < 0 && errno == EINTR)
        continue;
      if (n < 0)
        fail(path, errno);
      // The file ended before the size fstat gave; m_size then counts just the bytes that arrived.
      if (n == 0)
        break;
      done += static_cast<size_t>(n);
    }
    out->m_size = done;
  }
  // Indexed last, when the bytes are at their final address, since the index keeps views into
  // them.
  out->m_index = ChatIndex::of(out->text());
  return out;
}

// The open descriptor keeps the old inode in use, so a file renamed over the path cannot come by
// the same number. A path that cannot be examined counts as changed.
bool IndexedChats::stillAt(const QString &path) const {
  struct stat st {};
  if (::stat(QFile::encodeName(path).constData(), &st) != 0)
    return false;
  const FileStamp now = stampOf(st);
  return now.device == m_device && now.inode == m_inode && now.mtimeNs == m_mtimeNs &&
         now.size == static_cast<std::int64_t>(m_size);
}

QFuture<std::shared_ptr<const IndexedChats>> indexChatsAhead(const QString &path) {
  // The path is captured by value, as the worker may run after the caller's string is gone.
  return QtConcurrent::run([path]() -> std::shared_ptr<const IndexedChats> {
    try {
      return IndexedChats::read(path);
    } catch (const std::exception &) {
      return nullptr;
    }
  });
}

} // namespace tallowmark
