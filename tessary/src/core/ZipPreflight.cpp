// The metadata checks of a ZIP archive, in the order that gives each broken archive its message.
#include "ZipArchive.h"

#include "Errors.h"
#include "StageProvenance.h"

#include <QFile>
#include <QHash>
#include <QRegularExpression>
#include <QSet>

#include <zlib.h>

#include <algorithm>
#include <limits>
#include <stdexcept>

namespace tessary {

namespace {

[[noreturn]] void bad(const char *message) {
  throw FormatError(QString::fromLatin1(message));
}

// A field read past its record is a range fault of the walk, not of the archive's bytes; it is
// told as one below.
quint16 u16(const QByteArray &b, qsizetype at) {
  if (at < 0 || at + 2 > b.size())
    throw std::out_of_range("ZIP field outside its record");
  // The bytes are little-endian: 50 4B reads as 0x4B50. The casts to quint8 keep a byte of 0x80 or
  // more from being sign-extended into the high half.
  return static_cast<quint16>(static_cast<quint8>(b[at]) | static_cast<quint8>(b[at + 1]) << 8);
}
quint32 u32(const QByteArray &b, qsizetype at) {
  return static_cast<quint32>(u16(b, at)) | static_cast<quint32>(u16(b, at + 2)) << 16;
}
// The result is signed, so a stored number of 2^63 or more comes out negative. Callers have to
// test for that before they compare or add.
std::int64_t i64(const QByteArray &b, qsizetype at) {
  return static_cast<std::int64_t>(static_cast<quint64>(u32(b, at)) | static_cast<quint64>(u32(b, at + 4))
                                                                          << 32);
}

class Reader {
public:
  explicit Reader(const QString &path) : m_path(path), m_file(path) {}
  bool open() { return m_file.open(QIODevice::ReadOnly); }
  std::int64_t size() const { return m_file.size(); }
  QByteArray readAt(std::int64_t position, std::int64_t length) {
    if (position < 0 || length < 0)
      bad("ZIP metadata range is invalid.");
    if (!m_file.seek(position))
      bad("ZIP metadata is truncated.");
    const QByteArray bytes = m_file.read(length);
    if (m_file.error() != QFileDevice::NoError)
      throw FileSystemError(m_file.errorString(), m_path);
    if (bytes.size() != length)
      bad("ZIP metadata is truncated.");
    return bytes;
  }

private:
  QString m_path;
  QFile m_file;
};

struct Zip64Extra {
  std::optional<std::int64_t> uncompressed, compressed, offset;
  std::optional<quint32> disk;
};

// Walks the id and size blocks up to the first with id 0x0001. That block holds only the values
// whose header field is all ones, packed without gaps, so a wrong flag would shift the values
// after it. With nothing needed, the extra field is not walked at all.
Zip64Extra readZip64Extra(const QByteArray &extra, bool needCompressed, bool needDisk, bool needOffset,
                          bool needUncompressed) {
  Zip64Extra out;
  if (!needCompressed && !needDisk && !needOffset && !needUncompressed)
    return out;
  qsizetype at = 0;
  while (at < extra.size()) {
    if (extra.size() - at < 4)
      bad("ZIP extra field is truncated.");
    const quint16 id = u16(extra, at);
    const quint16 size = u16(extra, at + 2);
    at += 4;
    if (at + size > extra.size())
      bad("ZIP extra field length is invalid.");
    if (id != 0x0001) {
      at += size;
      continue;
    }
    qsizetype p = at;
    const qsizetype end = at + size;
    // Gives the start of the next value and steps past it. The bound is the end of this block, so
    // a short block cannot borrow bytes from its neighbour.
    auto take = [&](int bytes, const char *missing) {
      if (p + bytes > end)
        bad(missing);
      const qsizetype start = p;
      p += bytes;
      return start;
    };
    // The format fixes this order, which is not that of the parameters. When only the offset is
    // needed, it sits in the first 8 bytes of the block.
    if (needUncompressed)
      out.uncompressed = i64(extra, take(8, "ZIP64 uncompressed size is missing."));
    if (needCompressed)
      out.compressed = i64(extra, take(8, "ZIP64 compressed size is missing."));
    if (needOffset)
      out.offset = i64(extra, take(8, "ZIP64 local-header offset is missing."));
    if (needDisk)
      out.disk = u32(extra, take(4, "ZIP64 disk number is missing."));
    return out;
  }
  bad("Required ZIP64 entry metadata is missing.");
}

// endLimit is the first byte the central directory may not reach: the start of the end record, or
// of the ZIP64 record when that one is used.
struct Location {
  std::int64_t entries, size, offset, endLimit;
};

// When one field of the end record is at its maximum, all three directory values come from the
// ZIP64 record instead. A size or offset from there may still be negative; preflightOpen refuses
// it.
Location readLocation(Reader &reader) {
  const std::int64_t length = reader.size();
  // 65557 is the 22 fixed bytes of the end record plus the longest comment, 65535, so the record
  // cannot begin before this tail.
  const std::int64_t tailLength = std::min<std::int64_t>(length, 65557);
  const QByteArray tail = reader.readAt(length - tailLength, tailLength);
  std::int64_t found = -1;
  for (std::int64_t candidate = tailLength - 22; candidate >= 0; --candidate) {
    // The signature could also turn up inside the comment, so the comment length must reach the
    // end of the file exactly. In a 1000-byte file without a comment the first candidate is 978,
    // and 978 + 22 + 0 is 1000.
    if (u32(tail, candidate) == 0x06054b50 && candidate + 22 + u16(tail, candidate + 20) == tailLength) {
      found = candidate;
      break;
    }
  }
  if (found < 0)
    bad("ZIP end-of-central-directory is malformed.");
  if (u16(tail, found + 4) != 0 || u16(tail, found + 6) != 0 || u16(tail, found + 8) != u16(tail, found + 10))
    bad("Multi-disk ZIP archives are unsupported.");
  const std::int64_t recordPosition = length - tailLength + found;
  const quint16 total = u16(tail, found + 10);
  const quint32 size = u32(tail, found + 12);
  const quint32 offset = u32(tail, found + 16);
  if (total != 0xFFFF && size != 0xFFFFFFFF && offset != 0xFFFFFFFF)
    return {total, size, offset, recordPosition};
  if (recordPosition < 20)
    bad("ZIP64 locator is missing.");
  const std::int64_t locatorPosition = recordPosition - 20;
  const QByteArray locator = reader.readAt(locatorPosition, 20);
  if (u32(locator, 0) != 0x07064b50 || u32(locator, 4) != 0 || u32(locator, 16) != 1)
    bad("ZIP64 locator is malformed.");
  const std::int64_t recordOffset = i64(locator, 8);
  if (recordOffset < 0 || recordOffset > locatorPosition - 56)
    bad("ZIP64 directory record range is invalid.");
  const QByteArray record = reader.readAt(recordOffset, 56);
  const std::int64_t recordSize = i64(record, 4);
  // recordSize leaves out the record's first 12 bytes, so 44 is the least that covers the 56 bytes
  // read here. The comparison with the maximum comes before the sum, which could otherwise
  // overflow.
  if (u32(record, 0) != 0x06064b50 || recordSize < 44 ||
      recordSize > std::numeric_limits<std::int64_t>::max() - recordOffset - 12 ||
      recordOffset + recordSize + 12 > locatorPosition || u32(record, 16) != 0 || u32(record, 20) != 0)
    bad("ZIP64 directory record is malformed.");
  const std::int64_t onDisk = i64(record, 24), entries = i64(record, 32);
  if (onDisk != entries || entries < 0)
    bad("ZIP64 entry count is invalid.");
  return {entries, i64(record, 40), i64(record, 48), recordOffset};
}

QString decodeName(const QByteArray &raw, quint16 flags) {
  if (flags & 0x0800) {
    // Invalid bytes decode to a replacement character, which encodes differently, so the round
    // trip exposes them: FF comes back as EF BF BD.
    const QString text = QString::fromUtf8(raw);
    if (text.toUtf8() != raw)
      throw FormatError(QStringLiteral("ZIP entry name is not valid UTF-8."));
    return text;
  }
  return QString::fromLatin1(raw);
}

// Checks the record behind the data of a streamed entry. Its signature is optional, so it is 12 or
// 16 bytes long, or 20 or 24 with 8-byte sizes. start must be the end of the compressed data.
void validateDataDescriptor(Reader &reader, const ZipEntry &e, std::int64_t limit, std::int64_t start) {
  const std::int64_t room = limit - start;
  if (room < (e.zip64 ? 20 : 12))
    bad("ZIP data descriptor is truncated.");
  const std::int64_t full = e.zip64 ? 24 : 16;
  const QByteArray b = reader.readAt(start, std::min(room, full));
  struct Candidate {
    quint32 crc;
    std::int64_t compressed, uncompressed;
  };
  std::vector<Candidate> candidates;
  const bool signedForm = u32(b, 0) == 0x08074b50;
  auto at = [&](qsizetype base) {
    if (e.zip64)
      return Candidate{u32(b, base), i64(b, base + 4), i64(b, base + 12)};
    return Candidate{u32(b, base), u32(b, base + 4), u32(b, base + 8)};
  };
  // The signature bytes could also be a CRC of the same value in the short form, so both readings
  // are tried and one match is enough. With 12 bytes of room only the short reading is possible.
  if (signedForm && b.size() == full)
    candidates.push_back(at(4));
  candidates.push_back(at(0));
  bool negative = false;
  for (const Candidate &c : candidates) {
    if (c.compressed < 0 || c.uncompressed < 0) {
      negative = true;
      continue;
    }
    if (c.crc == e.crc32 && c.compressed == e.compressedSize && c.uncompressed == e.uncompressedSize)
      return;
  }
  if (negative)
    bad("ZIP64 data descriptor metadata overflows.");
  if (!signedForm || b.size() == full)
    bad("ZIP data descriptor and central metadata differ.");
  bad("ZIP data descriptor is truncated.");
}

// Holds a local header against its central one and sets dataOffset, which readLinkTarget needs.
// Header, name, extra field, data and any descriptor must all end by limit.
void validateLocalRecord(Reader &reader, ZipEntry &e, std::int64_t limit) {
  if (e.localHeaderOffset > limit - 30)
    bad("ZIP local-file header range is invalid.");
  const QByteArray h = reader.readAt(e.localHeaderOffset, 30);
  if (u32(h, 0) != 0x04034b50)
    bad("ZIP local-file header is malformed.");
  if (u16(h, 6) != e.flags)
    bad("ZIP local and central general-purpose flags differ.");
  if (u16(h, 8) != e.method)
    bad("ZIP local and central compression methods differ.");
  const quint16 nameLength = u16(h, 26), extraLength = u16(h, 28);
  const std::int64_t dataStart = e.localHeaderOffset + 30 + nameLength + extraLength;
  if (dataStart > limit || e.compressedSize > limit - dataStart)
    bad("ZIP local-file data range is invalid.");
  if (reader.readAt(e.localHeaderOffset + 30, nameLength) != e.rawName)
    bad("ZIP local and central filenames differ.");
  const QByteArray extra = reader.readAt(e.localHeaderOffset + 30 + nameLength, extraLength);
  const quint32 rawCompressed = u32(h, 18), rawUncompressed = u32(h, 22);
  const Zip64Extra local =
      readZip64Extra(extra, rawCompressed == 0xFFFFFFFF, false, false, rawUncompressed == 0xFFFFFFFF);
  const std::int64_t compressed = local.compressed.value_or(rawCompressed);
  const std::int64_t uncompressed = local.uncompressed.value_or(rawUncompressed);
  if (compressed < 0 || uncompressed < 0)
    bad("ZIP64 local entry metadata overflows.");
  e.dataOffset = dataStart;
  // Flag 0x0008 says that the CRC and sizes follow the data, so a zero in the header means not yet
  // known and is skipped, while another value must match. The descriptor is then compared in full.
  if (e.flags & 0x0008) {
    if (u32(h, 14) != 0 && u32(h, 14) != e.crc32)
      bad("ZIP local and central CRC values differ.");
    if (rawCompressed != 0 && compressed != e.compressedSize)
      bad("ZIP local and central compressed sizes differ.");
    if (rawUncompressed != 0 && uncompressed != e.uncompressedSize)
      bad("ZIP local and central uncompressed sizes differ.");
    validateDataDescriptor(reader, e, limit, dataStart + e.compressedSize);
  } else {
    if (u32(h, 14) != e.crc32)
      bad("ZIP local and central CRC values differ.");
    if (compressed != e.compressedSize)
      bad("ZIP local and central compressed sizes differ.");
    if (uncompressed != e.uncompressedSize)
      bad("ZIP local and central uncompressed sizes differ.");
  }
}

// A link's stored target: at most 4 KiB, stored or deflated.
QString readLinkTarget(Reader &reader, const ZipEntry &e) {
  if (e.uncompressedSize > 4096 || e.compressedSize > 8192)
    throw FormatError(QStringLiteral("ZIP symbolic link target is too long: %1").arg(e.name));
  const QByteArray data = reader.readAt(e.dataOffset, e.compressedSize);
  if (e.method == 0)
    return QString::fromUtf8(data);
  if (e.method != 8)
    throw FormatError(QStringLiteral("Unsupported ZIP compression method for %1").arg(e.name));
  QByteArray out(static_cast<qsizetype>(e.uncompressedSize), Qt::Uninitialized);
  z_stream stream{};
  // Window bits of -15 select raw deflate, since ZIP data has no zlib header or checksum.
  inflateInit2(&stream, -15);
  stream.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(data.constData()));
  stream.avail_in = static_cast<uInt>(data.size());
  stream.next_out = reinterpret_cast<Bytef *>(out.data());
  stream.avail_out = static_cast<uInt>(out.size());
  const int result = inflate(&stream, Z_FINISH);
  const auto produced = static_cast<std::int64_t>(stream.total_out);
  inflateEnd(&stream);
  // The buffer has exactly the declared size. A stream that yields more does not reach
  // Z_STREAM_END; one that yields less shows in produced, as with 12 declared and 10 written.
  if (result != Z_STREAM_END || produced != e.uncompressedSize)
    throw FormatError(QStringLiteral("ZIP symbolic link target is unreadable: %1").arg(e.name));
  return QString::fromUtf8(out);
}

// Works in three passes: the central headers in directory order, then the local records in file
// order, then the symbolic links when they are allowed. The entries are returned in directory
// order, with dataOffset filled in by the second pass.
std::vector<ZipEntry> preflightOpen(Reader &reader, std::int64_t maxEntryBytes, std::int64_t maxTotalBytes,
                                    bool rejectSymlinks) {
  const Location location = readLocation(reader);
  if (location.entries > kZipMaxEntries)
    throw FormatError(
        QStringLiteral("ZIP contains %1 entries; limit is %2.").arg(location.entries).arg(kZipMaxEntries));
  if (location.offset < 0 || location.size < 0)
    bad("ZIP64 directory metadata overflows.");
  if (location.size > std::numeric_limits<std::int64_t>::max() - location.offset ||
      location.offset + location.size > location.endLimit)
    bad("ZIP central-directory range is invalid.");
  const std::int64_t end = location.offset + location.size;
  std::vector<ZipEntry> entries;
  entries.reserve(static_cast<size_t>(location.entries));
  std::int64_t cursor = location.offset;
  std::int64_t total = 0;
  QSet<QString> names;
  for (std::int64_t i = 0; i < location.entries; ++i) {
    if (cursor > end - 46)
      bad("ZIP central directory is truncated.");
    const QByteArray h = reader.readAt(cursor, 46);
    if (u32(h, 0) != 0x02014b50)
      bad("ZIP central-file header is malformed.");
    ZipEntry e;
    e.versionMadeBy = u16(h, 4);
    e.flags = u16(h, 8);
    e.method = u16(h, 10);
    e.crc32 = u32(h, 16);
    const quint32 compressed = u32(h, 20), uncompressed = u32(h, 24);
    const quint16 nameLength = u16(h, 28), extraLength = u16(h, 30), commentLength = u16(h, 32);
    const quint16 disk = u16(h, 34);
    e.externalAttributes = u32(h, 38);
    const quint32 offset = u32(h, 42);
    const std::int64_t next = cursor + 46 + nameLength + extraLength + commentLength;
    if (next > end)
      bad("ZIP central-file metadata is truncated.");
    e.rawName = reader.readAt(cursor + 46, nameLength);
    const QByteArray extra = reader.readAt(cursor + 46 + nameLength, extraLength);
    const Zip64Extra z = readZip64Extra(extra, compressed == 0xFFFFFFFF, disk == 0xFFFF, offset == 0xFFFFFFFF,
                                        uncompressed == 0xFFFFFFFF);
    if (z.disk.value_or(disk) != 0)
      bad("Multi-disk ZIP archives are unsupported.");
    e.uncompressedSize = z.uncompressed.value_or(uncompressed);
    e.compressedSize = z.compressed.value_or(compressed);
    e.localHeaderOffset = z.offset.value_or(offset);
    // Decides how wide the sizes in a data descriptor are. An entry that needs ZIP64 only for its
    // offset keeps 4-byte sizes, so the offset does not count here.
    e.zip64 = z.compressed.has_value() || z.uncompressed.has_value();
    // Negative sizes have to be refused before the limits below, which they would pass, and before
    // total, which they would lower.
    if (e.uncompressedSize < 0 || e.compressedSize < 0 || e.localHeaderOffset < 0)
      bad("ZIP64 entry metadata overflows.");
    if (e.uncompressedSize > maxEntryBytes)
      throw FormatError(QStringLiteral("ZIP entry exceeds the %1-byte limit.").arg(maxEntryBytes));
    total += e.uncompressedSize;
    if (total > maxTotalBytes)
      throw FormatError(
          QStringLiteral("ZIP entries exceed the %1-byte cumulative limit.").arg(maxTotalBytes));
    e.name = decodeName(e.rawName, e.flags);
    e.path = normalizeArchivePath(e.name);
    if (rejectSymlinks && e.isUnixSymlink())
      throw FormatError(QStringLiteral("ZIP entry is a symbolic link: %1").arg(e.name));
    // Two entries for one path (or one that differs only by letter case) would let the later
    // replace what the earlier was checked as.
    const QString folded = e.path.toCaseFolded();
    // "A/b" and "a\B" both fold to "a/b" and collide, and so do "a" and "a/". An empty path, as
    // from "./", may occur more than once.
    if (!e.path.isEmpty() && names.contains(folded))
      throw FormatError(QStringLiteral("ZIP contains duplicate entry: %1").arg(e.name));
    names.insert(folded);
    entries.push_back(e);
    cursor = next;
  }
  if (cursor != end)
    bad("ZIP central-directory size is inconsistent.");
  // Pointers are sorted instead of the entries, which keeps directory order for the caller. They
  // stay valid because entries does not grow after this point.
  std::vector<ZipEntry *> byOffset;
  for (ZipEntry &e : entries)
    byOffset.push_back(&e);
  std::sort(byOffset.begin(), byOffset.end(),
            [](const ZipEntry *a, const ZipEntry *b) { return a->localHeaderOffset < b->localHeaderOffset; });
  for (size_t i = 0; i < byOffset.size(); ++i) {
    // A record may run up to the next one's header, the last up to the directory. With headers at
    // 0 and 100 and the directory at 300, the limits are 100 and 300.
    const std::int64_t limit = i + 1 < byOffset.size() ? byOffset[i + 1]->localHeaderOffset : location.offset;
    if (limit == byOffset[i]->localHeaderOffset)
      bad("ZIP local-file offsets overlap.");
    validateLocalRecord(reader, *byOffset[i], limit);
  }
  if (!rejectSymlinks) {
    // The links are gathered before any path is tested, because an entry may be listed ahead of
    // the link it lies below.
    QSet<QString> links;
    for (const ZipEntry &e : entries) {
      if (!e.isUnixSymlink())
        continue;
      requireRelativePath(readLinkTarget(reader, e), QStringLiteral("symlink target"));
      links.insert(e.path.toCaseFolded());
    }
    for (const ZipEntry &e : entries) {
      const QString folded = e.path.toCaseFolded();
      // Tests each parent but not the path itself: for "a/b/c" it looks up "a" and then "a/b".
      for (qsizetype slash = folded.indexOf('/'); slash > 0; slash = folded.indexOf('/', slash + 1))
        if (links.contains(folded.left(slash)))
          throw FormatError(QStringLiteral("ZIP entry lies below a symbolic link: %1").arg(e.name));
    }
  }
  return entries;
}

} // namespace

// A high byte of 3 stands for Unix, where the upper 16 bits of the attributes hold the file mode.
// A mode of 0xA1FF masked with 0xF000 gives 0xA000, a link.
bool ZipEntry::isUnixSymlink() const {
  return (versionMadeBy >> 8) == 3 && ((externalAttributes >> 16) & 0xF000) == 0xA000;
}

// Brings a name to slash-separated form without empty or "." parts: "a\.\b//c" becomes "a/b/c". A
// ".." is refused, not resolved, even in "a/../b". The result is empty for a name such as "./".
QString normalizeArchivePath(const QString &raw) {
  static const QRegularExpression drive(QStringLiteral("^[a-zA-Z]:"));
  QString replaced = raw;
  replaced.replace(QLatin1Char('\\'), QLatin1Char('/'));
  QStringList parts;
  for (const QString &part : replaced.split(QLatin1Char('/'))) {
    if (part.isEmpty() || part == QLatin1String("."))
      continue;
    parts.append(part);
  }
  if (parts.contains(QStringLiteral("..")) || replaced.startsWith(QLatin1Char('/')) ||
      drive.match(replaced).hasMatch())
    throw FormatError(QStringLiteral("Unsafe update path: %1").arg(raw));
  return parts.join(QLatin1Char('/'));
}

std::vector<ZipEntry> preflightZipArchive(const QString &file, std::int64_t maxEntryBytes,
                                          std::int64_t maxTotalBytes, bool rejectSymlinks) {
  Reader reader(file);
  // Below 22 bytes there is no room for an end record, and the search in readLocation would start
  // below zero.
  if (QFile(file).size() < 22)
    bad("ZIP end-of-central-directory is missing.");
  if (!reader.open())
    throw FileSystemError(QStringLiteral("Unable to open the ZIP archive."), file);
  // Within the walk a read failure becomes a FormatError, while a failure to open above stays a
  // FileSystemError. FormatError is rethrown first, so each check keeps its own message.
  try {
    return preflightOpen(reader, maxEntryBytes, maxTotalBytes, rejectSymlinks);
  } catch (const FormatError &) {
    throw;
  } catch (const FileSystemError &error) {
    throw FormatError(QStringLiteral("Unable to read ZIP metadata: ") + error.message());
  } catch (const std::out_of_range &) {
    throw FormatError(QStringLiteral("ZIP metadata contains an invalid range."));
  } catch (const std::length_error &) {
    throw FormatError(QStringLiteral("ZIP metadata contains an invalid range."));
  }
}

} // namespace tessary
