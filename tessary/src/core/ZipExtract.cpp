// Unpacking a checked archive into a private work folder, then into place. No write follows a
// link: every folder is opened with O_NOFOLLOW below the work root, every file made with O_EXCL.
#include "ZipArchive.h"

#include "Errors.h"
#include "FileSafety.h"
#include "Worker.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <zlib.h>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace tessary {

namespace {

// Free bytes demanded on top of the declared sizes.
constexpr std::int64_t kSpaceMargin = 64 * 1024 * 1024;
constexpr qint64 kChunk = 1024 * 1024;

// Sole owner of a file descriptor, closed on destruction, so an exception between opening and
// closing leaks nothing. Move assignment swaps, which leaves the old descriptor to be closed by
// the moved-from object.
class Fd {
public:
  explicit Fd(int fd = -1) : m_fd(fd) {}
  Fd(Fd &&other) noexcept : m_fd(std::exchange(other.m_fd, -1)) {}
  Fd &operator=(Fd &&other) noexcept {
    std::swap(m_fd, other.m_fd);
    return *this;
  }
  ~Fd() {
    if (m_fd >= 0)
      ::close(m_fd);
  }
  int get() const { return m_fd; }

private:
  int m_fd;
};

// Reads errno, so it must be called straight after the failed system call.
[[noreturn]] void fsError(const QString &what, const QString &path) {
  throw FileSystemError(what + QStringLiteral(": ") + QString::fromLocal8Bit(std::strerror(errno)), path);
}

// The folder of `parts` below the work root, made where missing, never through a link.
Fd openFolder(int root, const QStringList &parts, const QString &shown) {
  // Works on a duplicate, because the walk closes each folder it leaves and the caller still needs
  // root.
  Fd current(::dup(root));
  for (const QString &part : parts) {
    const QByteArray name = QFile::encodeName(part);
    // An existing name is accepted here because entries share folders; the open below then refuses
    // it if it is a file or a link.
    if (::mkdirat(current.get(), name.constData(), 0755) != 0 && errno != EEXIST)
      fsError(QStringLiteral("Unable to create a folder"), shown);
    Fd next(::openat(current.get(), name.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (next.get() < 0)
      fsError(QStringLiteral("Unable to open a folder"), shown);
    // After the swap next holds the parent folder and closes it at the end of this round.
    current = std::move(next);
  }
  return current;
}

// Reduces a mode to one of two: any execute bit gives 0755, otherwise 0644. So 04711 becomes 0755
// and 0600 becomes 0644.
mode_t maskedMode(quint32 mode) {
  return (mode & 0111) ? 0755 : 0644;
}

// Streams one entry from the archive into fd and proves it against its metadata on the way: size
// limit, exact size and CRC-32. A throw may leave a partly written file, which extractNow removes
// with the whole work folder.
void writeEntry(QFile &archive, const ZipEntry &e, int fd, std::int64_t limit) {
  if (!archive.seek(e.dataOffset))
    throw FileSystemError(QStringLiteral("Unable to read the ZIP archive."), archive.fileName());
  std::int64_t written = 0;
  uLong crc = crc32(0, nullptr, 0);
  // Tests the limit before writing, so no byte beyond it reaches the disk: with limit 10 and 8
  // written, a block of 3 throws.
  const auto put = [&](const char *data, std::int64_t n) {
    if (n < 0 || written + n > limit)
      throw FormatError(QStringLiteral("Decoded ZIP entry exceeds the %1-byte limit.").arg(limit));
    // write may take only part of the block or be interrupted by a signal, so it repeats until all
    // n bytes are out.
    for (std::int64_t done = 0; done < n;) {
      const ssize_t w = ::write(fd, data + done, static_cast<size_t>(n - done));
      if (w < 0 && errno == EINTR)
        continue;
      if (w < 0)
        fsError(QStringLiteral("Unable to write an unpacked file"), e.name);
      done += w;
    }
    crc = crc32(crc, reinterpret_cast<const Bytef *>(data), static_cast<uInt>(n));
    written += n;
  };
  std::int64_t left = e.compressedSize;
  if (e.method == 0) {
    while (left > 0) {
      // Capped by what is left of this entry, so the read cannot run into the next one.
      const QByteArray chunk = archive.read(std::min<std::int64_t>(left, kChunk));
      if (chunk.isEmpty())
        throw FormatError(QStringLiteral("ZIP entry data is truncated: %1").arg(e.name));
      put(chunk.constData(), chunk.size());
      left -= chunk.size();
    }
  } else if (e.method == 8) {
    z_stream stream{};
    // Negative window bits select raw deflate data, without the zlib header and trailer that ZIP
    // entries lack.
    inflateInit2(&stream, -15);
    std::vector<char> out(kChunk);
    int result = Z_OK;
    try {
      // The outer loop feeds compressed chunks until the stream reports its end; the inner one
      // drains the output each chunk yields. An empty chunk still gets one inflate pass before the
      // entry is called truncated.
      while (result != Z_STREAM_END) {
        const QByteArray chunk = archive.read(std::min<std::int64_t>(left, kChunk));
        left -= chunk.size();
        stream.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(chunk.constData()));
        stream.avail_in = static_cast<uInt>(chunk.size());
        do {
          stream.next_out = reinterpret_cast<Bytef *>(out.data());
          stream.avail_out = static_cast<uInt>(out.size());
          result = inflate(&stream, Z_NO_FLUSH);
          // Z_BUF_ERROR only says that no progress was possible, usually for want of input, so it
          // is not corruption.
          if (result != Z_OK && result != Z_STREAM_END && result != Z_BUF_ERROR)
            throw FormatError(QStringLiteral("ZIP entry data is corrupt: %1").arg(e.name));
          put(out.data(), static_cast<std::int64_t>(out.size() - stream.avail_out));
        } while (stream.avail_out == 0 && result != Z_STREAM_END);
        // A full output buffer may mean more is waiting, so the inner loop repeats without new
        // input before this test is reached.
        if (result != Z_STREAM_END && chunk.isEmpty())
          throw FormatError(QStringLiteral("ZIP entry data is truncated: %1").arg(e.name));
      }
    } catch (...) {
      // The zlib state has no destructor, and put can throw as well as inflate fail.
      inflateEnd(&stream);
      throw;
    }
    inflateEnd(&stream);
  } else {
    throw FormatError(QStringLiteral("Unsupported ZIP compression method %1: %2").arg(e.method).arg(e.name));
  }
  // Too many bytes were stopped by the limit during writing; this catches too few.
  if (written != e.uncompressedSize)
    throw FormatError(QStringLiteral("ZIP entry decoded size differs from metadata: %1").arg(e.name));
  if (crc != e.crc32)
    throw FormatError(QStringLiteral("ZIP entry CRC-32 differs from metadata: %1").arg(e.name));
}

// Moves the children of source into destination. Folders present on both sides are merged, so
// other files in them stay; anything else with the same name is replaced.
void merge(const QString &source, const QString &destination) {
  DIR *dir = ::opendir(QFile::encodeName(source).constData());
  if (!dir)
    fsError(QStringLiteral("Unable to read the unpacked files"), source);
  // Names are collected first, because renaming entries while readdir walks the folder could make
  // it skip or repeat some.
  std::vector<QString> names;
  while (dirent *entry = ::readdir(dir)) {
    const QString name = QFile::decodeName(entry->d_name);
    if (name != QLatin1String(".") && name != QLatin1String(".."))
      names.push_back(name);
  }
  ::closedir(dir);
  for (const QString &name : names) {
    const QString from = source + '/' + name, to = destination + '/' + name;
    struct stat item {
    }, there{};
    if (::lstat(QFile::encodeName(from).constData(), &item) != 0)
      fsError(QStringLiteral("Unable to read the unpacked files"), from);
    // lstat looks at the link itself, so a link at the destination does not count as a folder and
    // is replaced instead of merged into.
    const bool exists = ::lstat(QFile::encodeName(to).constData(), &there) == 0;
    if (S_ISDIR(item.st_mode)) {
      if (exists && S_ISDIR(there.st_mode)) {
        merge(from, to);
        continue;
      }
    } else if (!S_ISREG(item.st_mode)) {
      throw FormatError(QStringLiteral("Unsupported extracted ZIP entity: %1").arg(from));
    }
    // rename cannot put a file over a folder or a folder over a file, so the old item goes first.
    if (exists)
      removeTreeNoFollow(to);
    if (::rename(QFile::encodeName(from).constData(), QFile::encodeName(to).constData()) != 0)
      fsError(QStringLiteral("Unable to move the unpacked files into place"), to);
  }
}

} // namespace

std::optional<std::int64_t> freeSpaceOf(const QString &folder) {
  struct statvfs space {};
  if (::statvfs(QFile::encodeName(folder).constData(), &space) != 0)
    return std::nullopt;
  // Blocks times block size: 1000 available blocks of 4096 bytes give 4096000.
  return static_cast<std::int64_t>(space.f_bavail) * static_cast<std::int64_t>(space.f_frsize);
}

QCoro::Task<void> SafeZipExtractor::preflight(QString file, bool rejectSymlinks) const {
  // Local copies let the lambda capture values; naming the members inside it would capture this.
  const std::int64_t entryLimit = maxEntryBytes, totalLimit = maxTotalBytes;
  auto work = [=] { preflightZipArchive(file, entryLimit, totalLimit, rejectSymlinks); };
  auto task = runOnWorker(std::move(work));
  co_await task;
}

QCoro::Task<void> SafeZipExtractor::extract(QString file, QString destination, QString platform) const {
  // The worker gets its own copy of the limits and the free-space query, so it does not depend on
  // the caller's object.
  const SafeZipExtractor self = *this;
  auto work = [=] { self.extractNow(file, destination, platform); };
  auto task = runOnWorker(std::move(work));
  co_await task;
}

// Blocking; extract runs it on a worker. All metadata and space checks come before the work folder
// is made, and entries reach the destination only through the final merge, after every one has
// been written and verified.
void SafeZipExtractor::extractNow(const QString &file, const QString &destination,
                                  const QString &platform) const {
  if (platform.isEmpty() || platform == QLatin1String("macos"))
    throw UnsupportedOperationError(QStringLiteral("macOS app zips must be extracted with /usr/bin/ditto."));
  const std::vector<ZipEntry> entries = preflightZipArchive(file, maxEntryBytes, maxTotalBytes, true);
  if (static_cast<std::int64_t>(entries.size()) > maxEntries)
    throw FormatError(
        QStringLiteral("ZIP contains %1 entries; limit is %2.").arg(entries.size()).arg(maxEntries));
  std::int64_t total = 0;
  for (const ZipEntry &e : entries) {
    // Checking each size before adding keeps the sum small: with the default limits total stays at
    // or below 12884901888, far from overflow.
    if (e.uncompressedSize < 0 || e.uncompressedSize > maxEntryBytes)
      throw FormatError(QStringLiteral("ZIP entry is too large: %1").arg(e.name));
    total += e.uncompressedSize;
    if (total > maxTotalBytes)
      throw FormatError(QStringLiteral("ZIP cumulative uncompressed size is too large."));
    if (e.path.isEmpty())
      continue;
    const QString lower = e.path.toLower();
    // Reserved at the top level only and in any letter case: ".Tessary_Artifact.zip" is refused,
    // "docs/.tessary_artifact.zip" is not.
    if (!e.path.contains('/') && (lower == QLatin1String(".tessary_artifact.zip") ||
                                  lower == QLatin1String(".tessary_release_manifest.json") ||
                                  lower == QLatin1String(".tessary_stage_provenance.json")))
      throw FormatError(
          QStringLiteral("ZIP entry uses a reserved updater control-plane file: %1").arg(e.name));
  }
  const QString parent = QFileInfo(destination).absolutePath();
  if (!QDir().mkpath(parent))
    throw FileSystemError(QStringLiteral("Unable to create the destination's folder."), parent);
  const std::optional<std::int64_t> have = freeSpace ? freeSpace(parent) : freeSpaceOf(parent);
  // An unknown amount skips this check. Entries totalling 100 MiB need 164 MiB free.
  if (have && *have < total + kSpaceMargin)
    throw FileSystemError(
        QStringLiteral("Not enough free space to unpack the update: need %1 bytes, have %2.")
            .arg(total + kSpaceMargin)
            .arg(*have),
        parent);
  // mkdtemp fills in the X characters in place, so pattern afterwards holds the real path used
  // below.
  QByteArray pattern = QFile::encodeName(parent + QStringLiteral("/.tessary_extract_XXXXXX"));
  if (!::mkdtemp(pattern.data()))
    fsError(QStringLiteral("Unable to create the unpacking folder"), parent);
  const QString workRoot = QFile::decodeName(pattern);
  try {
    QFile archive(file);
    if (!archive.open(QIODevice::ReadOnly))
      throw FileSystemError(QStringLiteral("Unable to read the ZIP archive."), file);
    Fd root(::open(pattern.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (root.get() < 0)
      fsError(QStringLiteral("Unable to open the unpacking folder"), workRoot);
    std::int64_t written = 0;
    std::vector<std::pair<QStringList, mode_t>> folderModes;
    for (const ZipEntry &e : entries) {
      if (e.path.isEmpty())
        continue;
      QStringList parts = e.path.split('/');
      if (e.isDirectory()) {
        openFolder(root.get(), parts, e.name);
        // A folder without any execute bit keeps its creation mode; maskedMode would give 0644,
        // and nobody could enter it.
        if (e.unixMode() & 0111)
          folderModes.emplace_back(parts, maskedMode(e.unixMode()));
        continue;
      }
      // Parent folders are made even when the archive has no entries for them.
      const QString leaf = parts.takeLast();
      Fd folder = openFolder(root.get(), parts, e.name);
      Fd out(::openat(folder.get(), QFile::encodeName(leaf).constData(),
                      O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644));
      // O_EXCL makes a second entry that maps to the same file fail here instead of overwriting
      // the first.
      if (out.get() < 0)
        fsError(QStringLiteral("Unable to create an unpacked file"), e.name);
      // The declared size is the limit too: a deflate bomb stops at its own claim.
      writeEntry(archive, e, out.get(),
                 std::min({maxTotalBytes - written, maxEntryBytes, e.uncompressedSize}));
      // No setuid, setgid or sticky bit and no write for group or others, whatever the archive says.
      if (e.unixMode() != 0 && ::fchmod(out.get(), maskedMode(e.unixMode())) != 0)
        fsError(QStringLiteral("Unable to apply zip entry permissions"), e.name);
      // The declared size equals the bytes written, or writeEntry would have thrown.
      written += e.uncompressedSize;
    }
    // Longest path first, so "a/b/c" is handled before "a/b" and no parent changes before its
    // children.
    std::sort(folderModes.begin(), folderModes.end(), [](const auto &a, const auto &b) {
      return a.first.join('/').size() > b.first.join('/').size();
    });
    for (const auto &[parts, mode] : folderModes) {
      Fd folder = openFolder(root.get(), parts, parts.join('/'));
      if (::fchmod(folder.get(), mode) != 0)
        fsError(QStringLiteral("Unable to apply zip entry permissions"), parts.join('/'));
    }
    if (!QDir().mkpath(destination))
      throw FileSystemError(QStringLiteral("Unable to create the destination."), destination);
    merge(workRoot, canonicalRealDirectory(destination, QStringLiteral("destination")));
  } catch (...) {
    // The archive and root descriptors are already closed here, since leaving the try block
    // destroyed them.
    removeTreeNoFollow(workRoot);
    throw;
  }
  // Folders that were merged rather than moved are still in the work folder, so it has to be
  // removed after success too.
  removeTreeNoFollow(workRoot);
}

} // namespace tessary
