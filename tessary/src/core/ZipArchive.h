// ZIP archives of releases: the preflight that proves an archive's structure from its metadata
// before anything is unpacked, and the safe extraction used where no system tool unpacks.
#pragma once

#include <qcoro/qcorotask.h>

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

namespace tessary {

inline constexpr std::int64_t kZipMaxEntries = 100000;

struct ZipEntry {
  QByteArray rawName;
  QString name;
  QString path; // normalised; empty for "." names
  quint16 versionMadeBy = 0;
  quint16 flags = 0;
  quint16 method = 0;
  quint32 crc32 = 0;
  quint32 externalAttributes = 0;
  std::int64_t compressedSize = 0;
  std::int64_t uncompressedSize = 0;
  std::int64_t localHeaderOffset = 0;
  std::int64_t dataOffset = 0;
  bool zip64 = false;
  bool isUnixSymlink() const;
  bool isDirectory() const { return name.endsWith(QLatin1Char('/')); }
  quint32 unixMode() const { return (externalAttributes >> 16) & 07777; }
};

// Throws FormatError "Unsafe update path: <raw>".
QString normalizeArchivePath(const QString &raw);

// The archive's entries once every rule holds. With links allowed, each link target is read
// (at most 4 KiB) and must be a safe relative path, and no entry may lie below a link.
std::vector<ZipEntry> preflightZipArchive(const QString &file, std::int64_t maxEntryBytes,
                                          std::int64_t maxTotalBytes, bool rejectSymlinks);

// Bytes free to an unprivileged writer on the file system of a folder; none when unknown.
using FreeSpaceQuery = std::function<std::optional<std::int64_t>(const QString &folder)>;
std::optional<std::int64_t> freeSpaceOf(const QString &folder);

class SafeZipExtractor {
public:
  std::int64_t maxEntries = kZipMaxEntries;
  std::int64_t maxEntryBytes = 4294967296;
  std::int64_t maxTotalBytes = 8589934592;
  // Asked before unpacking; `freeSpaceOf` when empty. Tests answer without filling a disk.
  FreeSpaceQuery freeSpace;

  QCoro::Task<void> preflight(QString file, bool rejectSymlinks = false) const;
  // Unpacks into a private work folder beside `destination`, then moves the result into place.
  // For "macos" (or an empty platform) the system tool must unpack instead.
  QCoro::Task<void> extract(QString file, QString destination, QString platform) const;
  void extractNow(const QString &file, const QString &destination, const QString &platform) const;
};

} // namespace tessary
