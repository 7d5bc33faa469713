/*
 * Checks that the preference store keeps each text in an owner-only file of its own, named by
 * prefix and key, and that a failed write loses nothing. The cases share the process-wide
 * Preferences instance. The fixture points it at a fresh temporary folder with the default prefix
 * before each case and resets both afterwards, so no case sees the keys of another.
 */
#include "platform/Preferences.h"
#include "platform/AtomicFile.h"

#include <QDir>
#include <QFile>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include "FileTestSupport.h"

using namespace platform;

namespace {

using testsupport::modeOf;

class PreferencesTest : public ::testing::Test {
protected:
  void SetUp() override {
    ASSERT_TRUE(m_tmp.isValid());
    // The folder is only named here, not created, so the mode checked later is the one the store
    // gave it.
    m_dir = m_tmp.filePath("prefs");
    prefs().setStorageDirForTesting(m_dir);
    prefs().setKeyPrefix(Preferences::defaultPrefix());
  }
  void TearDown() override {
    // An empty folder name brings back the default location. This runs before m_tmp is destroyed,
    // so the shared instance does not keep pointing at a deleted folder.
    prefs().setStorageDirForTesting({});
    prefs().setKeyPrefix(Preferences::defaultPrefix());
  }
  static Preferences &prefs() { return Preferences::instance(); }
  QStringList files() const { return QDir(m_dir).entryList(QDir::Files | QDir::Hidden); }

  QTemporaryDir m_tmp;
  QString m_dir;
};

} // namespace

TEST_F(PreferencesTest, StoresReadsAndRemovesTexts) {
  EXPECT_EQ(prefs().getString("tm_settings_v1"), std::nullopt);
  prefs().setString("tm_settings_v1", QStringLiteral("{\"a\":\"ü…\"}"));
  prefs().setString("tm_activity_v1", "");
  EXPECT_EQ(prefs().getString("tm_settings_v1"), QStringLiteral("{\"a\":\"ü…\"}"));
  // An empty text counts as stored: the result holds an empty string, while a missing key gives
  // nullopt.
  EXPECT_EQ(prefs().getString("tm_activity_v1"), QString());
  prefs().setString("tm_settings_v1", "2");
  EXPECT_EQ(prefs().getString("tm_settings_v1"), QStringLiteral("2"));
  prefs().remove("tm_settings_v1");
  // Removing a key that is already gone must not be an error.
  prefs().remove("tm_settings_v1");
  EXPECT_EQ(prefs().getString("tm_settings_v1"), std::nullopt);
  EXPECT_EQ(prefs().getString("tm_activity_v1"), QString());
}

TEST_F(PreferencesTest, InstancePrefixSeparatesKeySpaces) {
  prefs().setString("k", "default");
  prefs().setKeyPrefix(Preferences::defaultPrefix() + "inst.work.");
  EXPECT_EQ(prefs().keyPrefix(), Preferences::defaultPrefix() + "inst.work.");
  EXPECT_EQ(prefs().getString("k"), std::nullopt);
  prefs().setString("k", "work");
  EXPECT_EQ(prefs().getString("k"), QStringLiteral("work"));
  // The prefix takes part in each lookup, so switching back finds the first value untouched by the
  // write under the other prefix.
  prefs().setKeyPrefix(Preferences::defaultPrefix());
  EXPECT_EQ(prefs().getString("k"), QStringLiteral("default"));
}

TEST_F(PreferencesTest, EachKeyIsItsOwnOwnerOnlyFile) {
  prefs().setString("one", "1");
  prefs().setString("two", "2");
  EXPECT_EQ(files().size(), 2);
  EXPECT_EQ(modeOf(m_dir), 0700u);
  for (const QString &f : files())
    EXPECT_EQ(modeOf(m_dir + "/" + f), 0600u) << f.toStdString();

  // A failed write of one key leaves both keys as they were.
  const QStringList before = files();
  // A folder at the temporary file's path makes the write fail before the rename.
  ASSERT_TRUE(QDir(m_dir).mkdir(before.first() + ".tmp"));
  // Which file was blocked depends on the listing order, so the key to write is worked out from
  // the file's name.
  EXPECT_THROW(prefs().setString(before.first().startsWith("tm.one") ? "one" : "two", "x"), IoError);
  EXPECT_EQ(prefs().getString("one"), QStringLiteral("1"));
  EXPECT_EQ(prefs().getString("two"), QStringLiteral("2"));
}

TEST_F(PreferencesTest, KeysCannotNameFilesOutsideTheFolder) {
  for (const QString &key :
       {QStringLiteral("../escape"), QStringLiteral("/abs"), QStringLiteral(".."), QStringLiteral("a/b")}) {
    // With no prefix the keys reach the file naming bare; otherwise ".." or "/abs" would never
    // stand at the start of a name.
    prefs().setKeyPrefix("");
    prefs().setString(key, key);
    EXPECT_EQ(prefs().getString(key), key);
  }
  EXPECT_EQ(files().size(), 4);
  // Four keys gave four files inside the folder, and its parent still holds nothing else.
  EXPECT_EQ(QDir(m_tmp.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList{"prefs"});
}

TEST_F(PreferencesTest, HoldsTensOfMegabytes) {
  QString big;
  big.reserve(30 * 1024 * 1024);
  // Running numbers make the text differ along its length, so a lost or repeated stretch would
  // show in the comparison.
  for (int i = 0; big.size() < 30 * 1024 * 1024; ++i)
    big += QString::number(i) + ',';
  prefs().setString("tm_messaging_v1", big);
  EXPECT_EQ(prefs().getString("tm_messaging_v1"), big);
}

TEST_F(PreferencesTest, DefaultFolderIsBelowTheApplicationDataLocation) {
  prefs().setStorageDirForTesting({});
  // The added slash demands a place below the location, not the location itself or a neighbour
  // whose name starts the same.
  EXPECT_TRUE(prefs().storageDir().startsWith(
      QStandardPaths::writableLocation(QStandardPaths::AppDataLocation) + "/"));
}
