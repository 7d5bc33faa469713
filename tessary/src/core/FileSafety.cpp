/*
 * Deletes directory trees, resolves real directories and hashes files with POSIX calls that do not
 * follow a link at the end of the path. removeTreeNoFollow opens the parent directory and passes
 * it to removeAt, which works its way down relative to open directory descriptors instead of
 * resolving full paths again. Failures are thrown as FileSystemError with the path concerned.
 */
#include "FileSafety.h"

#include "Errors.h"

#include <QFile>

#include <openssl/evp.h>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <vector>

namespace tessary {

namespace {

QString errnoText() {
  return QString::fromLocal8Bit(std::strerror(errno));
}

// Deletes one entry of the open directory parent, children first. The shown path serves only the
// error text. A symbolic link is reported as itself, so the link is unlinked and its target stays.
// Each level of the recursion keeps one directory open.
void removeAt(int parent, const QByteArray &name, const QString &shown) {
  struct stat info {};
  if (::fstatat(parent, name.constData(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
    if (errno == ENOENT)
      return;
    throw FileSystemError(QStringLiteral("Unable to delete: %1").arg(errnoText()), shown);
  }
  if (S_ISDIR(info.st_mode)) {
    // O_NOFOLLOW makes the open fail if the entry has become a link since fstatat looked at it.
    const int fd = ::openat(parent, name.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
      throw FileSystemError(QStringLiteral("Unable to delete: %1").arg(errnoText()), shown);
    // On success the stream owns fd and closedir closes it; on failure fd still has to be closed
    // here.
    DIR *dir = ::fdopendir(fd);
    if (!dir) {
      ::close(fd);
      throw FileSystemError(QStringLiteral("Unable to delete: %1").arg(errnoText()), shown);
    }
    // The names are collected first so that the deletions do not change the directory while it is
    // being listed.
    std::vector<QByteArray> children;
    while (dirent *entry = ::readdir(dir)) {
      const QByteArray child(entry->d_name);
      if (child != "." && child != "..")
        children.push_back(child);
    }
    try {
      for (const QByteArray &child : children)
        removeAt(::dirfd(dir), child, shown + QLatin1Char('/') + QFile::decodeName(child));
    } catch (...) {
      ::closedir(dir);
      throw;
    }
    ::closedir(dir);
    // The directory has to be empty by now. ENOENT is accepted because the entry being gone is the
    // wanted result.
    if (::unlinkat(parent, name.constData(), AT_REMOVEDIR) != 0 && errno != ENOENT)
      throw FileSystemError(QStringLiteral("Unable to delete: %1").arg(errnoText()), shown);
  } else if (::unlinkat(parent, name.constData(), 0) != 0 && errno != ENOENT) {
    throw FileSystemError(QStringLiteral("Unable to delete: %1").arg(errnoText()), shown);
  }
}

} // namespace

QString canonicalRealDirectory(const QString &path, const QString &label) {
  struct stat info {};
  const QByteArray encoded = QFile::encodeName(path);
  // lstat reports a link as a link, where stat would describe the directory it points to.
  if (path.isEmpty() || ::lstat(encoded.constData(), &info) != 0 || !S_ISDIR(info.st_mode))
    throw FileSystemError(label + QStringLiteral(" must be a real directory."), path);
  // With a null buffer realpath allocates the result with malloc, so it has to be released with
  // free. Links in the parent directories are resolved here.
  std::unique_ptr<char, decltype(&std::free)> real(::realpath(encoded.constData(), nullptr), &std::free);
  if (!real)
    throw FileSystemError(label + QStringLiteral(" must be a real directory."), path);
  return QFile::decodeName(real.get());
}

// Expects an absolute path and splits it into parent and name: "/a/b/" gives "/a" and "b". The
// trailing slashes go first because they would leave the name empty.
void removeTreeNoFollow(const QString &path) {
  QString absolute = path;
  while (absolute.size() > 1 && absolute.endsWith(QLatin1Char('/')))
    absolute.chop(1);
  const qsizetype slash = absolute.lastIndexOf(QLatin1Char('/'));
  const QString parent = slash <= 0 ? QStringLiteral("/") : absolute.left(slash);
  const QByteArray name = QFile::encodeName(absolute.mid(slash + 1));
  const int fd = ::open(QFile::encodeName(parent).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) {
    // Without the parent directory there is nothing to delete, so this counts as done.
    if (errno == ENOENT)
      return;
    throw FileSystemError(QStringLiteral("Unable to delete: %1").arg(errnoText()), path);
  }
  try {
    removeAt(fd, name, path);
  } catch (...) {
    ::close(fd);
    throw;
  }
  ::close(fd);
}

// Reads in blocks of 1 << 20 = 1048576 bytes, so memory use does not grow with the file. A path
// whose last component is a symbolic link fails to open.
QString sha256OfFile(const QString &path) {
  const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0)
    throw FileSystemError(QStringLiteral("Unable to read: %1").arg(errnoText()), path);
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
  EVP_DigestInit_ex(context.get(), EVP_sha256(), nullptr);
  std::vector<unsigned char> buffer(1 << 20);
  for (;;) {
    const ssize_t n = ::read(fd, buffer.data(), buffer.size());
    // A signal interrupted the read before any data arrived, so it is simply tried again.
    if (n < 0 && errno == EINTR)
      continue;
    if (n < 0) {
      ::close(fd);
      throw FileSystemError(QStringLiteral("Unable to read: %1").arg(errnoText()), path);
    }
    if (n == 0)
      break;
    EVP_DigestUpdate(context.get(), buffer.data(), static_cast<size_t>(n));
  }
  ::close(fd);
  // SHA-256 yields 32 bytes, which become 64 lower-case hex characters.
  unsigned char digest[32];
  unsigned int length = 32;
  EVP_DigestFinal_ex(context.get(), digest, &length);
  return QString::fromLatin1(QByteArray(reinterpret_cast<const char *>(digest), 32).toHex());
}

} // namespace tessary
