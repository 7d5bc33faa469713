// Writes ZIP archives for tests, including ones that break the format on purpose.
#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

#include <zlib.h>

#include <cstdint>
#include <optional>

namespace tessary::testing {

// One archive entry. The data is held uncompressed, and build() compresses it when deflate is set.
struct ZipItem {
  QByteArray name;
  QByteArray data;
  bool deflate = false;
  quint32 mode = 0100644; // Unix mode in the high half of the external attributes
  // Overrides of what the central directory declares.
  std::optional<std::int64_t> declaredSize;
  // Goes into the central record alone. The local header is still written at its real position, so
  // two entries can be made to claim the same place.
  std::optional<std::int64_t> declaredOffset;
  bool forceZip64 = false;
};

// ZIP numbers are little-endian, so the low byte goes first: 0x0314 becomes the bytes 14 03. Bits
// above the low 16 are dropped.
inline void put16(QByteArray &b, quint32 v) {
  b.append(char(v & 0xFF)).append(char((v >> 8) & 0xFF));
}
inline void put32(QByteArray &b, quint32 v) {
  put16(b, v & 0xFFFF);
  put16(b, v >> 16);
}
inline void put64(QByteArray &b, quint64 v) {
  put32(b, quint32(v & 0xFFFFFFFF));
  put32(b, quint32(v >> 32));
}

// Compresses in one call. Window bits of -15 ask zlib for a bare deflate stream without its header
// and checksum, which is the form ZIP stores. The buffer is sized from deflateBound, so a single
// Z_FINISH call has room for the whole stream, and the result is then cut to the bytes written.
inline QByteArray rawDeflate(const QByteArray &data, int level = 9) {
  z_stream s{};
  deflateInit2(&s, level, Z_DEFLATED, -15, 9, Z_DEFAULT_STRATEGY);
  QByteArray out(qsizetype(deflateBound(&s, data.size())) + 16, Qt::Uninitialized);
  s.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(data.constData()));
  s.avail_in = uInt(data.size());
  s.next_out = reinterpret_cast<Bytef *>(out.data());
  s.avail_out = uInt(out.size());
  deflate(&s, Z_FINISH);
  out.truncate(qsizetype(s.total_out));
  deflateEnd(&s);
  return out;
}

inline ZipItem zipItem(const QByteArray &name, const QByteArray &data, bool deflate, quint32 mode,
                       std::optional<std::int64_t> declaredSize = std::nullopt) {
  ZipItem item;
  item.name = name;
  item.data = data;
  item.deflate = deflate;
  item.mode = mode;
  item.declaredSize = declaredSize;
  return item;
}

// Collects entries in call order and writes them in that order. The adding methods return the
// builder, so calls can be chained, and build() changes nothing, so items may be edited and built
// again.
struct ZipBuilder {
  QList<ZipItem> items;
  QByteArray comment;
  // Replaces the entry count in the plain end record. It has no effect when zip64Entries is set,
  // because that path returns earlier.
  std::optional<quint16> declaredEntries;
  // Written with a ZIP64 end record declaring this many entries.
  std::optional<quint64> zip64Entries;
  // Large archives for benchmarks are built faster at a lower level.
  int deflateLevel = 9;

  ZipBuilder &file(const QByteArray &name, const QByteArray &data, quint32 mode = 0100644,
                   bool deflate = true) {
    items.append(zipItem(name, data, deflate, mode));
    return *this;
  }
  // The name is stored as given, so the caller supplies the trailing slash.
  ZipBuilder &folder(const QByteArray &name, quint32 mode = 040755) {
    items.append(zipItem(name, {}, false, mode));
    return *this;
  }
  // A link is an entry whose data is the target path and whose mode has the symbolic link type,
  // 0120000.
  ZipBuilder &link(const QByteArray &name, const QByteArray &target) {
    items.append(zipItem(name, target, false, 0120777));
    return *this;
  }

  QByteArray build() const {
    QByteArray out, central;
    for (const ZipItem &item : items) {
      const QByteArray data = item.deflate ? rawDeflate(item.data, deflateLevel) : item.data;
      // The checksum covers the uncompressed data, even when the declared size is false.
      const quint32 crc =
          quint32(crc32(0, reinterpret_cast<const Bytef *>(item.data.constData()), uInt(item.data.size())));
      // The declared size is written to the local header as well as to the central record, so the
      // two agree on it.
      const quint64 size = quint64(item.declaredSize.value_or(item.data.size()));
      // 0xFFFFFFFF in a 32-bit size field means "see the ZIP64 extra field", so a size of exactly
      // 4294967295 already needs that form.
      const bool zip64 = item.forceZip64 || size >= 0xFFFFFFFF;
      const quint64 offset = quint64(item.declaredOffset.value_or(out.size()));
      QByteArray extra;
      if (zip64) {
        // ZIP64 extra field: id 1, then a length of 16 for two 8-byte numbers, the uncompressed
        // size before the compressed one.
        put16(extra, 1);
        put16(extra, 16);
        put64(extra, size);
        put64(extra, quint64(data.size()));
      }
      QByteArray local;
      put32(local, 0x04034b50);
      put16(local, 20);
      // Flag bit 11 marks the name as UTF-8.
      put16(local, 0x0800);
      put16(local, item.deflate ? 8 : 0);
      put32(local, 0);
      put32(local, crc);
      put32(local, zip64 ? 0xFFFFFFFF : quint32(data.size()));
      put32(local, zip64 ? 0xFFFFFFFF : quint32(size));
      put16(local, quint32(item.name.size()));
      put16(local, quint32(extra.size()));
      out += local + item.name + extra + data;
      put32(central, 0x02014b50);
      put16(central, 0x0314); // made by Unix
      put16(central, 20);
      put16(central, 0x0800);
      put16(central, item.deflate ? 8 : 0);
      put32(central, 0);
      put32(central, crc);
      put32(central, zip64 ? 0xFFFFFFFF : quint32(data.size()));
      put32(central, zip64 ? 0xFFFFFFFF : quint32(size));
      put16(central, quint32(item.name.size()));
      put16(central, quint32(extra.size()));
      put16(central, 0);
      put16(central, 0);
      put16(central, 0);
      put32(central, item.mode << 16);
      put32(central, quint32(offset));
      central += item.name + extra;
    }
    // Must be taken before the central directory is appended, while the end of the output is still
    // where the directory will start.
    const quint32 directoryOffset = quint32(out.size());
    out += central;
    if (zip64Entries) {
      const quint64 recordOffset = quint64(out.size());
      put32(out, 0x06064b50);
      // Length of the record after this field: 2 + 2 + 4 + 4 bytes, then four 8-byte numbers, make
      // 44.
      put64(out, 44);
      put16(out, 45);
      put16(out, 45);
      put32(out, 0);
      put32(out, 0);
      put64(out, *zip64Entries);
      put64(out, *zip64Entries);
      put64(out, quint64(central.size()));
      put64(out, directoryOffset);
      // The locator follows the ZIP64 end record and gives its offset, so a reader coming from the
      // end of the file can find it.
      put32(out, 0x07064b50);
      put32(out, 0);
      put64(out, recordOffset);
      put32(out, 1);
      put32(out, 0x06054b50);
      put16(out, 0);
      put16(out, 0);
      // All-ones counts and offsets in the plain end record send the reader to the ZIP64 record
      // for the real values.
      put16(out, 0xFFFF);
      put16(out, 0xFFFF);
      put32(out, 0xFFFFFFFF);
      put32(out, 0xFFFFFFFF);
      put16(out, quint32(comment.size()));
      out += comment;
      return out;
    }
    put32(out, 0x06054b50);
    put16(out, 0);
    put16(out, 0);
    put16(out, declaredEntries.value_or(quint16(items.size())));
    put16(out, declaredEntries.value_or(quint16(items.size())));
    put32(out, quint32(central.size()));
    put32(out, directoryOffset);
    put16(out, quint32(comment.size()));
    out += comment;
    return out;
  }
};

} // namespace tessary::testing
