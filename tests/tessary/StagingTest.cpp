// Stage provenance and owned stage folders on a real file system.
#include "Waits.h"
#include "core/Errors.h"
#include "core/FileSafety.h"
#include "core/OwnedStaging.h"
#include "core/StageProvenance.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

using namespace tessary;

namespace {

// 64 lowercase hex characters, the form the provenance code accepts for a SHA-256. The two differ,
// so replacing one in a marker leaves the other alone.
const QString kDigestA = QString(64, 'a');
const QString kDigestB = QString(64, 'b');

// Creates missing parent folders first, so writing a/b also makes the directory a. An existing
// file is truncated. A failed ASSERT here records the failure and leaves this helper, but the
// calling test carries on.
void write(const QString &path, const QByteArray &bytes) {
  QDir().mkpath(QFileInfo(path).absolutePath());
  QFile file(path);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  file.write(bytes);
}

// An unreadable file and an empty one both give an empty array, so compare the result with bytes
// known not to be empty.
QByteArray read(const QString &path) {
  QFile file(path);
  return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Moves access and modification time back by whole days: 8 days is 691200 seconds. Adding or
// removing an entry renews a folder's modification time, so call this after the folder's contents
// are final. utimes follows links, so a link's target would be aged, not the link.
void age(const QString &path, int days) {
  const timeval now{::time(nullptr) - days * 86400, 0};
  const timeval times[2] = {now, now};
  ASSERT_EQ(::utimes(QFile::encodeName(path).constData(), times), 0);
}

// Turns an expected error into its message, with an empty string for success, so both outcomes can
// be compared with EXPECT_EQ. Exceptions other than TessaryError pass through and fail the test.
template <typename F> QString failure(F &&f) {
  try {
    f();
    return {};
  } catch (const TessaryError &error) {
    return error.message();
  }
}

// Each test gets its own fixture object and so its own temporary parent folder, which goes away
// with the fixture. Stages are made inside that folder. A bare stage has no marker, while a sealed
// one also has contents and the marker that records them.
class Staging : public ::testing::Test {
protected:
  void SetUp() override { ASSERT_TRUE(m_parent.isValid()); }

  QString stage() { return testsupport::waitFor(createOwnedStagingDirectory(m_parent.path())); }
  // The nonce is whatever follows the stage prefix in the last path part. The prefix is not
  // checked, and a path ending in a slash would give an empty nonce.
  static QString nonceOf(const QString &root) { return root.section('/', -1).mid(kStagePrefix.size()); }
  // A stage with an application folder, a link and a file, sealed.
  QString sealedStage(StagedUpdateProvenanceState *state = nullptr) {
    const QString root = stage();
    QDir(root).mkpath("tallowmark/bin");
    write(root + "/tallowmark/bin/tallowmark", "program");
    write(root + "/.tessary_artifact.zip", "zip");
    ::symlink("bin/tallowmark", QFile::encodeName(root + "/tallowmark/current").constData());
    // Sealing has to come last, because the marker records what the stage holds at this moment. A
    // later change to the contents is what the tests use to provoke an inventory error. The nonce
    // must be the one in the folder's name, or the marker will not be accepted for this root.
    const StagedUpdateProvenanceState sealed = testsupport::waitFor(
        writeStagedUpdateProvenance(kDigestA, kDigestB, nonceOf(root), "org.tallowmark.desktop", root));
    if (state)
      *state = sealed;
    return root;
  }

  QTemporaryDir m_parent;
};

} // namespace

TEST_F(Staging, CreatesPrivateStagesWithFreshNonces) {
  const QString a = stage(), b = stage();
  EXPECT_NE(a, b);
  for (const QString &root : {a, b}) {
    EXPECT_TRUE(isStageNonce(nonceOf(root))) << root.toStdString();
    struct stat info {};
    // lstat does not follow links, so the mode is that of the entry itself. The mask keeps the
    // set-id and sticky bits too, so exactly 0700 is required.
    ASSERT_EQ(::lstat(QFile::encodeName(root).constData(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0700u);
  }
  // The link leads to a valid parent, so the refusal is due to the link and not to where it
  // points.
  const QString link = m_parent.filePath("link");
  ::symlink(QFile::encodeName(m_parent.path()).constData(), QFile::encodeName(link).constData());
  EXPECT_EQ(failure([&] { createOwnedStagingDirectoryNow(link); }),
            "staging parent must be a real directory.");
  EXPECT_EQ(failure([&] { createOwnedStagingDirectoryNow("/"); }),
            "Filesystem roots cannot be staging parents.");
  const QString open = m_parent.filePath("open");
  // mkpath is subject to the umask, hence the explicit chmod to get exactly 0777.
  QDir().mkpath(open);
  ::chmod(QFile::encodeName(open).constData(), 0777);
  EXPECT_EQ(failure([&] { createOwnedStagingDirectoryNow(open); }),
            "Staging parent is writable by others without the sticky bit.");
  ::chmod(QFile::encodeName(open).constData(), 01777);
  // With the sticky bit, other users can create entries in the folder but cannot rename or delete
  // a stage they do not own, so a world-writable parent such as this is accepted.
  EXPECT_EQ(failure([&] { createOwnedStagingDirectoryNow(open); }), "");
}

TEST_F(Staging, InventoryAndMarker) {
  // A stage with no contents can still be sealed, and its marker then holds an empty list.
  const QString empty = stage();
  const StagedUpdateProvenanceState state =
      writeStagedUpdateProvenanceNow(kDigestA, kDigestB, nonceOf(empty), "org.tallowmark.desktop", empty);
  EXPECT_TRUE(read(empty + "/" + kProvenanceMarker).contains("\"entries\":[]"));
  EXPECT_EQ(state.provenance.entries.size(), 0);

  const QString root = stage();
  QDir(root).mkpath("A.app/Versions/1");
  write(root + "/A.app/x", "x");
  write(root + "/a-b", "1");
  write(root + "/a/b", "2");
  // A file with the marker's name is an ordinary entry when it lies below the root. The marker at
  // the root is left out of the inventory, otherwise a sealed stage could not match its own
  // record.
  write(root + "/deeper/" + kProvenanceMarker, "inventoried");
  ::symlink("Versions/1", QFile::encodeName(root + "/A.app/Current").constData());
  QStringList paths;
  for (const auto &entry : inventoryStage(root))
    paths << entry.path;
  // Order goes by the whole path, character by character, not by walking the tree. '-' (0x2D)
  // sorts before '/' (0x2F), so a-b comes between a and a/b, and capitals come before small
  // letters. The link Current is listed as an entry and not entered.
  EXPECT_EQ(paths, (QStringList{"A.app", "A.app/Current", "A.app/Versions", "A.app/Versions/1", "A.app/x",
                                "a", "a-b", "a/b", "deeper", "deeper/" + kProvenanceMarker}));
  const auto entries = inventoryStage(root);
  EXPECT_EQ(entries[1].kind, "symlink");
  EXPECT_EQ(entries[1].target, "Versions/1");
  // Index 4 is A.app/x, whose content is the single byte x; this is the digest of that byte.
  EXPECT_EQ(entries[4].sha256, "2d711642b726b04401627ca9fbac32f5c8530fb1903cc4db02258717921a4881");

  // One absolute target and two that leave the stage. The last goes into a, back to the root and
  // then one level above it. Each gets a new stage, so an earlier bad link cannot cause the error.
  for (const char *target : {"/etc", "../outside", "a/../../b"}) {
    const QString bad = stage();
    ::symlink(target, QFile::encodeName(bad + "/l").constData());
    EXPECT_EQ(failure([&] { inventoryStage(bad); }), QString("Invalid symlink target: ") + target);
  }
  // A pipe is neither file, directory nor link. Opening it to read would block while nobody
  // writes, so it has to be refused by its type before any hashing.
  const QString fifo = stage();
  ::mkfifo(QFile::encodeName(fifo + "/pipe").constData(), 0600);
  EXPECT_EQ(failure([&] { inventoryStage(fifo); }), "Unsupported staged filesystem entry.");
}

TEST_F(Staging, VerificationCatchesEveryChange) {
  StagedUpdateProvenanceState state;
  const QString root = sealedStage(&state);
  const QString marker = root + "/" + kProvenanceMarker;
  // The untouched stage passes first, which shows that the later failures come from the changes
  // made below.
  EXPECT_EQ(failure([&] { verifyStagedUpdateProvenanceNow(root, state.sha256); }), "");
  EXPECT_EQ(readStagedUpdateProvenanceNow(root).sha256, state.sha256);
  const QByteArray original = read(marker);

  EXPECT_EQ(failure([&] {
              writeStagedUpdateProvenanceNow(kDigestA, kDigestB, nonceOf(root), "org.tallowmark.desktop",
                                             root);
            }),
            "Stage provenance marker already exists.");
  // The refused second seal must leave the first marker as it was, byte for byte.
  EXPECT_EQ(read(marker), original);

  write(root + "/tallowmark/bin/tallowmark", "programme");
  EXPECT_EQ(failure([&] { verifyStagedUpdateProvenanceNow(root, state.sha256); }),
            "Staged update inventory changed.");
  // The program is put back, so the cases that follow differ in the marker and not in the
  // contents.
  write(root + "/tallowmark/bin/tallowmark", "program");

  // Each row changes one thing in a copy of the sealed marker; replace edits in place, hence the
  // copies. The first two still mean the same JSON but differ in bytes, by a space and by a final
  // newline. The last has the artifact digest in capitals.
  const struct {
    QByteArray bytes;
    const char *message;
  } markers[] = {
      {QByteArray(original).replace("\"nonce\":", "\"nonce\": "),
       "Stage provenance marker is not canonical."},
      {original + "\n", "Stage provenance marker is not canonical."},
      {QByteArray(original).replace("\"schemaVersion\":1", "\"schemaVersion\":2"),
       "Unsupported stage provenance schema."},
      {QByteArray(original).replace(kDigestA.toLatin1(), kDigestA.toUpper().toLatin1()),
       "Stage provenance SHA-256 is invalid."},
  };
  for (const auto &c : markers) {
    ::unlink(QFile::encodeName(marker).constData());
    write(marker, c.bytes);
    EXPECT_EQ(failure([&] { readStagedUpdateProvenanceNow(root); }), c.message);
  }
  ::unlink(QFile::encodeName(marker).constData());
  // This marker is still well formed and canonical, so reading it raises no complaint. It is the
  // comparison with the digest kept from sealing that exposes the change.
  write(marker, QByteArray(original).replace("\"packageId\":\"org.", "\"packageId\":\"com."));
  EXPECT_EQ(failure([&] { verifyStagedUpdateProvenanceNow(root, state.sha256); }),
            "Stage provenance marker digest changed.");

  // The marker of one stage copied into another.
  const QString other = stage();
  // The marker names the nonce of the first stage, while the folder it now lies in carries
  // another.
  write(other + "/" + kProvenanceMarker, original);
  EXPECT_EQ(failure([&] { readStagedUpdateProvenanceNow(other); }),
            "Stage root is not bound to its marker nonce.");
  // The expected digest is checked for its form before it is compared; otherwise this would report
  // a changed marker digest.
  EXPECT_EQ(failure([&] { verifyStagedUpdateProvenanceNow(root, "abc"); }),
            "Expected provenance SHA-256 is invalid.");
}

TEST_F(Staging, EntryRules) {
  // Wraps the entry in a document whose other fields are valid, so an error can be traced to the
  // entry. No stage on disk is involved.
  const auto entry = [](const char *json) {
    return failure([&] {
      QByteArray doc =
          R"({"artifactSha256":")" + kDigestA.toLatin1() + R"(","descriptorSha256":")" + kDigestB.toLatin1() +
          R"(","entries":[)" + json +
          R"(],"nonce":"0f8fad5b-d9cb-469f-a165-70867728950e","packageId":"p","schemaVersion":1})";
      StagedUpdateProvenance::fromJson(parseJson(doc));
    });
  };
  EXPECT_EQ(entry(R"({"kind":"file","length":1,"path":"a","sha256":"ABC"})"),
            "Provenance file entry is invalid.");
  // A directory or link must have length 0; only files carry a size and a digest.
  EXPECT_EQ(entry(R"({"kind":"directory","length":1,"path":"a"})"), "Provenance directory entry is invalid.");
  EXPECT_EQ(entry(R"({"kind":"symlink","length":0,"path":"a"})"), "Provenance symlink entry is invalid.");
  EXPECT_EQ(entry(R"({"kind":"symlink","length":0,"path":"a","target":"/x"})"), "Invalid symlink target: /x");
  EXPECT_EQ(entry(R"({"kind":"pipe","length":0,"path":"a"})"), "Unsupported provenance entry kind: pipe");
  EXPECT_EQ(entry(R"({"kind":"directory","length":-1,"path":"a"})"), "Provenance entry length is invalid.");
  EXPECT_EQ(entry(R"({"kind":"directory","length":0,"path":"../a"})"), "Invalid entry path: ../a");
  EXPECT_EQ(entry(R"({"kind":"directory","length":0,"path":"b"},{"kind":"directory","length":0,"path":"a"})"),
            "Stage provenance entries are not sorted.");
  // Equal neighbours are reported as a duplicate, not as a sorting error.
  EXPECT_EQ(entry(R"({"kind":"directory","length":0,"path":"a"},{"kind":"directory","length":0,"path":"a"})"),
            "Duplicate provenance path: a");
  // A valid entry in the same wrapper passes, which confirms that the wrapper caused none of the
  // errors above.
  EXPECT_EQ(entry(R"({"kind":"directory","length":0,"path":"a"})"), "");
}

TEST_F(Staging, DeleteOnlyWithProof) {
  StagedUpdateProvenanceState state;
  const QString root = sealedStage(&state);
  const QString nonce = nonceOf(root);
  EXPECT_EQ(failure([&] { deleteOwnedStagingDirectoryNow("not-a-nonce", m_parent.path(), root); }),
            "Owned staging cleanup nonce is invalid.");
  // A well-formed nonce is not enough: it must also be the one this stage was made with.
  EXPECT_EQ(failure([&] {
              deleteOwnedStagingDirectoryNow("0f8fad5b-d9cb-469f-a165-70867728950e", m_parent.path(), root);
            }),
            "Stage root is not bound to its marker nonce.");

  // The installer moved the application away.
  QDir(root + "/tallowmark").removeRecursively();
  // Without the fourth argument, missing entries count as a change and nothing is deleted.
  EXPECT_EQ(failure([&] { deleteOwnedStagingDirectoryNow(nonce, m_parent.path(), root); }),
            "Staged update inventory changed.");
  write(root + "/added", "x");
  // Passing true tolerates entries that have gone but not ones that were added. Once the extra
  // file is removed, the same call succeeds.
  EXPECT_EQ(failure([&] { deleteOwnedStagingDirectoryNow(nonce, m_parent.path(), root, true); }),
            "Staged update inventory changed.");
  ::unlink(QFile::encodeName(root + "/added").constData());
  EXPECT_EQ(failure([&] { deleteOwnedStagingDirectoryNow(nonce, m_parent.path(), root, true); }), "");
  EXPECT_FALSE(QFileInfo::exists(root));

  // A stage below another folder is not a direct child of the parent.
  QTemporaryDir elsewhere;
  // The nonce does not belong to this new stage either, yet the path error is reported, so the
  // place is checked before the nonce.
  EXPECT_EQ(failure([&] { deleteOwnedStagingDirectoryNow(nonce, elsewhere.path(), sealedStage()); }),
            "Owned staging cleanup path escapes parent.");
}

TEST_F(Staging, DeletionNeverFollowsLinks) {
  QTemporaryDir outside;
  write(outside.filePath("sentinel/keep"), "keep");
  const QString root = stage();
  ::symlink(QFile::encodeName(outside.filePath("sentinel")).constData(),
            QFile::encodeName(root + "/escape").constData());
  QDir(root).mkpath("nested");
  // The link has to be unlinked as an entry. Following it would empty the sentinel folder outside
  // the stage.
  removeTreeNoFollow(root);
  EXPECT_FALSE(QFileInfo::exists(root));
  EXPECT_EQ(read(outside.filePath("sentinel/keep")), "keep");
}

TEST_F(Staging, SweepDeletesOnlyStaleProvenStages) {
  const QString stale = sealedStage();
  const QString fresh = sealedStage();
  // This stage, the changed one and the copied one are all old enough to go, but lack proof: no
  // marker, contents that differ from the marker, and a marker with another stage's nonce.
  const QString unsealed = stage();
  const QString changed = sealedStage();
  write(changed + "/tallowmark/bin/tallowmark", "tampered");
  const QString copied = stage();
  write(copied + "/" + kProvenanceMarker, read(stale + "/" + kProvenanceMarker));
  QTemporaryDir outside;
  // The name is that of a well-formed stage, but the entry is a link to a folder elsewhere.
  const QString link = m_parent.filePath(kStagePrefix + "0f8fad5b-d9cb-469f-a165-70867728950e");
  ::symlink(QFile::encodeName(outside.path()).constData(), QFile::encodeName(link).constData());
  // Ageing follows all the writes, since placing a marker in a folder would renew its time. Eight
  // days counts as stale and six does not.
  age(stale, 8);
  age(fresh, 6);
  for (const QString &root : {unsealed, changed, copied})
    age(root, 8);
  testsupport::waitFor(cleanupStaleTessaryStagingDirectories(m_parent.path()));
  EXPECT_FALSE(QFileInfo::exists(stale));
  for (const QString &kept : {fresh, unsealed, changed, copied})
    EXPECT_TRUE(QFileInfo::exists(kept)) << kept.toStdString();
  EXPECT_TRUE(QFileInfo(link).isSymLink());
  EXPECT_TRUE(QFileInfo::exists(outside.path()));
  // A parent that does not exist is no error; an exception here would fail the test.
  cleanupStaleTessaryStagingDirectoriesNow(m_parent.filePath("missing"));

  // What a killed check or download leaves goes once it is as old as a stale stage.
  const struct {
    QString prefix;
    int days;
    bool kept;
  } leftovers[] = {{kIndexPrefix, 8, false},
                   {kDownloadPrefix, 8, false},
                   {kIndexPrefix, 6, true},
                   {kDownloadPrefix, 6, true}};
  QStringList made;
  for (const auto &c : leftovers) {
    // The count so far keeps names apart where two rows share a prefix. These folders have no
    // marker, so age alone decides.
    const QString folder = m_parent.filePath(c.prefix + QString::number(made.size()));
    write(folder + "/file.part", "part");
    age(folder, c.days);
    made << folder;
  }
  const QString linkedIndex = m_parent.filePath(kIndexPrefix + "link");
  ::symlink(QFile::encodeName(outside.path()).constData(), QFile::encodeName(linkedIndex).constData());
  cleanupStaleTessaryStagingDirectoriesNow(m_parent.path());
  // made was filled in row order, so the same index finds the expected result.
  for (qsizetype i = 0; i < made.size(); ++i)
    EXPECT_EQ(QFileInfo::exists(made[i]), leftovers[i].kept) << made[i].toStdString();
  EXPECT_TRUE(QFileInfo(linkedIndex).isSymLink());
  EXPECT_TRUE(QFileInfo::exists(outside.path()));
}
