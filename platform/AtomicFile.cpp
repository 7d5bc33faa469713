#include "platform/AtomicFile.h"

#include "platform/posix/FileDescriptor.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QThreadPool>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <sys/mman.h>
#include <sys/stat.h>
#include <thread>
#include <time.h>
#include <unistd.h>

namespace platform {

namespace {

[[noreturn]] void fail(const char *what, const QString &path, int err) {
  throw IoError(std::string(what) + " " + path.toStdString() + ": " + std::strerror(err));
}

mode_t toMode(QFileDevice::Permissions perms) {
  mode_t mode = 0;
  if (perms & QFileDevice::ReadOwner)
    mode |= S_IRUSR;
  if (perms & QFileDevice::WriteOwner)
    mode |= S_IWUSR;
  if (perms & QFileDevice::ExeOwner)
    mode |= S_IXUSR;
  if (perms & QFileDevice::ReadGroup)
    mode |= S_IRGRP;
  if (perms & QFileDevice::WriteGroup)
    mode |= S_IWGRP;
  if (perms & QFileDevice::ExeGroup)
    mode |= S_IXGRP;
  if (perms & QFileDevice::ReadOther)
    mode |= S_IROTH;
  if (perms & QFileDevice::WriteOther)
    mode |= S_IWOTH;
  if (perms & QFileDevice::ExeOther)
    mode |= S_IXOTH;
  return mode;
}

using Fd = posix::FileDescriptor;

QString folderOf(const QString &path) {
  const QString dir = QFileInfo(path).absolutePath();
  return dir.isEmpty() ? QStringLiteral(".") : dir;
}

// From this size on a block filled at once is worth large pages.
constexpr qint64 kLargeBlockBytes = qint64(4) << 20;

// Asks the system to back the whole large pages inside a fresh block, not yet written, with
// large pages: one fault per 2 MiB instead of one per 4 KiB, which on a virtual machine costs
// more than the reading. Only a hint, which changes nothing when refused.
void adviseLargePages(void *data, size_t size) {
  constexpr std::uintptr_t kLarge = std::uintptr_t(2) << 20;
  const std::uintptr_t begin = (reinterpret_cast<std::uintptr_t>(data) + kLarge - 1) & ~(kLarge - 1);
  const std::uintptr_t end = (reinterpret_cast<std::uintptr_t>(data) + size) & ~(kLarge - 1);
  if (end > begin)
    ::madvise(reinterpret_cast<void *>(begin), end - begin, MADV_HUGEPAGE);
}

} // namespace

FileStamp fileStamp(const QString &path) {
  const QByteArray native = QFile::encodeName(path);
  struct stat st {};
  FileStamp stamp;
  if (::stat(native.constData(), &st) != 0)
    return stamp;
  stamp.present = true;
  stamp.device = static_cast<std::uint64_t>(st.st_dev);
  stamp.inode = static_cast<std::uint64_t>(st.st_ino);
  stamp.size = static_cast<std::int64_t>(st.st_size);
  stamp.mtimeNs = std::int64_t(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec;
  stamp.ctimeNs = std::int64_t(st.st_ctim.tv_sec) * 1'000'000'000 + st.st_ctim.tv_nsec;
  return stamp;
}

bool stampSettled(const FileStamp &stamp) {
  constexpr std::int64_t kTickNs = 100'000'000;
  struct timespec now {};
  ::clock_gettime(CLOCK_REALTIME, &now);
  const std::int64_t nowNs = std::int64_t(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
  return stamp.present && nowNs - std::max(stamp.mtimeNs, stamp.ctimeNs) > kTickNs;
}

QByteArray readFileBytes(const QString &path) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly))
    throw IoError("cannot read " + path.toStdString() + ": " + file.errorString().toStdString());
  // Read into one block of the file's size: grown as it is read, a file of megabytes would be
  // copied and its pages faulted in several times over.
  const qint64 expected = file.size();
  QByteArray bytes;
  if (expected > 0) {
    bytes = QByteArray(expected, Qt::Uninitialized);
    if (expected >= kLargeBlockBytes)
      adviseLargePages(bytes.data(), size_t(expected));
    qint64 got = 0;
    while (got < expected) {
      const qint64 n = file.read(bytes.data() + got, expected - got);
      if (n <= 0)
        break;
      got += n;
    }
    bytes.truncate(got);
  }
  // A file that grew since its size was taken, or one whose size says nothing (a pipe).
  if (file.error() == QFileDevice::NoError)
    bytes.append(file.readAll());
  if (file.error() != QFileDevice::NoError)
    throw IoError("cannot read " + path.toStdString() + ": " + file.errorString().toStdString());
  return bytes;
}

void syncDirectory(const QString &dirPath) {
  const QByteArray native = QFile::encodeName(dirPath);
  Fd dir(::open(native.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir.get() < 0)
    fail("cannot open folder", dirPath, errno);
  if (::fsync(dir.get()) != 0 && errno != EINVAL)
    fail("cannot flush folder", dirPath, errno);
}

void writeFileAtomically(const QString &path, const QByteArray &data, QFileDevice::Permissions perms) {
  writeFileAtomically(path, {std::string_view(data.constData(), static_cast<size_t>(data.size()))}, perms);
}

void writeFileAtomically(const QString &path, const std::vector<std::string_view> &pieces,
                         QFileDevice::Permissions perms) {
  writeFileAtomically(
      path,
      [&pieces](const PieceWriter &write) {
        for (const std::string_view piece : pieces)
          write(piece);
      },
      perms);
}

namespace {

// Flushes a long file on a thread of its own while it is still being written: each flush
// takes what was written before it began, so the flush at the end has only the last part to
// wait for. A flush's error is reported to one caller only, so the first is kept for the end.
class EarlyFlush {
public:
  explicit EarlyFlush(int fd) : m_fd(fd) {}
  ~EarlyFlush() { stop(); }
  EarlyFlush(const EarlyFlush &) = delete;
  EarlyFlush &operator=(const EarlyFlush &) = delete;

  // More is written that no flush has taken yet.
  void more() {
    {
      const std::lock_guard lock(m_mutex);
      ++m_written;
    }
    if (!m_thread.joinable())
      m_thread = std::thread([this] { run(); });
    else
      m_wake.notify_one();
  }
  // Waits for the flush under way: the errno of the first that failed, else 0.
  int stop() {
    {
      const std::lock_guard lock(m_mutex);
      m_stopping = true;
    }
    m_wake.notify_one();
    if (m_thread.joinable())
      m_thread.join();
    return m_error;
  }

private:
  void run() {
    std::unique_lock lock(m_mutex);
    for (;;) {
      m_wake.wait(lock, [this] { return m_stopping || m_flushed != m_written; });
      if (m_stopping)
        return;
      const unsigned upTo = m_written;
      lock.unlock();
      const int err = ::fdatasync(m_fd) == 0 ? 0 : errno;
      lock.lock();
      m_flushed = upTo;
      if (err && !m_error)
        m_error = err;
    }
  }

  const int m_fd;
  std::mutex m_mutex;
  std::condition_variable m_wake;
  unsigned m_written = 0, m_flushed = 0;
  bool m_stopping = false;
  int m_error = 0;
  std::thread m_thread;
};

// The file a rename replaces is freed when its last reference goes, and freeing tens of
// megabytes takes milliseconds here (about 0.4 ms a megabyte). The write need not wait for that:
// a large file is held open across the rename and let go on a pool thread once the new one is
// in place on the disk.
constexpr off_t kReleaseLater = 1 << 20;

Fd holdReplaced(const QByteArray &nativePath) {
  struct stat st;
  if (::lstat(nativePath.constData(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size < kReleaseLater)
    return Fd(-1);
  return Fd(::open(nativePath.constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
}

void releaseLater(Fd &replaced) {
  QThreadPool *pool = QThreadPool::globalInstance(); // none once the process is ending
  if (replaced.get() < 0 || !pool)
    return;
  const int fd = replaced.release();
  pool->start([fd] { ::close(fd); });
}

} // namespace

void writeFileAtomically(const QString &path, const std::function<void(const PieceWriter &write)> &produce,
                         QFileDevice::Permissions perms) {
  const QString tmpPath = path + QStringLiteral(".tmp");
  const QByteArray nativeTmp = QFile::encodeName(tmpPath);
  const QByteArray nativePath = QFile::encodeName(path);
  const mode_t mode = toMode(perms);

  Fd fd(::open(nativeTmp.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode));
  if (fd.get() < 0)
    fail("cannot create", tmpPath, errno);
  // A leftover temporary file keeps its old mode through O_CREAT; the new file must not.
  if (::fchmod(fd.get(), mode) != 0)
    fail("cannot set permissions of", tmpPath, errno);

  // Of a long file the disk gets each part as soon as it is written, and is flushed of it,
  // while the next is being made: the sync at the end then waits only for the last part.
  constexpr off_t kEarlyWrite = 4 << 20;
  off_t written = 0, handed = 0;
  EarlyFlush early(fd.get());
  try {
    produce([&](std::string_view piece) {
      // A piece of tens of megabytes goes in parts too, so its first ones are on their way
      // to the disk while the rest is copied.
      while (!piece.empty()) {
        const size_t part = std::min(piece.size(), static_cast<size_t>(kEarlyWrite));
        if (!posix::writeAll(fd.get(), piece.data(), part))
          fail("cannot write", tmpPath, errno);
        piece.remove_prefix(part);
        written += static_cast<off_t>(part);
#ifdef __linux__
        if (written - handed >= kEarlyWrite) {
          ::sync_file_range(fd.get(), handed, written - handed, SYNC_FILE_RANGE_WRITE);
          handed = written;
          early.more();
        }
#endif
      }
    });
  } catch (...) {
    ::unlink(nativeTmp.constData());
    throw;
  }
  const int earlyError = early.stop();
  if (earlyError || ::fsync(fd.get()) != 0) {
    const int err = earlyError ? earlyError : errno;
    ::unlink(nativeTmp.constData());
    fail("cannot flush", tmpPath, err);
  }
  if (::close(fd.release()) != 0) {
    const int err = errno;
    ::unlink(nativeTmp.constData());
    fail("cannot close", tmpPath, err);
  }
  Fd replaced = holdReplaced(nativePath);
  if (::rename(nativeTmp.constData(), nativePath.constData()) != 0) {
    const int err = errno;
    ::unlink(nativeTmp.constData());
    fail("cannot rename over", path, err);
  }
  syncDirectory(folderOf(path));
  releaseLater(replaced);
}

void appendFileDurably(const QString &path, const QByteArray &data) {
  const QByteArray native = QFile::encodeName(path);
  int opened = ::open(native.constData(), O_WRONLY | O_APPEND | O_CLOEXEC);
  const bool created = opened < 0 && errno == ENOENT;
  if (created)
    opened = ::open(native.constData(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, S_IRUSR | S_IWUSR);
  Fd fd(opened);
  if (fd.get() < 0)
    fail("cannot open", path, errno);
  if (!posix::writeAll(fd.get(), data.constData(), static_cast<size_t>(data.size())))
    fail("cannot write", path, errno);
  if (::fdatasync(fd.get()) != 0)
    fail("cannot flush", path, errno);
  if (::close(fd.release()) != 0)
    fail("cannot close", path, errno);
  // A new file's name is on the disk only once its folder is.
  if (created)
    syncDirectory(folderOf(path));
}

void removeFileDurably(const QString &path) {
  const QByteArray native = QFile::encodeName(path);
  if (::unlink(native.constData()) != 0) {
    if (errno == ENOENT)
      return;
    fail("cannot remove", path, errno);
  }
  syncDirectory(folderOf(path));
}

void makeDirectories(const QString &dirPath) {
  const QString clean = QDir::cleanPath(QDir(dirPath).absolutePath());
  QStringList missing;
  QString current = clean;
  while (!QFileInfo(current).isDir()) {
    missing.prepend(current);
    const QString parent = QFileInfo(current).absolutePath();
    if (parent == current)
      break;
    current = parent;
  }
  for (const QString &dir : missing) {
    const QByteArray native = QFile::encodeName(dir);
    if (::mkdir(native.constData(), S_IRWXU) != 0 && errno != EEXIST)
      fail("cannot create folder", dir, errno);
  }
}

} // namespace platform
