/*
 * Wraps the system calls for whole-file reads and synced writes, so that short transfers and
 * interrupted calls are dealt with here and other failures leave through fail as one exception
 * type. Only a missing file in readAll is an answer instead of an error.
 */
#include "StoreFiles.h"

#include "platform/AtomicFile.h"

#include <QFile>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tallowmark::storefiles {

void fail(const char *what, const QString &path, int err) {
  throw platform::IoError(std::string(what) + " " + path.toStdString() + ": " + std::strerror(err));
}

std::string native(const QString &path) {
  return QFile::encodeName(path).toStdString();
}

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
  // The buffer has one byte to spare: for a 1000-byte file the first read can fill 1000, and the
  // next finds the end without growing it.
  size_t done = 0;
  for (;;) {
    // Reached when the file outgrew its reported size or reported none: a buffer of 1 byte becomes
    // 65538.
    if (done == out.size())
      out.resize(out.size() * 2 + 65536);
    ssize_t n = ::read(fd, out.data() + done, out.size() - done);
    if (n < 0) {
      if (errno == EINTR)
        continue;
      // Saved first, as close may change errno.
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

// The descriptor stays open on failure too, possibly with part of the bytes written; the caller
// closes it.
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

// Unlinking first gives the bytes a new inode, so a mapping of the replaced file keeps its
// content. The directory itself is not synced here.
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

} // namespace tallowmark::storefiles
