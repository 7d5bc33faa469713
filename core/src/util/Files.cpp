/*
 * Reads, replaces, renames and removes files through POSIX calls and turns their failures into
 * FileError with the errno text. A replacement creates missing folders first, fills a uniquely
 * named sibling, syncs it and only then renames it over the target, so the order of those steps is
 * what protects the old content. The temporary's name carries the process id, which the later
 * sweep of leftovers parses to tell its own files from those of other processes. Stamps serve
 * callers that keep what they read and want to notice a change.
 */
#include "util/Files.h"

#include "posix/FileDescriptor.h"

#include <atomic>
#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <time.h>
#include <unistd.h>

namespace core::files {

namespace {

[[noreturn]] void fail(const std::string &what, const std::string &path, int err) {
  throw FileError(what + " " + path + ": " + std::strerror(err));
}

// Works on the text alone: "a/b" gives "a", "b" gives "." and "/b" gives "/". With a trailing
// slash, "a/b/" gives "a/b", so ensureDir creates the folder in the nested call and then meets
// EEXIST.
std::string parentOf(const std::string &path) {
  auto slash = path.find_last_of('/');
  if (slash == std::string::npos)
    return ".";
  if (slash == 0)
    return "/";
  return path.substr(0, slash);
}

using Fd = platform::posix::FileDescriptor;

} // namespace

std::optional<Bytes> readFile(const std::string &path) {
  Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) {
    // ENOTDIR means that a parent in the path is a plain file, so the file cannot exist and counts
    // as missing too.
    if (errno == ENOENT || errno == ENOTDIR)
      return std::nullopt;
    fail("cannot open", path, errno);
  }
  Bytes out;
  uint8_t buf[16384];
  for (;;) {
    ssize_t n = ::read(fd.get(), buf, sizeof buf);
    if (n < 0) {
      // A signal interrupted the read before any byte came; nothing is lost by asking again.
      if (errno == EINTR)
        continue;
      fail("cannot read", path, errno);
    }
    if (n == 0)
      break;
    out.insert(out.end(), buf, buf + n);
  }
  return out;
}

void ensureDir(const std::string &path) {
  if (path.empty())
    throw FileError("empty folder path");
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0) {
    if (!S_ISDIR(st.st_mode))
      throw FileError("not a folder: " + path);
    return;
  }
  std::string parent = parentOf(path);
  if (parent != path && parent != "." && parent != "/")
    ensureDir(parent);
  // Another thread or process may create the folder between the stat above and this call, so
  // EEXIST counts as success.
  if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST)
    fail("cannot create folder", path, errno);
}

void writeFileAtomically(const std::string &path, const Bytes &bytes) {
  std::string folder = parentOf(path);
  ensureDir(folder);
  // A unique temporary name, so two writers of the same file never share a half-written sibling.
  static std::atomic<unsigned> counter{0};
  // For process 1234 the first name is "<path>.tmp.1234.0". removeStaleTemporaries recognises
  // exactly this shape, so the two must change together.
  std::string tmp = path + ".tmp." + std::to_string(::getpid()) + "." + std::to_string(counter++);
  Fd fd(::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
  if (fd.get() < 0)
    fail("cannot create", tmp, errno);
  auto abandon = [&](const char *what) {
    // errno is saved first because close and unlink may overwrite it. The descriptor is released
    // as it is closed, so that fd's destructor does not close the same number again.
    int err = errno;
    ::close(fd.release());
    ::unlink(tmp.c_str());
    fail(what, path, err);
  };
  if (!platform::posix::writeAll(fd.get(), bytes.data(), bytes.size()))
    abandon("cannot write");
  if (::fsync(fd.get()) != 0)
    abandon("cannot flush");
  if (::close(fd.release()) != 0) {
    int err = errno;
    ::unlink(tmp.c_str());
    fail("cannot close", path, err);
  }
  if (::rename(tmp.c_str(), path.c_str()) != 0) {
    int err = errno;
    ::unlink(tmp.c_str());
    fail("cannot replace", path, err);
  }
  // The rename itself is durable only once the folder entry is on disk.
  Fd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir.get() >= 0)
    ::fsync(dir.get());
}

void renameDurably(const std::string &from, const std::string &to) {
  if (::rename(from.c_str(), to.c_str()) != 0)
    fail("cannot rename", from, errno);
  Fd dir(::open(parentOf(to).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir.get() >= 0)
    ::fsync(dir.get());
}

bool exists(const std::string &path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0;
}

void removeFile(const std::string &path) {
  if (::unlink(path.c_str()) != 0 && errno != ENOENT)
    fail("cannot remove", path, errno);
}

void removeStaleTemporaries(const std::string &folder) {
  DIR *dir = ::opendir(folder.c_str());
  if (!dir)
    return;
  // The dots on both sides keep process 12 from taking the files of process 123 for its own.
  std::string own = "." + std::to_string(::getpid()) + ".";
  while (dirent *e = ::readdir(dir)) {
    std::string name = e->d_name;
    auto at = name.rfind(".tmp.");
    if (at == std::string::npos || at == 0)
      continue;
    // For "a.tmp.12.3", at is 1 and the tail is ".12.3"; the search from 1 finds the second dot at
    // 3. The checks below then require a non-empty process id, something after that dot, and
    // nothing but digits and dots.
    std::string tail = name.substr(at + 4); // ".<pid>.<n>"
    auto dot = tail.find('.', 1);
    bool digits = dot != std::string::npos && dot > 1 && dot + 1 < tail.size() &&
                  tail.find_first_not_of("0123456789.", 1) == std::string::npos;
    if (!digits || tail.compare(0, own.size(), own) == 0)
      continue;
    ::unlink(join(folder, name).c_str());
  }
  ::closedir(dir);
}

Stamp stampOf(const std::string &path) {
  struct stat st {};
  Stamp s;
  if (::stat(path.c_str(), &st) != 0)
    return s;
  s.present = true;
  s.dev = st.st_dev;
  s.ino = st.st_ino;
  s.size = st.st_size;
  s.mtimeNs = int64_t(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec;
  s.ctimeNs = int64_t(st.st_ctim.tv_sec) * 1'000'000'000 + st.st_ctim.tv_nsec;
  return s;
}

// With the limit of 100 ms, a file modified 50 ms ago is not settled and one modified 150 ms ago
// is. A modification time in the future gives a negative age and is not settled either. The wall
// clock is used because file times are taken from it.
bool settled(const Stamp &stamp) {
  constexpr int64_t kTickNs = 100'000'000;
  struct timespec now {};
  ::clock_gettime(CLOCK_REALTIME, &now);
  const int64_t nowNs = int64_t(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
  // A later write in place sets a newer modification time, and a rename another inode.
  return stamp.present && nowNs - stamp.mtimeNs > kTickNs;
}

std::string join(const std::string &folder, const std::string &name) {
  if (folder.empty())
    return name;
  if (folder.back() == '/')
    return folder + name;
  return folder + "/" + name;
}

} // namespace core::files
