/*
 * Runs archives built in memory through the preflight checks and the extractor and compares the
 * error text, where an empty string means the archive was accepted. The fixture saves the bytes to
 * a file in its own temporary folder and turns a TessaryError into its message, so many cases fit
 * in a table of bytes and expected text. Preflight judges the structure alone, while extraction
 * goes on to write below a stage folder. Several tests then check that no temporary
 * .tessary_extract_* folder is left beside the stage. The last one repeats extraction on randomly
 * damaged bytes.
 */
#include "ZipBuilder.h"

#include "core/Errors.h"
#include "core/ZipArchive.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <random>
#include <sys/stat.h>

using namespace tessary;
using tessary::testing::ZipBuilder;

namespace {

// Each test gets a fresh temporary folder and a fresh extractor, so changed extractor settings do
// not carry over to another test.
class Zip : public ::testing::Test {
protected:
  // Overwrites an earlier archive of the same name. The file object closes on return, so the bytes
  // are flushed before a reader opens the path.
  QString save(const QByteArray &bytes, const QString &name = "a.zip") {
    const QString path = m_dir.filePath(name);
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
    return path;
  }
  // Uses the extractor's own limits, so changing those limits changes both helpers together.
  // Exceptions other than TessaryError pass through and fail the test.
  QString preflight(const QByteArray &bytes, bool rejectSymlinks = false) {
    try {
      preflightZipArchive(save(bytes), m_extractor.maxEntryBytes, m_extractor.maxTotalBytes, rejectSymlinks);
      return {};
    } catch (const TessaryError &error) {
      return error.message();
    }
  }
  QString extract(const QByteArray &bytes, const QString &destination) {
    try {
      m_extractor.extractNow(save(bytes), destination, "linux");
      return {};
    } catch (const TessaryError &error) {
      return error.message();
    }
  }
  static QByteArray read(const QString &path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
  }
  // Gives the permission bits with setuid, setgid and sticky, and without the file type. lstat
  // looks at a link itself, and a missing path gives 0 because the struct starts zeroed.
  static unsigned mode(const QString &path) {
    struct stat info {};
    ::lstat(QFile::encodeName(path).constData(), &info);
    return info.st_mode & 07777;
  }

  QTemporaryDir m_dir;
  SafeZipExtractor m_extractor;
};

// A small valid release whose modes are wrong on purpose: a setuid, world-writable program, a
// world-writable data file and a folder closed to others. Its declared sizes add up to 100000 + 2
// bytes.
ZipBuilder release() {
  ZipBuilder zip;
  zip.folder("tallowmark/").folder("tallowmark/bin/");
  zip.file("tallowmark/bin/tallowmark", QByteArray(100000, 'x'), 0104777);
  zip.file("tallowmark/share/tallowmark/install-info.json", "{}", 0100666, false);
  zip.folder("tallowmark/lib/", 040700);
  return zip;
}

} // namespace

TEST_F(Zip, ExtractsAReleaseWithSafeModes) {
  const QString stage = m_dir.filePath("stage");
  EXPECT_EQ(extract(release().build(), stage), "");
  EXPECT_EQ(read(stage + "/tallowmark/bin/tallowmark"), QByteArray(100000, 'x'));
  EXPECT_EQ(mode(stage + "/tallowmark/bin/tallowmark"), 0755u); // setuid and others' write gone
  EXPECT_EQ(mode(stage + "/tallowmark/share/tallowmark/install-info.json"), 0644u);
  EXPECT_EQ(mode(stage + "/tallowmark/lib"), 0755u);
  EXPECT_TRUE(
      QDir(m_dir.path()).entryList({".tessary_extract_*"}, QDir::AllEntries | QDir::Hidden).isEmpty());
  // The same valid archive is refused for "macos", so the platform name alone causes the error.
  try {
    m_extractor.extractNow(save(release().build()), stage, "macos");
    ADD_FAILURE();
  } catch (const UnsupportedOperationError &error) {
    EXPECT_EQ(error.message(), "macOS app zips must be extracted with /usr/bin/ditto.");
  }
}

TEST_F(Zip, UnpacksOnlyWithRoomForTheDeclaredTotalAndAMargin) {
  // release() declares 100,002 bytes; 64 MiB more must be free.
  const std::int64_t need = 100002 + 64 * 1024 * 1024;
  const QString stage = m_dir.filePath("stage");
  const struct {
    std::int64_t have;
    QString message;
  } cases[] = {
      {need - 1, QStringLiteral("Not enough free space to unpack the update: need %1 bytes, have %2.")
                     .arg(need)
                     .arg(need - 1)},
      {0, QStringLiteral("Not enough free space to unpack the update: need %1 bytes, have 0.").arg(need)},
      {need, ""},
  };
  // The accepted row has to come last: it leaves stage/tallowmark behind, and a refused row after
  // it would then fail its check that the folder is absent.
  for (const auto &c : cases) {
    QStringList asked;
    m_extractor.freeSpace = [&](const QString &folder) -> std::optional<std::int64_t> {
      asked << folder;
      return c.have;
    };
    EXPECT_EQ(extract(release().build(), stage), c.message) << c.have;
    // Free space is asked for once per extraction, and for the folder that holds the stage, since
    // the stage itself need not exist yet.
    EXPECT_EQ(asked, QStringList{m_dir.path()});
    EXPECT_EQ(QFileInfo::exists(stage + "/tallowmark"), c.message.isEmpty()) << c.have;
    EXPECT_TRUE(
        QDir(m_dir.path()).entryList({".tessary_extract_*"}, QDir::AllEntries | QDir::Hidden).isEmpty());
  }
  // Unknown free space does not block an update.
  m_extractor.freeSpace = [](const QString &) { return std::optional<std::int64_t>(); };
  EXPECT_EQ(extract(release().build(), m_dir.filePath("stage2")), "");
  EXPECT_TRUE(freeSpaceOf(m_dir.path()).value_or(0) > 0);
}

TEST_F(Zip, PreflightStructure) {
  ZipBuilder commented = release();
  // 65535 is the longest comment the 16-bit length field can state, so the end record lies as far
  // from the end of the file as it can.
  commented.comment = QByteArray(65535, 'c');
  EXPECT_EQ(preflight(commented.build()), "");
  // The byte after the comment makes the stated comment length disagree with the end of the file.
  EXPECT_EQ(preflight(commented.build() + "x"), "ZIP end-of-central-directory is malformed.");
  // An archive without entries is just an end record, and it is accepted.
  EXPECT_EQ(preflight(ZipBuilder().build()), "");
  // The signature alone, without the rest of the record, counts as no end record.
  EXPECT_EQ(preflight("PK\x05\x06"), "ZIP end-of-central-directory is missing.");

  // Declares 100001 entries over an empty directory. The error names the limit, not the mismatch,
  // so the count is judged first.
  ZipBuilder many;
  many.zip64Entries = 100001;
  EXPECT_EQ(preflight(many.build()), "ZIP contains 100001 entries; limit is 100000.");
  ZipBuilder manyOk = release();
  manyOk.zip64Entries = manyOk.items.size();
  EXPECT_EQ(preflight(manyOk.build()), "");

  // Sizes: declared, never decompressed by the preflight.
  const auto sized = [](std::int64_t size) {
    // The real data is five bytes. Just the declared size is large, and build() switches to ZIP64
    // fields for it.
    ZipBuilder zip;
    zip.items.append(tessary::testing::zipItem("big", "small", true, 0100644, size));
    return zip.build();
  };
  EXPECT_EQ(preflight(sized(4294967296)), "");
  EXPECT_EQ(preflight(sized(4294967297)), "ZIP entry exceeds the 4294967296-byte limit.");
  // Two entries of 4294967296 bytes reach the total limit of 8589934592 exactly and pass. A third
  // of one byte goes over it.
  ZipBuilder sum;
  sum.items.append(tessary::testing::zipItem("a", "x", true, 0100644, 4294967296));
  sum.items.append(tessary::testing::zipItem("b", "x", true, 0100644, 4294967296));
  EXPECT_EQ(preflight(sum.build()), "");
  sum.items.append(tessary::testing::zipItem("c", "x", true, 0100644, 1));
  EXPECT_EQ(preflight(sum.build()), "ZIP entries exceed the 8589934592-byte cumulative limit.");

  ZipBuilder overlap;
  overlap.file("a", "aaaa", 0100644, false).file("b", "bbbb", 0100644, false);
  // Both central records now point at offset 0, although the second local header is elsewhere.
  overlap.items[1].declaredOffset = 0;
  EXPECT_EQ(preflight(overlap.build()), "ZIP local-file offsets overlap.");
  // Byte 18 of a local header is the low byte of its compressed size. The first entry's data
  // starts at 31, after 30 header bytes and a one-byte name, and the second header starts at 35,
  // so a size of 40 would reach 71. The central record still says 4. The test asks for a refusal,
  // whatever its text.
  QByteArray runs = ZipBuilder().file("a", "aaaa", 0100644, false).file("b", "bbbb", 0100644, false).build();
  runs[18] = 40; // the first entry's compressed size now runs into the second header
  runs[18 + 0] = 40;
  EXPECT_NE(preflight(runs), "");
}

TEST_F(Zip, ArchivePaths) {
  // A backslash counts as a separator and "." parts vanish, so differently spelled names of one
  // file become equal.
  EXPECT_EQ(normalizeArchivePath("a\\b/./c"), "a/b/c");
  EXPECT_EQ(normalizeArchivePath("."), "");
  EXPECT_EQ(normalizeArchivePath("./"), "");
  // A ".." part is refused even where the result would stay inside, as in a/../b. The error
  // repeats the path as it was given, before backslashes are changed.
  for (const char *unsafe : {"../x", "a/../b", "/x", "\\x", "C:x"}) {
    try {
      normalizeArchivePath(unsafe);
      ADD_FAILURE() << unsafe;
    } catch (const FormatError &error) {
      EXPECT_EQ(error.message(), QString("Unsafe update path: ") + unsafe);
    }
  }
}

TEST_F(Zip, HostileArchivesWriteNothingOutside) {
  QTemporaryDir outside;
  QDir().mkpath(outside.filePath("sentinel"));
  const QString stage = m_dir.filePath("stage");
  // Names are compared after normalizing and without regard to case, so "tallowmark/./a" repeats
  // "tallowmark/a", and the reserved name is caught in capitals. The error shows the spelling
  // found in the archive.
  const struct {
    const char *name;
    QByteArray archive;
    QString message;
  } cases[] = {
      {"zip-slip", ZipBuilder().file("../evil", "x").build(), "Unsafe update path: ../evil"},
      {"absolute", ZipBuilder().file("/tmp/evil", "x").build(), "Unsafe update path: /tmp/evil"},
      {"link", ZipBuilder().link("tallowmark/out", "../../").file("tallowmark/out/x", "x").build(),
       "ZIP entry is a symbolic link: tallowmark/out"},
      {"duplicate", ZipBuilder().file("tallowmark/a", "1").file("tallowmark/./a", "2").build(),
       "ZIP contains duplicate entry: tallowmark/./a"},
      {"case collision", ZipBuilder().file("tallowmark/Readme", "1").file("tallowmark/README", "2").build(),
       "ZIP contains duplicate entry: tallowmark/README"},
      {"reserved", ZipBuilder().file(".TESSARY_STAGE_PROVENANCE.json", "{}").build(),
       "ZIP entry uses a reserved updater control-plane file: .TESSARY_STAGE_PROVENANCE.json"},
  };
  for (const auto &c : cases) {
    EXPECT_EQ(extract(c.archive, stage), c.message) << c.name;
    // "../evil" taken from the stage folder would land here, beside the stage.
    EXPECT_FALSE(QFileInfo::exists(m_dir.filePath("evil"))) << c.name;
    EXPECT_TRUE(
        QDir(m_dir.path()).entryList({".tessary_extract_*"}, QDir::AllEntries | QDir::Hidden).isEmpty());
  }
  // The provenance name is reserved at the top of the archive and allowed in a subfolder.
  EXPECT_EQ(extract(ZipBuilder().file("sub/.tessary_stage_provenance.json", "{}").build(), stage), "");

  // A deflate bomb: 10 MB of zeros declared as 1000 bytes.
  ZipBuilder bomb;
  // The limit in the expected error is the entry's own declared 1000 bytes, far below the general
  // limit. Decoding is held to the declared size, so 10485760 zeros are stopped there.
  bomb.items.append(
      tessary::testing::zipItem("tallowmark/bomb", QByteArray(10 * 1024 * 1024, '\0'), true, 0100644, 1000));
  const QString bombed = extract(bomb.build(), m_dir.filePath("bomb-stage"));
  EXPECT_EQ(bombed, "Decoded ZIP entry exceeds the 1000-byte limit.");
  EXPECT_FALSE(QFileInfo::exists(m_dir.filePath("bomb-stage/tallowmark/bomb")));
}

// Preflight accepts links unless told to reject them. A target is resolved from the folder holding
// the link: "Versions/A" stays within A.app, while "../.." from A.app climbs one level above the
// archive root.
TEST_F(Zip, LinksOnTheMacOSPath) {
  EXPECT_EQ(preflight(ZipBuilder().link("A.app/Current", "Versions/A").build()), "");
  EXPECT_EQ(preflight(ZipBuilder().link("A.app/Current", "/etc").build()), "Invalid symlink target: /etc");
  EXPECT_EQ(preflight(ZipBuilder().link("A.app/up", "../..").build()), "Invalid symlink target: ../..");
  // Writing this entry would pass through the link, so it is refused although the link alone is
  // accepted.
  EXPECT_EQ(preflight(ZipBuilder().link("A.app/Current", "Versions/A").file("A.app/Current/x", "x").build()),
            "ZIP entry lies below a symbolic link: A.app/Current/x");
  EXPECT_EQ(preflight(ZipBuilder().link("A.app/Current", "Versions/A").build(), true),
            "ZIP entry is a symbolic link: A.app/Current");
}

TEST_F(Zip, RandomizedArchivesNeverEscape) {
  QTemporaryDir outside;
  const QString sentinel = outside.filePath("sentinel");
  QDir().mkpath(sentinel);
  const QByteArray good = ZipBuilder()
                              .folder("tallowmark/")
                              .file("tallowmark/a", QByteArray(3000, 'a'))
                              .file("tallowmark/b", "bbbb", 0100755, false)
                              .link("tallowmark/l", "a")
                              .build();
  // The fixed seed gives the same damaged archives on each run, so a failure can be repeated.
  std::mt19937 random(4242);
  for (int i = 0; i < 400; ++i) {
    QByteArray bytes = good;
    // Overwrites one to four bytes at random places. About one archive in five is then also cut
    // short, possibly to nothing.
    for (int flips = 1 + int(random() % 4); flips > 0; --flips)
      bytes[random() % bytes.size()] = char(random());
    if (random() % 5 == 0)
      bytes.truncate(random() % bytes.size());
    // Each round has its own folder and archive name, so what one round writes cannot be mistaken
    // for another's.
    const QString work = m_dir.filePath(QStringLiteral("w%1").arg(i));
    QDir().mkpath(work);
    try {
      m_extractor.extractNow(save(bytes, QStringLiteral("r%1.zip").arg(i)), work + "/stage", "linux");
      // Reached when extraction did not throw. It uses smaller limits, 1 MiB for an entry and 4
      // MiB in total.
      preflightZipArchive(m_dir.filePath(QStringLiteral("r%1.zip").arg(i)), 1 << 20, 1 << 22, false);
    } catch (const TessaryError &) {
    }
    // Hidden entries are listed too, and links are not followed, so the walk stays inside the work
    // folder.
    QDirIterator it(work, QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
      const QString path = it.next();
      ASSERT_TRUE(path.startsWith(work + "/stage/")) << path.toStdString();
    }
  }
  EXPECT_TRUE(QDir(sentinel).isEmpty());
  EXPECT_TRUE(
      QDir(m_dir.path()).entryList({".tessary_extract_*"}, QDir::AllEntries | QDir::Hidden).isEmpty());
}
