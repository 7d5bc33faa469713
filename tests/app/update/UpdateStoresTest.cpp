// The pending-install marker file and the feed-state file.
#include "update/JsonFileAcceptedReleaseStore.h"
#include "update/JsonFileUpdateRecoveryStore.h"

#include "Waits.h"
#include "core/Errors.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>
#include <sys/stat.h>

namespace {

using namespace tallowmark;
using tessary::UpdateInstallRecoveryMarker;

// Checks two file-backed stores from both sides: what they write is compared as raw bytes and
// permission bits, and raw bytes planted on disk are read back through them. The marker store
// reports a malformed file as a FormatError that names the offending field, while the feed-state
// store treats an unreadable file as empty and writes over it. Each test works in its own
// temporary folder. This marker has every optional field filled, and tests clear or change fields
// from there.
UpdateInstallRecoveryMarker fullMarker() {
  UpdateInstallRecoveryMarker m;
  // Six fractional digits, so a store that kept only milliseconds would read back .345 and fail
  // the equality checks.
  m.createdAt = tessary::parseIsoInstant(QStringLiteral("2026-12-16T10:11:12.345678Z")).instant;
  m.packageVersion = QStringLiteral("3.2.3");
  m.platform = QStringLiteral("linux");
  m.channel = QStringLiteral("stable");
  m.appVersion = QStringLiteral("0.1.0+1");
  m.updateVersion = QStringLiteral("0.2.0");
  m.updateBuildNumber = 2;
  m.expectedPackageId = QStringLiteral("com.corvelsystems.tallowmarkapp");
  m.stagingPath = QStringLiteral("/tmp/tessary_stage_x/tallowmark");
  m.stageProvenanceSha256 = QString(64, QLatin1Char('a'));
  // The line break and the quotes need escaping in JSON. The byte comparison clears this field, so
  // the round trip of the full marker is what covers it.
  m.diagnosticsText = QStringLiteral("line 1\nline \"2\"");
  m.transactionId = QStringLiteral("0f8fad5b-d9cb-469f-a165-70867728950e");
  return m;
}

// Returns nothing because ASSERT_TRUE needs a void function; on failure it leaves only this
// helper, and the calling test goes on. The parent folder must exist, as QFile does not create it.
// The bytes are on disk once the file object is destroyed at the end.
void writeBytes(const QString &path, const QByteArray &bytes) {
  QFile f(path);
  ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
  f.write(bytes);
}

// A file that is missing or cannot be opened reads the same as an empty one.
QByteArray readBytes(const QString &path) {
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

mode_t modeOf(const QString &path) {
  // Zeroed first, so a failed stat gives mode 0, which matches none of the expected modes.
  struct stat info {};
  ::stat(QFile::encodeName(path).constData(), &info);
  // Drops the file type bits: a regular file's 0100600 becomes 0600.
  return info.st_mode & 07777;
}

class MarkerStore : public ::testing::Test {
protected:
  // Removed with its contents when the fixture is destroyed, so markers do not carry over between
  // tests.
  QTemporaryDir dir;
  // The subfolder is only named here, not created, so the first write through a store has to make
  // it.
  QString file() const { return dir.filePath(QStringLiteral("tessary/pending-install-stable.json")); }
};

TEST_F(MarkerStore, WritesTheExactFormatAndReadsItBackToTheMicrosecond) {
  JsonFileUpdateRecoveryStore store(file());
  // The cleared optionals must appear in the file as null, not be left out.
  UpdateInstallRecoveryMarker sparse = fullMarker();
  sparse.appVersion.reset();
  sparse.updateBuildNumber.reset();
  sparse.diagnosticsText.reset();
  testsupport::waitFor(store.writePendingInstall(sparse));
  // Compares bytes, not parsed JSON, so key order, spacing and the closing line break are fixed
  // too.
  EXPECT_EQ(readBytes(file()),
            QByteArray("{\"createdAt\":\"2026-12-16T10:11:12.345678Z\",\"packageVersion\":\"3.2.3\","
                       "\"platform\":\"linux\",\"channel\":\"stable\",\"appVersion\":null,"
                       "\"updateVersion\":\"0.2.0\",\"updateBuildNumber\":null,"
                       "\"expectedPackageId\":\"com.corvelsystems.tallowmarkapp\","
                       "\"stagingPath\":\"/tmp/tessary_stage_x/tallowmark\",\"stageProvenanceSha256\":\"") +
                QByteArray(64, 'a') +
                "\",\"diagnosticsText\":null,\"transactionId\":\"0f8fad5b-d9cb-469f-a165-70867728950e\"}\n");
  EXPECT_EQ(testsupport::waitFor(store.readPendingInstall(QStringLiteral("stable"))), sparse);

  // A second write replaces the first and leaves no temporary or backup file beside it.
  const UpdateInstallRecoveryMarker full = fullMarker();
  testsupport::waitFor(store.writePendingInstall(full));
  EXPECT_EQ(testsupport::waitFor(store.readPendingInstall(QStringLiteral("stable"))), full);
  // Hidden files are listed as well, so a leftover with a leading dot would also be caught.
  EXPECT_EQ(QDir(dir.filePath(QStringLiteral("tessary"))).entryList(QDir::Files | QDir::Hidden),
            QStringList{QStringLiteral("pending-install-stable.json")});
  // Access is for the owner alone. Checked after the second write, so a replacement has to keep
  // the file mode and not just the first creation.
  EXPECT_EQ(modeOf(dir.filePath(QStringLiteral("tessary"))), 0700u);
  EXPECT_EQ(modeOf(file()), 0600u);
  EXPECT_TRUE(readBytes(file()).endsWith("}\n"));
  EXPECT_FALSE(readBytes(file()).endsWith("\n\n"));
}

TEST_F(MarkerStore, ReadRulesTable) {
  // Left without its closing brace so that each case can append its own fields. The time has three
  // fractional digits here and none in the empty platform case; both must be accepted.
  const QByteArray head = "{\"createdAt\":\"2026-12-16T10:11:12.345Z\",\"packageVersion\":\"3.2.3\","
                          "\"platform\":\"linux\"";
  struct Case {
    const char *name;
    QByteArray bytes;
    const char *error; // null: reads as none
  };
  // Several cases break more than one rule, which fixes the order of the checks. The lone build
  // number "7" comes without a time, yet the build is reported; the null time comes without a
  // version or platform, yet the time is reported.
  const Case cases[] = {
      {"empty array", "[]", "Recovery marker must be a JSON object."},
      {"fractional build", head + ",\"channel\":\"stable\",\"updateBuildNumber\":7.5}",
       "Recovery marker updateBuildNumber must be an integer or null."},
      {"build checked before the time", "{\"updateBuildNumber\":\"7\"}",
       "Recovery marker updateBuildNumber must be an integer or null."},
      {"no channel", head + "}", "Recovery marker is missing channel."},
      {"empty platform", "{\"createdAt\":\"2026-12-16T10:11:12Z\",\"packageVersion\":\"3.2.3\",\"platform\":\"\"}",
       "Recovery marker is missing platform."},
      {"null time", "{\"createdAt\":null}", "Recovery marker is missing createdAt."},
      {"optional of another type", head + ",\"channel\":\"stable\",\"stagingPath\":5}",
       "Recovery marker stagingPath must be a string or null."},
      {"another channel", head + ",\"channel\":\"beta\"}", nullptr},
  };
  JsonFileUpdateRecoveryStore store(file());
  // The cases are planted without the store, so nothing else would create the folder.
  QDir().mkpath(dir.filePath(QStringLiteral("tessary")));
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    writeBytes(file(), c.bytes);
    // The file name says stable but the content says beta, and the content decides: the read finds
    // nothing and the clear must not delete the file.
    if (!c.error) {
      EXPECT_FALSE(testsupport::waitFor(store.readPendingInstall(QStringLiteral("stable"))).has_value());
      testsupport::waitFor(store.clearPendingInstall(QStringLiteral("stable")));
      EXPECT_EQ(readBytes(file()), c.bytes) << "another channel's marker is left alone";
      continue;
    }
    try {
      testsupport::waitFor(store.readPendingInstall(QStringLiteral("stable")));
      // Reached only when the read returned normally; without it such a case would pass unnoticed.
      ADD_FAILURE() << "read did not fail";
    } catch (const tessary::FormatError &e) {
      EXPECT_EQ(e.message(), QString::fromUtf8(c.error));
    }
  }
  // Nulls and absent optionals read the same; a missing file is none.
  writeBytes(file(), head + ",\"channel\":\"stable\",\"appVersion\":null,\"updateBuildNumber\":null}\n");
  const auto marker = testsupport::waitFor(store.readPendingInstall(QStringLiteral("stable")));
  ASSERT_TRUE(marker.has_value());
  EXPECT_FALSE(marker->appVersion.has_value());
  EXPECT_FALSE(marker->updateBuildNumber.has_value());
  // Now the stored channel matches the requested one, so this clear does delete the file.
  testsupport::waitFor(store.clearPendingInstall(QStringLiteral("stable")));
  EXPECT_FALSE(QFile::exists(file()));
  EXPECT_FALSE(testsupport::waitFor(store.readPendingInstall(QStringLiteral("stable"))).has_value());
  // Clearing when no file is left must not throw.
  testsupport::waitFor(store.clearPendingInstall(QStringLiteral("stable")));
}

TEST_F(MarkerStore, AFailedReplaceKeepsTheOldMarkerAndNoTemporaryFile) {
  JsonFileUpdateRecoveryStore store(file());
  const UpdateInstallRecoveryMarker old = fullMarker();
  testsupport::waitFor(store.writePendingInstall(old));
  // The rename fails: a folder now stands where the temporary file was.
  JsonFileUpdateRecoveryStore::setBeforeRenameHookForTesting([](const QString &temporary) {
    QFile::remove(temporary);
    QDir().mkpath(temporary + QStringLiteral("/x"));
  });
  UpdateInstallRecoveryMarker next = fullMarker();
  // One differing field is enough to tell the old marker from the new one in the final read.
  next.updateVersion = QStringLiteral("0.3.0");
  EXPECT_THROW(testsupport::waitFor(store.writePendingInstall(next)), std::exception);
  // The hook is set on the class, not on this store, so it would also break writes in later tests.
  // EXPECT_THROW does not end the test, so this line runs even when the write succeeds.
  JsonFileUpdateRecoveryStore::setBeforeRenameHookForTesting(nullptr);
  EXPECT_EQ(testsupport::waitFor(store.readPendingInstall(QStringLiteral("stable"))), old);
}

TEST(FeedStateStore, KeepsTheHighestPerPlatformAcrossInstancesAndSurvivesAnUnreadableFile) {
  QTemporaryDir dir;
  const QString folder = dir.filePath(QStringLiteral("tessary"));
  {
    // This instance is gone at the end of the block, so the next one can know only what reached
    // the disk.
    JsonFileAcceptedReleaseStore store(folder);
    EXPECT_FALSE(store.highest(QStringLiteral("linux"), QStringLiteral("stable")).has_value());
    store.record(QStringLiteral("linux"), QStringLiteral("stable"), {QStringLiteral("0.2.0"), 2});
    // Has no build number, which must be stored as null. It must also leave the linux entry in the
    // shared file untouched.
    store.record(QStringLiteral("macos"), QStringLiteral("stable"), {QStringLiteral("9.0.0"), std::nullopt});
  }
  JsonFileAcceptedReleaseStore store(folder);
  const QString file = folder + QStringLiteral("/feed-state-stable.json");
  EXPECT_EQ(readBytes(file), QByteArray("{\"linux\":{\"version\":\"0.2.0\",\"buildNumber\":2},"
                                        "\"macos\":{\"version\":\"9.0.0\",\"buildNumber\":null}}\n"));
  EXPECT_EQ(modeOf(file), 0600u);
  EXPECT_EQ(modeOf(folder), 0700u);
  const auto onLinux = store.highest(QStringLiteral("linux"), QStringLiteral("stable"));
  ASSERT_TRUE(onLinux.has_value());
  // The higher 9.0.0 recorded for macos must not show up for linux.
  EXPECT_EQ(onLinux->version, QStringLiteral("0.2.0"));
  EXPECT_EQ(onLinux->buildNumber, 2);
  EXPECT_FALSE(store.highest(QStringLiteral("linux"), QStringLiteral("beta")).has_value());
  // Damaged behind the back of a live store. The next read must find nothing, so the store may
  // neither throw nor answer with the value it returned before.
  writeBytes(file, "{not json");
  EXPECT_FALSE(store.highest(QStringLiteral("linux"), QStringLiteral("stable")).has_value());
  // Recording has to work over the damaged file, or one bad write would stop the state from being
  // kept from then on.
  store.record(QStringLiteral("linux"), QStringLiteral("stable"), {QStringLiteral("0.3.0"), 3});
  EXPECT_EQ(store.highest(QStringLiteral("linux"), QStringLiteral("stable"))->version, QStringLiteral("0.3.0"));
}

} // namespace
