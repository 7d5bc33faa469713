#include "platform/AtomicFile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QThreadPool>

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include <sys/stat.h>
#include "FileTestSupport.h"

using namespace platform;

namespace {

using testsupport::readAll;
using testsupport::modeOf;

} // namespace

TEST(AtomicFile, ReplacesContentAndLeavesNoTemporaryFile) {
  QTemporaryDir tmp;
  const QString path = tmp.filePath("data.bin");
  writeFileAtomically(path, "first");
  writeFileAtomically(path, QByteArray("second\0bytes", 12));
  EXPECT_EQ(readAll(path), QByteArray("second\0bytes", 12));
  EXPECT_FALSE(QFile::exists(path + ".tmp"));
  writeFileAtomically(path, QByteArray());
  EXPECT_EQ(readAll(path), QByteArray());
}

TEST(AtomicFile, NewFileIsOwnerOnlyEvenOverALooseLeftover) {
  QTemporaryDir tmp;
  const QString path = tmp.filePath("secret");
  {
    QFile leftover(path + ".tmp");
    ASSERT_TRUE(leftover.open(QIODevice::WriteOnly));
    leftover.write("stale");
    leftover.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadOther |
                            QFileDevice::ReadGroup);
  }
  writeFileAtomically(path, "fresh");
  EXPECT_EQ(modeOf(path), 0600u);
  EXPECT_EQ(readAll(path), "fresh");

  writeFileAtomically(path, "shared",
                      QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadGroup);
  EXPECT_EQ(modeOf(path), 0640u);
}

TEST(AtomicFile, FailureThrowsAndKeepsTheOldFile) {
  QTemporaryDir tmp;
  EXPECT_THROW(writeFileAtomically(tmp.filePath("no/such/folder/file"), "x"), IoError);

  const QString path = tmp.filePath("kept");
  writeFileAtomically(path, "old");
  // A folder in the way of the temporary file makes the write fail before the rename.
  ASSERT_TRUE(QDir(tmp.path()).mkdir("kept.tmp"));
  EXPECT_THROW(writeFileAtomically(path, "new"), IoError);
  EXPECT_EQ(readAll(path), "old");
}

// Bytes made as they are written, past the size at which the disk is handed the first parts
// early; a producer that fails half way leaves the old file and no temporary one.
TEST(AtomicFile, BytesMadeWhileWritingReplaceTheFileOnlyWhenComplete) {
  QTemporaryDir tmp;
  const QString path = tmp.filePath("made");
  writeFileAtomically(path, "old");
  const std::string block(1 << 20, 'b');
  auto produce = [&](int blocks, bool failAtTheEnd) {
    return [&block, blocks, failAtTheEnd](const PieceWriter &write) {
      for (int i = 0; i < blocks; ++i) {
        write(block);
        write(std::to_string(i));
      }
      if (failAtTheEnd)
        throw std::runtime_error("the producer failed");
    };
  };
  EXPECT_THROW(writeFileAtomically(path, produce(5, true)), std::runtime_error);
  EXPECT_EQ(readAll(path), "old");
  EXPECT_FALSE(QFile::exists(path + ".tmp"));

  writeFileAtomically(path, produce(9, false));
  const QByteArray made = readAll(path);
  ASSERT_EQ(made.size(), 9 * (1 << 20) + 9);
  EXPECT_TRUE(made.endsWith(QByteArray(block.data() + block.size() - 3, 3) + "8"));
  EXPECT_FALSE(QFile::exists(path + ".tmp"));
}

// The large file a write replaces is let go after the write has returned: once the pool is
// idle no descriptor of it is left, whether the next one is large or small.
TEST(AtomicFile, ALargeFileItReplacesIsLetGoAfterTheWrite) {
  QTemporaryDir tmp;
  const QString path = tmp.filePath("large");
  auto heldHere = [&] {
    int held = 0;
    for (const QFileInfo &fd :
         QDir(QStringLiteral("/proc/self/fd")).entryInfoList(QDir::AllEntries | QDir::System))
      held += fd.symLinkTarget().startsWith(tmp.path());
    return held;
  };
  const QByteArray first(2 << 20, 'a'), second(3 << 20, 'b');
  writeFileAtomically(path, first);
  writeFileAtomically(path, second);
  EXPECT_EQ(readAll(path), second);
  writeFileAtomically(path, "small");
  EXPECT_EQ(readAll(path), "small");
  QThreadPool::globalInstance()->waitForDone();
  EXPECT_EQ(heldHere(), 0);
}

TEST(AtomicFile, MakeDirectoriesCreatesOwnerOnlyFolders) {
  QTemporaryDir tmp;
  const QString deep = tmp.filePath("a/b/c");
  makeDirectories(deep);
  EXPECT_TRUE(QFileInfo(deep).isDir());
  EXPECT_EQ(modeOf(tmp.filePath("a")), 0700u);
  EXPECT_EQ(modeOf(deep), 0700u);
  makeDirectories(deep); // existing folders are fine

  removeFileDurably(tmp.filePath("missing")); // not an error
  writeFileAtomically(tmp.filePath("a/f"), "x");
  removeFileDurably(tmp.filePath("a/f"));
  EXPECT_FALSE(QFile::exists(tmp.filePath("a/f")));
}
