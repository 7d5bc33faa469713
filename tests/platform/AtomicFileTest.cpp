#include "platform/AtomicFile.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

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
