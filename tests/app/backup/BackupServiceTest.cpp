// Backup files: their format, what they hold, the restore over an existing identity and on a
// fresh installation, hostile files, and an independent decryptor in Python.
#include "backup/BackupService.h"
#include "backup/BackupCrypto.h"
#include "backup/BackupTimeLabel.h"
#include "backup/ChatMerge.h"
#include "backup/RestoreFolder.h"
#include "backup/RestoreJournal.h"

#include "BackupTestSupport.h"
#include "FileTestSupport.h"

#include "BuildPaths.h"
#include "base/json/JsonPullReader.h"
#include "platform/Clock.h"

#include <QElapsedTimer>
#include <QProcess>
#include <QRegularExpression>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <functional>

using namespace tallowmark;
using backuptest::Installation;
using backuptest::tree;
using testsupport::readAll;
using Json = nlohmann::ordered_json;

namespace {

// The spaces at both ends count: WrongPassphraseOrDamagedFileChangesNothing tries the same words
// without them and must be refused.
const QString kPass = QStringLiteral(" correct horse ");

// Turns the outcome of a call into one text to compare. Success and exceptions of another type
// give texts in angle brackets, so neither can pass for a message the user would see. Something
// thrown that is no std::exception and no BackupException goes through to gtest.
QString errorOf(const std::function<void()> &run) {
  try {
    run();
  } catch (const BackupException &e) {
    return e.message();
  } catch (const std::exception &e) {
    return QStringLiteral("<not a BackupException: %1>").arg(e.what());
  }
  return QStringLiteral("<no error>");
}

// Gives the keys in the order of the text, because Json is nlohmann's ordered_json; the default
// json type would sort them and hide a changed order. It is meant for objects: key() throws on the
// elements of an array.
std::vector<std::string> keysOf(const Json &j) {
  std::vector<std::string> out;
  for (auto it = j.begin(); it != j.end(); ++it)
    out.push_back(it.key());
  return out;
}

// Text that is not JSON throws out of the test, so callers get a parsed value or a failed test.
Json parseFile(const QString &path) {
  const QByteArray bytes = readAll(path);
  return Json::parse(bytes.constBegin(), bytes.constEnd());
}

// The payload of a backup file, opened with the envelope's own parameters.
Json openPayload(const Json &envelope, const QString &passphrase) {
  // Qt's default decoding skips characters outside the alphabet, so this helper does not prove the
  // base64 canonical. FileHoldsTheEnvelopeAndPayloadInOrder checks the salt and iv strictly.
  const QByteArray salt =
      QByteArray::fromBase64(QByteArray::fromStdString(envelope["salt"].get<std::string>()));
  const QByteArray iv = QByteArray::fromBase64(QByteArray::fromStdString(envelope["iv"].get<std::string>()));
  const QByteArray sealed =
      QByteArray::fromBase64(QByteArray::fromStdString(envelope["ciphertext"].get<std::string>()));
  // The count comes from the file, so the same helper opens a backup whatever count it was sealed
  // with.
  const QByteArray key = backupcrypto::deriveKeyNow(passphrase, salt, envelope["iterations"].get<int>());
  // GCM authenticates what it decrypts: another key or a changed byte gives no plaintext at all,
  // and the throw below ends the test instead of letting an empty optional be read.
  const auto plain = backupcrypto::open(key, iv, sealed);
  if (!plain)
    throw std::runtime_error("does not open");
  return Json::parse(plain->constBegin(), plain->constEnd());
}

// A backup file of this payload under the envelope, sealed with the passphrase.
void writeBackup(const QString &path, Json envelope, const Json &payload, const QString &passphrase,
                 int iterations = 100000) {
  // The iterations parameter only derives the key and is not written into the envelope. The caller
  // must have put the same number there, or left it out when sealing with the count the reader
  // assumes, 150000. A mismatch would look like a wrong passphrase.
  const QByteArray salt = backupcrypto::randomBytes(16);
  const QByteArray iv = backupcrypto::randomBytes(12);
  const QByteArray key = backupcrypto::deriveKeyNow(passphrase, salt, iterations);
  const std::string plain = payload.dump();
  // Assigning to a key ordered_json already holds keeps its place, and a new key goes to the end.
  // An envelope that arrives without these three therefore ends in salt, iv, ciphertext, the order
  // the program itself writes.
  envelope["salt"] = salt.toBase64().toStdString();
  envelope["iv"] = iv.toBase64().toStdString();
  envelope["ciphertext"] =
      backupcrypto::seal(key, iv, QByteArray::fromStdString(plain)).toBase64().toStdString();
  testsupport::writeAll(path, QByteArray::fromStdString(envelope.dump()));
}

// Every message made here has the same time, so tests tell messages apart by their body. value()
// throws should the fixed time ever fail to parse.
MessageRecord message(const QString &owner, const QString &peer, const QString &body) {
  MessageRecord m;
  m.ownerId = owner;
  m.peerVladHex = peer;
  m.body = body;
  m.time = LocalTime::parse("2026-12-01T10:00:00.000").value();
  m.verified = true;
  return m;
}

// Stores the contact before the message and waits for both, so the chat is complete on return. A
// second call for the same peer updates the contact, nickname included, and adds another message
// to the thread.
void addChat(const QString &owner, const QString &peer, const QString &body) {
  auto &store = MessagingStore::instance();
  Contact c;
  c.ownerId = owner;
  c.vladHex = peer;
  c.nickname = QStringLiteral("peer of ") + body;
  testsupport::waitFor(store.addOrUpdateContact(c));
  testsupport::waitFor(store.addMessage(message(owner, peer, body)));
}

// Keeps the order in which the store hands out the thread; the tests compare whole lists, so a
// lost, doubled or reordered message fails.
QStringList bodies(const QString &owner, const QString &peer) {
  QStringList out;
  for (const MessageRecord &m : MessagingStore::instance().messagesWith(owner, peer))
    out.append(m.body);
  return out;
}

// Gives each test one installation with one identity under a stopped clock. The services and
// stores are singletons that outlive a test, so what a test sets on them has to be undone in
// TearDown or the next one inherits it.
class BackupServiceTest : public ::testing::Test {
protected:
  void SetUp() override {
    // Tests rely on this instant: it becomes 20261216-1438 in the backup's file name and
    // 2026-12-16T14:38:05.123Z in its createdAt.
    Clock::instance().setNowForTesting(QDateTime(QDate(2026, 12, 16), QTime(14, 38, 5, 123), Qt::UTC));
    inst = std::make_unique<Installation>();
    me = inst->addIdentity(QStringLiteral("me"));
  }
  void TearDown() override {
    // A restore may still be removing what it replaced when it returns. Waiting here keeps that
    // work from running on while the store is reset and inst is destroyed, which happens after
    // TearDown.
    BackupService::instance().cleaningUp().waitForFinished();
    BackupService::instance().setStepHookForTesting({});
    Clock::instance().clearNowForTesting();
    MessagingStore::instance().resetForTesting();
  }

  // Backs up whichever identity is active, so tests that add a second one set the first active
  // again before calling this.
  QString backUp(const QString &passphrase = kPass) {
    return testsupport::waitFor(BackupService::instance().createBackup(passphrase));
  }
  // An exception of the restore comes out of the wait, which is what errorOf and EXPECT_THROW
  // depend on. On return the removal of replaced files may still be going on; tests that look for
  // leftovers wait for cleaningUp() first.
  RestoreOutcome restore(const QString &path, const QString &passphrase = kPass) {
    return testsupport::waitFor(BackupService::instance().restoreBackup(path, passphrase));
  }

  // Held by pointer so that it is made in SetUp, after the clock has been stopped.
  std::unique_ptr<Installation> inst;
  IdentityRecord me;
};

} // namespace

TEST_F(BackupServiceTest, FileHoldsTheEnvelopeAndPayloadInOrder) {
  // A stray file beside the keys must not reach the payload's files, and a name with quotes in it
  // must come through JSON escaping whole. The list of files further down checks both.
  platform::writeFileAtomically(inst->dirOf(me.id) + "/keys/stray.bin", "not a key file");
  platform::writeFileAtomically(inst->dirOf(me.id) + "/odd \"name\"", "quoted");
  // Changing a setting makes the settings text exist in the store; the comparison below
  // dereferences the stored text.
  SettingsController::instance().mutate([](SettingsController &s) { s.displayName = QStringLiteral("Ann"); });
  addChat(me.id, "aa01", "hello");
  const QString path = backUp();

  // The id is cut to its first eight characters, and the time is the fixture's clock to the
  // minute.
  EXPECT_EQ(path, inst->appData() + "/tallowmark-backup-" + me.id.left(8) + "-20261216-1438.tmbackup");
  const QByteArray raw = readAll(path);
  // Checked on the raw bytes, since parsing would hide spacing and the way the time and version
  // are written.
  EXPECT_TRUE(
      raw.startsWith(R"({"format":"tallowmark-backup","version":1,"createdAt":"2026-12-16T14:38:05.123Z",)"))
      << raw.left(120).toStdString();
  const Json envelope = Json::parse(raw.constBegin(), raw.constEnd());
  EXPECT_EQ(keysOf(envelope), (std::vector<std::string>{"format", "version", "createdAt", "kdf", "iterations",
                                                        "cipher", "salt", "iv", "ciphertext"}));
  EXPECT_EQ(envelope["kdf"], "PBKDF2-HMAC-SHA256");
  EXPECT_EQ(envelope["cipher"], "AES-256-GCM");
  EXPECT_TRUE(envelope["iterations"].is_number_integer());
  EXPECT_EQ(envelope["iterations"], 150000);
  const auto salt = backupcrypto::fromStrictBase64(envelope["salt"].get<std::string>());
  const auto iv = backupcrypto::fromStrictBase64(envelope["iv"].get<std::string>());
  // Stops the test here if either is not canonical base64, because the next lines dereference
  // both.
  ASSERT_TRUE(salt && iv);
  EXPECT_EQ(salt->size(), 16);
  EXPECT_EQ(iv->size(), 12);

  const Json payload = openPayload(envelope, kPass);
  // Key order is part of what is checked, as for the envelope above.
  EXPECT_EQ(keysOf(payload), (std::vector<std::string>{"format", "version", "createdAt", "identity", "files",
                                                       "keyMaterial", "settings", "messaging"}));
  EXPECT_EQ(payload["createdAt"], envelope["createdAt"]);
  EXPECT_EQ(payload["identity"]["id"], me.id.toStdString());
  EXPECT_EQ(payload["identity"]["record"].dump(), me.toJson().dump());
  std::vector<std::string> files = keysOf(payload["files"]);
  // Nothing under keys/ is listed, neither the stray file nor the wrapped keys: the secrets travel
  // in keyMaterial instead, unwrapped, under the encryption of the payload as a whole.
  EXPECT_EQ(files, (std::vector<std::string>{"core-log", "odd \"name\"", "plog/entry-0"}));
  EXPECT_EQ(payload["files"]["plog/entry-0"], QByteArray("log of me").toBase64().toStdString());
  EXPECT_EQ(keysOf(payload["keyMaterial"]), (std::vector<std::string>{"primary", "recovery", "encrypt"}));
  EXPECT_EQ(payload["keyMaterial"]["primary"],
            testsupport::FakeCore::secretOf("primary", 0).toBase64().toStdString());
  // The stored texts as they were: key order and 1.0 kept.
  EXPECT_EQ(payload["settings"].dump(), inst->stored(SettingsController::kStorageKey)->toStdString());
  EXPECT_NE(payload["settings"].dump().find("\"messageTextScale\":1.0"), std::string::npos);
  EXPECT_EQ(payload["messaging"]["messages"][0]["body"], "hello");
}

TEST_F(BackupServiceTest, ShortIdIsUsedWholeInTheFileName) {
  const QDateTime t(QDate(2027, 1, 2), QTime(3, 4), Qt::UTC);
  EXPECT_EQ(BackupService::fileNameFor("abc", t), "tallowmark-backup-abc-20270102-0304.tmbackup");
  // The same instant given in local time must produce the same 0304, so the name is in UTC
  // whatever zone the caller's time is in. The ten-character id is cut to eight, while "abc" above
  // stays whole.
  EXPECT_EQ(BackupService::fileNameFor("0123456789", t.toLocalTime()),
            "tallowmark-backup-01234567-20270102-0304.tmbackup");
}

TEST_F(BackupServiceTest, BackupRefusesWithoutPassphraseOrIdentity) {
  // Asked while an identity is still active, so the missing passphrase is the one thing to refuse.
  EXPECT_EQ(errorOf([&] { backUp(QString()); }), "A passphrase is required to encrypt the backup.");
  // The fixture's identity is the only one, so removing it leaves none active.
  testsupport::waitFor(IdentityController::instance().remove(me.id));
  EXPECT_EQ(errorOf([&] { backUp(); }), "No active identity to back up.");
}

TEST_F(BackupServiceTest, StagedRotationIsSettledBeforeTheKeysAreExported) {
  const QString dir = inst->dirOf(me.id);
  // Generation 1 stands for the new keys; the identity was made with generation 0, so the two
  // cannot be confused in the exported material.
  ambrel::RotationKeys next{testsupport::FakeCore::secretOf("encrypt", 1),
                            testsupport::FakeCore::secretOf("primary", 1)};
  testsupport::waitFor(ambrel::KeyVault::stageRotation(dir, next));
  // The core committed the rotation before the process stopped.
  platform::writeFileAtomically(dir + "/core-log", next.primary);
  // The log already names the new primary while the key store still has the rotation staged. The
  // backup has to finish the rotation first: exporting the old keys beside the new log would give
  // a backup whose parts do not match.
  const Json payload = openPayload(parseFile(backUp()), kPass);
  EXPECT_EQ(payload["keyMaterial"]["primary"], next.primary.toBase64().toStdString());
  EXPECT_EQ(payload["keyMaterial"]["encrypt"], next.encrypt.toBase64().toStdString());
  // Settling is done on the live folder too, not just in the exported copy.
  EXPECT_FALSE(ambrel::KeyVault::hasStagedRotation(dir));
}

// The core finishes committing a staged rotation just as the backup settles it: the log the
// backup reads must be the one that names the keys it exports.
TEST_F(BackupServiceTest, LogIsReadOnlyOnceTheRotationIsSettled) {
  // Writes the new log at the moment the backup asks which keys are current, then lets the fake
  // answer from it. A backup that had read its files before asking would carry the old core-log
  // with the new keys.
  struct CommitsWhenAsked : testsupport::FakeCore {
    QByteArray staged;
    QCoro::Task<ambrel::CurrentKeys> coreApiIdentityIdentityCurrentKeys(QString folder) override {
      platform::writeFileAtomically(folder + "/core-log", staged);
      return FakeCore::coreApiIdentityIdentityCurrentKeys(folder);
    }
  };
  auto core = std::make_shared<CommitsWhenAsked>();
  ambrel::CoreLib::instance().installApiForTesting(core);
  const QString dir = inst->dirOf(me.id);
  ambrel::RotationKeys next{testsupport::FakeCore::secretOf("encrypt", 1),
                            testsupport::FakeCore::secretOf("primary", 1)};
  // Set before the backup runs, as the override writes whatever staged holds, and that would be an
  // empty log.
  core->staged = next.primary;
  testsupport::waitFor(ambrel::KeyVault::stageRotation(dir, next));
  const Json payload = openPayload(parseFile(backUp()), kPass);
  EXPECT_EQ(payload["keyMaterial"]["primary"], next.primary.toBase64().toStdString());
  EXPECT_EQ(payload["files"]["core-log"], next.primary.toBase64().toStdString());
}

// Another identity's chats stay out of the backup, whole threads and last-read times.
TEST_F(BackupServiceTest, BackupHoldsOnlyItsIdentitysChats) {
  const IdentityRecord other = inst->addIdentity(QStringLiteral("other"), 5);
  // A backup is of the active identity, so this one is made active again after another was added.
  testsupport::waitFor(IdentityController::instance().setActive(me.id));
  addChat(me.id, "aa01", "mine");
  addChat(other.id, "bb01", "not yours to carry");
  GroupChat g;
  g.ownerId = other.id;
  g.groupId = QStringLiteral("g1");
  g.name = QStringLiteral("other's group");
  testsupport::waitFor(MessagingStore::instance().putGroup(g));
  // Both threads get a last-read time, so the single key expected at the end proves that the other
  // identity's was left out.
  testsupport::waitFor(MessagingStore::instance().markThreadRead(me.id, "aa01"));
  testsupport::waitFor(MessagingStore::instance().markThreadRead(other.id, "bb01"));
  const Json messaging = openPayload(parseFile(backUp()), kPass)["messaging"];
  // This loop also passes on empty lists; the sizes checked after it show that the identity's own
  // chat is really there.
  for (const char *list : {"contacts", "messages", "groups"})
    for (const Json &entry : messaging[list])
      EXPECT_EQ(entry["ownerId"], me.id.toStdString()) << list;
  EXPECT_EQ(messaging["contacts"].size(), 1u);
  EXPECT_EQ(messaging["messages"].size(), 1u);
  EXPECT_EQ(messaging["messages"][0]["body"], "mine");
  EXPECT_TRUE(messaging["groups"].empty());
  // Last-read times carry no ownerId. Their key is the owner's id, a bar and the peer, and its
  // first part tells whose they are.
  EXPECT_EQ(keysOf(messaging["lastRead"]), std::vector<std::string>{(me.id + "|aa01").toStdString()});
}

TEST_F(BackupServiceTest, RestoreOverTheIdentityBringsItBackAndLeavesOtherChats) {
  const IdentityRecord other = inst->addIdentity(QStringLiteral("other"), 5);
  testsupport::waitFor(IdentityController::instance().setActive(me.id));
  addChat(me.id, "aa01", "mine before");
  addChat(other.id, "bb01", "other before");
  // Set before the backup so that the file carries a PIN. Clearing it later makes the first
  // restore change the lock settings, while the second finds them already as in the file.
  testsupport::waitFor(SettingsController::instance().setPin(QStringLiteral("1234")));
  const QString dir = inst->dirOf(me.id);
  // Taken before anything is changed: after the restore the folder must match this byte for byte,
  // so the extra file has to be gone as well.
  const auto before = tree(dir);
  const QString path = backUp();

  // Afterwards: a new file, changed keys, new chats of both, no PIN, the other identity active.
  platform::writeFileAtomically(dir + "/extra", "only in the live folder");
  ambrel::RawKeys changed;
  changed.primary = QByteArray("primary-99");
  testsupport::waitFor(ambrel::KeyVault::importRaw(dir, changed));
  addChat(me.id, "aa01", "mine after");
  addChat(other.id, "bb01", "other after");
  SettingsController::instance().clearPin();
  // Restoring while another identity is active shows that the restored one becomes the active one.
  testsupport::waitFor(IdentityController::instance().setActive(other.id));

  EXPECT_TRUE(restore(path).lockSettingsChanged);
  // Restoring the same again changes no lock setting. It starts while what the first replaced
  // may still be being removed.
  EXPECT_FALSE(restore(path).lockSettingsChanged);
  // The folder that was put aside is removed in the background, so looking for leftovers any
  // earlier could find it still there.
  BackupService::instance().cleaningUp().waitForFinished();
  EXPECT_EQ(tree(dir), before);
  EXPECT_FALSE(QFileInfo::exists(restorefolder::stagingPath(dir)));
  EXPECT_FALSE(QFileInfo::exists(restorefolder::asidePath(dir)));
  EXPECT_EQ(IdentityController::instance().activeId(), me.id);
  EXPECT_EQ(bodies(me.id, "aa01"), QStringList{"mine before"});
  // The second message was written after the backup and must stay: a restore replaces the chats of
  // its own identity alone. The owner's "mine after" on the line above is gone for the same
  // reason.
  EXPECT_EQ(bodies(other.id, "bb01"), (QStringList{"other before", "other after"}));
  EXPECT_TRUE(SettingsController::instance().hasPin());
  // The primary went from generation 0 to primary-99 after the backup, so reading generation 0
  // again shows that the key came from the file.
  EXPECT_EQ(testsupport::waitFor(ambrel::KeyVault::primary(dir)),
            testsupport::FakeCore::secretOf("primary", 0));
}

// The stored chats are read ahead while the backup is opened; a chat that arrives meanwhile
// changes the text on disk by the flush, and the merge must take that text, not the early one.
TEST_F(BackupServiceTest, ChatArrivingDuringTheRestoreIsKept) {
  const IdentityRecord other = inst->addIdentity(QStringLiteral("other"), 5);
  testsupport::waitFor(IdentityController::instance().setActive(me.id));
  addChat(me.id, "aa01", "mine");
  addChat(other.id, "bb01", "other before");
  // Puts the chats on disk, so that the text read ahead is a complete one that lacks just the
  // message added below.
  ASSERT_TRUE(MessagingStore::instance().flush());
  const QString path = backUp();
  BackupService::instance().setStepHookForTesting([&](const QString &step) {
    // The size check makes this happen once: after it the thread has two messages, and later
    // "file" steps add nothing. The task is not waited for, so the message arrives while the
    // restore goes on.
    if (step == QStringLiteral("file") && bodies(other.id, "bb01").size() == 1) {
      QCoro::Task<void> adding =
          MessagingStore::instance().addMessage(message(other.id, "bb01", "other during"));
    }
  });
  restore(path);
  EXPECT_EQ(bodies(me.id, "aa01"), QStringList{"mine"});
  EXPECT_EQ(bodies(other.id, "bb01"), (QStringList{"other before", "other during"}));
  // The store is emptied and loaded again, so the last check reads what the restore left on disk,
  // not what was still in memory.
  MessagingStore::instance().resetForTesting();
  testsupport::waitFor(MessagingStore::instance().load());
  EXPECT_EQ(bodies(other.id, "bb01"), (QStringList{"other before", "other during"}));
}

TEST_F(BackupServiceTest, RestoreOnAFreshInstallationListsTheIdentityWithItsKeys) {
  addChat(me.id, "aa01", "kept");
  // Moved out of the first installation's data folder, as a user would carry it to another
  // machine.
  const QString path = inst->appData() + "/../moved.tmbackup";
  QFile::rename(backUp(), path);
  const auto before = tree(inst->dirOf(me.id));

  // From here the singletons work on this empty installation, although inst still exists; its
  // folder is what the restored one is compared with.
  Installation fresh;
  restore(path);
  ASSERT_EQ(IdentityController::instance().identities().size(), 1);
  EXPECT_EQ(IdentityController::instance().identities()[0], me);
  EXPECT_EQ(IdentityController::instance().activeId(), me.id);
  EXPECT_EQ(tree(fresh.dirOf(me.id)), before);
  EXPECT_EQ(bodies(me.id, "aa01"), QStringList{"kept"});
  EXPECT_EQ(testsupport::waitFor(ambrel::KeyVault::encrypt(fresh.dirOf(me.id))),
            testsupport::FakeCore::secretOf("encrypt", 0));
}

// Each file is restored over the existing identity. Refused: the installation (folders, list,
// stored texts) is unchanged to the byte. Accepted: as said per case.
TEST_F(BackupServiceTest, HostileBackupsLeaveTheInstallationWhole) {
  const IdentityRecord other = inst->addIdentity(QStringLiteral("other"), 5);
  testsupport::waitFor(IdentityController::instance().setActive(me.id));
  addChat(other.id, "bb01", "other's");
  // Stored settings: the restore then replaces all four parts.
  SettingsController::instance().mutate([](SettingsController &s) { s.displayName = QStringLiteral("Ann"); });
  const QString dir = inst->dirOf(me.id);
  const Json envelope0 = parseFile(backUp());
  const Json payload0 = openPayload(envelope0, kPass);
  // The edits work on this envelope without its salt, iv and ciphertext, which writeBackup makes
  // anew per case.
  Json header = envelope0;
  header.erase("salt");
  header.erase("iv");
  header.erase("ciphertext");
  // The fewest iterations accepted, 99999 being refused below, so that the many derivations of
  // this test stay short.
  header["iterations"] = 100000;

  // The order of use matters: edit changes the contents before sealing, hook runs once the file is
  // written and before the installation is recorded, and check runs only after a restore that was
  // expected to succeed.
  struct Case {
    const char *name;
    std::function<void(Json &envelope, Json &payload)> edit;
    QString message; // empty: restored
    std::function<void()> hook = {};
    std::function<void()> check = {};
  };
  const QString corrupt = QStringLiteral("Incorrect passphrase or corrupt backup.");
  const QString noIdentity = QStringLiteral("Backup is missing identity data.");
  // Makes a hook that lets a step pass until its nth time and then throws. The counter is shared
  // because std::function copies its target, and a copy with its own counter would start again at
  // zero. With ("key", 2) one key is imported and the second fails.
  auto failAt = [](const QString &at, int nth) {
    auto count = std::make_shared<int>(0);
    return [at, nth, count] {
      BackupService::instance().setStepHookForTesting([at, nth, count](const QString &step) {
        if (step == at && ++*count == nth)
          throw std::runtime_error("disk full");
      });
    };
  };
  // Payload edits are sealed with the right passphrase, so those refusals come from the contents,
  // not from decryption. The injected failures go step by step through the swap; the last, at the
  // fourth "swapped", comes when all four parts are new and must all be put back. "cHJpbWFyeS0"
  // has 11 characters, no multiple of four, and is refused for lack of padding.
  const std::vector<Case> cases = {
      {"envelope version 2", [](Json &e, Json &) { e["version"] = 2; }, "Unsupported backup version: 2."},
      {"envelope version as text", [](Json &e, Json &) { e["version"] = "1"; },
       "Unsupported backup version: 1."},
      {"payload version 2", [](Json &, Json &p) { p["version"] = 2; }, "Unsupported backup version: 2."},
      {"another format", [](Json &e, Json &) { e["format"] = "other"; }, "Not a Tallowmark backup file."},
      {"payload of another format", [](Json &, Json &p) { p["format"] = "other"; }, corrupt},
      {"iterations 1e12", [](Json &e, Json &) { e["iterations"] = 1e12; }, corrupt},
      {"iterations 0", [](Json &e, Json &) { e["iterations"] = 0; }, corrupt},
      {"iterations negative", [](Json &e, Json &) { e["iterations"] = -150000; }, corrupt},
      {"iterations a fraction", [](Json &e, Json &) { e["iterations"] = 150000.5; }, corrupt},
      {"iterations too few", [](Json &e, Json &) { e["iterations"] = 99999; }, corrupt},
      {"iterations as text", [](Json &e, Json &) { e["iterations"] = "150000"; }, corrupt},
      {"identity id ../x", [](Json &, Json &p) { p["identity"]["id"] = "../x"; }, noIdentity},
      {"identity id with a slash",
       [](Json &, Json &p) { p["identity"]["id"] = p["identity"]["id"].get<std::string>() + "/a"; },
       noIdentity},
      {"identity id ..", [](Json &, Json &p) { p["identity"]["id"] = ".."; }, noIdentity},
      {"identity id upper case",
       [](Json &, Json &p) {
         // Both ids are changed alike, so the refusal is for the upper case and not for a record
         // that disagrees with its identity.
         const std::string id = QString::fromStdString(p["identity"]["id"]).toUpper().toStdString();
         p["identity"]["id"] = id;
         p["identity"]["record"]["id"] = id;
       },
       noIdentity},
      {"record id not the identity's",
       [](Json &, Json &p) { p["identity"]["record"]["id"] = IdentityController::newId().toStdString(); },
       noIdentity},
      {"record not an object", [](Json &, Json &p) { p["identity"]["record"] = "x"; }, noIdentity},
      {"files not an object", [](Json &, Json &p) { p["files"] = Json::array(); },
       "Backup is missing identity files."},
      {"file not base64", [](Json &, Json &p) { p["files"]["core-log"] = "cHJpbWFyeS0"; }, corrupt},
      {"file path of dots only", [](Json &, Json &p) { p["files"]["./../"] = "eA=="; },
       "Failed to write restored files: Backup contains an invalid file path."},
      {"import fails half way", [](Json &, Json &) {}, "Failed to import restored keys: disk full",
       failAt("key", 2)},
      {"swap fails between its renames", [](Json &, Json &) {}, "Failed to write restored files: disk full",
       failAt("aside", 1)},
      {"chat store cannot be staged", [](Json &, Json &) {}, "Failed to write restored files: disk full",
       failAt("messaging", 1)},
      {"list cannot be staged", [](Json &, Json &) {}, "Failed to write restored files: disk full",
       failAt("record", 1)},
      {"swap fails with the folder and the settings swapped", [](Json &, Json &) {},
       "Failed to write restored files: disk full", failAt("swapped", 2)},
      {"swap fails with every part swapped", [](Json &, Json &) {},
       "Failed to write restored files: disk full", failAt("swapped", 4)},
      {"settings of a text size no screen offers",
       [](Json &, Json &p) {
         // Values outside what the settings offer do not refuse the backup; the check below finds
         // the defaults in their place.
         p["settings"]["messageTextScale"] = 1e9;
         p["settings"]["themeMode"] = "neon";
       },
       {},
       {},
       [] {
         EXPECT_EQ(SettingsController::instance().messageTextScale, 1.0);
         EXPECT_EQ(SettingsController::instance().themeMode, ThemeMode::system);
       }},
      {"file path ../../evil",
       [](Json &, Json &p) { p["files"]["../../evil"] = "ZXZpbA=="; },
       {},
       {},
       [&] {
         // The leading ../ parts are dropped and the file lands inside the identity's folder. The
         // next two lines look where one and two steps up would have put it. A path with nothing
         // but dots leaves no name to write and is refused, as another case shows.
         EXPECT_EQ(readAll(dir + "/evil"), "evil");
         EXPECT_FALSE(QFileInfo::exists(inst->appData() + "/evil"));
         EXPECT_FALSE(QFileInfo::exists(inst->appData() + "/identities/evil"));
       }},
      {"empty key material keeps the keys on this device",
       [](Json &, Json &p) { p["keyMaterial"] = Json::object(); },
       {},
       [&] {
         // Runs after the file is sealed, so primary-7 exists on this device alone. With no keys
         // in the backup, the restored folder must keep it instead of ending up without keys.
         ambrel::RawKeys k;
         k.primary = QByteArray("primary-7");
         testsupport::waitFor(ambrel::KeyVault::importRaw(dir, k));
       },
       [&] { EXPECT_EQ(testsupport::waitFor(ambrel::KeyVault::primary(dir)), "primary-7"); }},
      {"version 0 and no iterations",
       [](Json &e, Json &p) {
         // A version below 1 is accepted, and a missing count means 150000, which is why the loop
         // seals this file with that number.
         e["version"] = 0;
         e.erase("iterations");
         p["version"] = 0;
       },
       {}},
  };
  const QString path = inst->appData() + "/../hostile.tmbackup";
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    // Fresh copies, so that no edit carries over into the next case. The installation itself is
    // not reset: what an accepted restore changed is the starting point of the case after it.
    Json envelope = header, payload = payload0;
    c.edit(envelope, payload);
    const bool defaultIterations = !envelope.contains("iterations");
    // The key must be derived with the count the reader will use: the default when the envelope
    // names none, otherwise the header's 100000. Cases that name another count are refused
    // whatever the key.
    writeBackup(path, envelope, payload, kPass, defaultIterations ? 150000 : 100000);
    if (c.hook)
      c.hook(); // a change of the live folder, or the failure to inject
    // Recorded after the hook, so a change it made to the live folder belongs to the state that
    // must be kept.
    const auto appBefore = tree(inst->appData());
    const auto prefsBefore = tree(inst->prefsDir());
    QElapsedTimer timer;
    timer.start();
    const QString error = errorOf([&] { restore(path); });
    // Cleared at once, or the injected failure would also hit the next case.
    BackupService::instance().setStepHookForTesting({});
    if (c.message.isEmpty()) {
      EXPECT_EQ(error, "<no error>");
      if (c.check)
        c.check();
    } else {
      EXPECT_EQ(error, c.message);
      // Deriving a key with 1e12 iterations would take far longer than this, so the count has to
      // be refused before the derivation starts.
      EXPECT_LT(timer.elapsed(), 1000);
      // The whole data folder is compared, so a staging or put-aside folder left behind by a
      // refused restore fails as well.
      EXPECT_EQ(tree(inst->appData()), appBefore);
      EXPECT_EQ(tree(inst->prefsDir()), prefsBefore);
    }
    EXPECT_EQ(bodies(other.id, "bb01"), QStringList{"other's"});
  }
}

TEST_F(BackupServiceTest, WrongPassphraseOrDamagedFileChangesNothing) {
  const QString path = backUp();
  const auto appBefore = tree(inst->appData());
  const auto prefsBefore = tree(inst->prefsDir());
  QByteArray damaged = readAll(path);
  // The file ends in a quote and a brace, so this character is the first of the last two base64
  // groups of four. It is never padding, and swapping it for another letter leaves valid base64:
  // the refusal has to come from the authentication tag, the last 16 bytes.
  damaged[damaged.size() - 10] = damaged[damaged.size() - 10] == 'A' ? 'B' : 'A';
  const QString damagedPath = path + ".damaged";
  testsupport::writeAll(damagedPath, damaged);
  QByteArray unpadded = readAll(path);
  // Takes the padding from every text that ends in two signs. A 16-byte salt encodes to 24
  // characters, the last two of them padding, so the salt is among them; the 12-byte iv fills 16
  // characters and has none.
  unpadded.replace("==\"", "\"");
  const QString unpaddedPath = path + ".unpadded";
  testsupport::writeAll(unpaddedPath, unpadded);
  struct Case {
    QString path, passphrase, message;
  };
  // The first passphrase is kPass without its outer spaces. The last file is one of the program's
  // own, readable but no backup, and gets a message of its own.
  const std::vector<Case> cases = {
      {path, "correct horse", "Incorrect passphrase or corrupt backup."},
      {path, "", "A passphrase is required to restore the backup."},
      {damagedPath, kPass, "Incorrect passphrase or corrupt backup."},
      {inst->appData() + "/missing.tmbackup", kPass, "Could not read the backup file."},
      {inst->appData() + "/identities.json", kPass, "Not a Tallowmark backup file."},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.path.toStdString());
    EXPECT_EQ(errorOf([&] { restore(c.path, c.passphrase); }), c.message);
  }
  // An array gets the message for an unreadable file, not the one for a file of another format.
  testsupport::writeAll(damagedPath, "[1, 2]");
  EXPECT_EQ(errorOf([&] { restore(damagedPath); }), "Could not read the backup file.");
  if (unpadded != readAll(path)) { // the ciphertext's base64 happened to end in padding
    EXPECT_EQ(errorOf([&] { restore(unpaddedPath); }), "Incorrect passphrase or corrupt backup.");
  }
  // The two variants lie beside the backup in the data folder and must be gone before it is
  // compared.
  QFile::remove(damagedPath);
  QFile::remove(unpaddedPath);
  EXPECT_EQ(tree(inst->appData()), appBefore);
  EXPECT_EQ(tree(inst->prefsDir()), prefsBefore);
}

// A mark that cannot be removed when the restore ends must not make the next start say that a
// restore which stood, or was put back, never began.
TEST_F(BackupServiceTest, MarkLeftByARestoreDoesNotMisreportItAtTheNextStart) {
  const QString path = backUp();
  const QString dir = inst->dirOf(me.id);
  const auto before = tree(dir);
  platform::writeFileAtomically(dir + "/extra", "only in the live folder");
  // The two possible ends: before is the folder as backed up, changed is the live folder with the
  // extra file. A restore that stood gives the first, one put back gives the second.
  const auto changed = tree(dir);
  struct Case {
    const char *name;
    QString failAt; // a step of the restore that fails, or none
    bool restored;
    QString message;
  };
  const std::vector<Case> cases = {
      {"restore stood", {}, true, "Backup restored."},
      {"restore put back", "swapped", false,
       "Restore failed: The restore did not finish, so everything was put back as it was before."},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    // Written again per case, because the restore of the first case removes it and the second
    // expects it to be put back.
    platform::writeFileAtomically(dir + "/extra", "only in the live folder");
    // An empty failAt matches no named step, so the first case runs through. The name is copied
    // into the hook.
    BackupService::instance().setStepHookForTesting([at = c.failAt](const QString &step) {
      if (step == at)
        throw std::runtime_error("disk full");
    });
    int refused = 0;
    // Stands for a disk that refuses the removal. The count lets the test show that the restore
    // did try, without which the case would prove nothing.
    restorejournal::setMarkRemovalForTesting([&refused](const QString &) {
      ++refused;
      throw platform::IoError("cannot remove: Input/output error");
    });
    // In the first case the failed removal must not turn a restore that stood into an error.
    if (c.failAt.isEmpty())
      restore(path);
    else
      EXPECT_THROW(restore(path), BackupException);
    // Waited for while removal still fails, so that nothing finishing late can take the mark away
    // before the next start is played.
    BackupService::instance().cleaningUp().waitForFinished();
    restorejournal::setMarkRemovalForTesting({});
    BackupService::instance().setStepHookForTesting({});
    EXPECT_GT(refused, 0);

    // Plays the next start of the program: it finds the mark and must judge by it what became of
    // the restore.
    const std::optional<RestoreNotice> notice = BackupService::settleInterruptedRestore();
    ASSERT_TRUE(notice);
    EXPECT_EQ(notice->restored, c.restored);
    EXPECT_EQ(notice->message, c.message);
    EXPECT_EQ(tree(dir), c.restored ? before : changed);
    EXPECT_FALSE(QFileInfo::exists(restorefolder::asidePath(dir)));
    EXPECT_FALSE(QFileInfo::exists(restorefolder::stagingPath(dir)));
    // Settled once: nothing is told again.
    EXPECT_FALSE(BackupService::settleInterruptedRestore());
  }
}

// What a restore of a version without the journal left when its process died: the folder is
// the old one or the new one.
TEST_F(BackupServiceTest, FolderLeftByARestoreWithoutJournalIsSettledAtTheNextStart) {
  const QString dir = inst->dirOf(me.id);
  const auto old = tree(dir);
  // The new folder holds one file that the old one lacks, so the two outcomes cannot be mistaken
  // for each other.
  const QMap<QString, QByteArray> restored{{"new", "new folder"}};
  // The three flags say which folders exist at the start. The old contents are in the put-aside
  // folder when there is one, otherwise in the live place; a live folder beside it is then the new
  // one.
  struct Case {
    const char *name;
    bool live, aside, staging;
    bool expectOld;
  };
  const std::vector<Case> cases = {
      {"staged only", true, false, true, true},
      {"put aside, not swapped", false, true, true, true},
      {"swapped, old not removed", true, true, false, false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    // Clears what the case before left in the live place. The other two folders are already gone,
    // as its last checks made sure.
    restorefolder::removeTree(dir);
    // Traced for "put aside, not swapped": the old files go to the aside path, nothing is live,
    // and staging gets the new file. Settling must bring the old folder back and drop the staged
    // one, since the swap never took place.
    for (auto it = old.begin(); it != old.end(); ++it)
      testsupport::writeAll((c.aside ? restorefolder::asidePath(dir) : dir) + "/" + it.key(), it.value());
    if (c.aside && c.live)
      testsupport::writeAll(dir + "/new", "new folder");
    if (c.staging)
      testsupport::writeAll(restorefolder::stagingPath(dir) + "/new", "new folder");
    // These leftovers are settled without a notice to the user, unlike those with a journal.
    EXPECT_FALSE(BackupService::settleInterruptedRestore());
    EXPECT_EQ(tree(dir), c.expectOld ? old : restored);
    EXPECT_FALSE(QFileInfo::exists(restorefolder::asidePath(dir)));
    EXPECT_FALSE(QFileInfo::exists(restorefolder::stagingPath(dir)));
  }
}

// The envelope's first bytes start the key's derivation early; a file whose envelope names
// another salt or count further on (the last of a repeated key counts) is opened with those.
TEST_F(BackupServiceTest, AnEnvelopeNamingItsSaltAgainLaterIsOpenedWithTheLastOne) {
  addChat(me.id, "aa01", "salted twice");
  const QString path = backUp();
  const QByteArray raw = readAll(path);
  const Json envelope = Json::parse(raw.constBegin(), raw.constEnd());
  // Built as the exact text the program writes, without spaces, because the replacement below
  // finds it by its bytes.
  const QByteArray salt =
      "\"salt\":\"" + QByteArray::fromStdString(envelope["salt"].get<std::string>()) + "\"";
  const QByteArray count = "\"iterations\":150000";
  // The member before the ciphertext says one thing, the same member after it another.
  auto namedAgain = [&](const QByteArray &member, const QByteArray &before) {
    QByteArray file = raw;
    file.replace(member, before);
    file.insert(file.size() - 1, "," + member);
    return file;
  };
  // The first file names another salt first, the second another count. 100001 lies within the
  // accepted range, so it is not refused on its own and the key has to be derived again with
  // 150000.
  const std::vector<QByteArray> files = {
      namedAgain(salt, "\"salt\":\"" + QByteArray(16, 'x').toBase64() + "\""),
      namedAgain(count, "\"iterations\":100001"),
  };
  for (const QByteArray &file : files) {
    SCOPED_TRACE(file.left(240).toStdString());
    testsupport::writeAll(path, file);
    // This message must be gone afterwards, which shows that the restore really took place and not
    // just ended without an error.
    addChat(me.id, "aa01", "after the backup");
    restore(path);
    EXPECT_EQ(bodies(me.id, "aa01"), QStringList{"salted twice"});
  }
}

// The decryptor in Python knows only the envelope: it opens what the program writes, and the
// program restores what it writes.
TEST_F(BackupServiceTest, IndependentDecryptorOpensAndMakesBackups) {
  QProcess probe;
  probe.start("python3", {"-c", "import cryptography"});
  // Also covers a machine where python3 does not start at all: the test is then skipped, not
  // failed.
  if (!probe.waitForFinished(20000) || probe.exitCode() != 0)
    GTEST_SKIP() << "python3 with the cryptography module (python3-cryptography) is not installed";
  addChat(me.id, "aa01", "through python");
  const QString path = backUp();
  QProcess open;
  // The arguments go to the process as a list without a shell, so the spaces around the passphrase
  // arrive unchanged.
  open.start("python3", {testpaths::path(TM_BACKUP_CRYPT_PY), "open", path, kPass});
  ASSERT_TRUE(open.waitForFinished(60000));
  ASSERT_EQ(open.exitCode(), 0) << open.readAllStandardError().toStdString();
  const QByteArray plain = open.readAllStandardOutput();
  Json payload = Json::parse(plain.constBegin(), plain.constEnd());
  EXPECT_EQ(payload["identity"]["id"], me.id.toStdString());
  EXPECT_EQ(payload, openPayload(parseFile(path), kPass));

  // The added file exists in no earlier backup, so finding it after the restore proves that the
  // file made in Python was the one used.
  payload["files"]["from-python"] = QByteArray("made elsewhere").toBase64().toStdString();
  const QString payloadPath = path + ".payload.json";
  testsupport::writeAll(payloadPath, QByteArray::fromStdString(payload.dump()));
  const QString made = path + ".python.tmbackup";
  QProcess make;
  make.start("python3", {testpaths::path(TM_BACKUP_CRYPT_PY), "make", payloadPath, kPass, made});
  ASSERT_TRUE(make.waitForFinished(60000));
  ASSERT_EQ(make.exitCode(), 0) << make.readAllStandardError().toStdString();
  restore(made);
  EXPECT_EQ(readAll(inst->dirOf(me.id) + "/from-python"), "made elsewhere");
  EXPECT_EQ(bodies(me.id, "aa01"), QStringList{"through python"});
}

// Entries travel as their text: the owner's from the backup, everybody else's from the store,
// keys that are no chats kept, outside keys written back as JSON.
TEST(ChatMergeTest, TakesTheOwnersChatsFromTheBackupAndKeepsTheRest) {
  // The stored text has entries a parser would rewrite or drop: a contact that is the number 7, an
  // escaped é, an escaped quote inside a last-read key and a 1.0. They must come out as they went
  // in.
  const std::string current =
      R"({"extra":{"v":1.0},"contacts":[{"ownerId":"me","vladHex":"old"},)"
      R"({"ownerId":"you","vladHex":"y1"},7],"messages":[{"ownerId":"you","body":"\u00e9"}],)"
      R"("lastRead":{"me|old":"t0","you|a\"b":"t1"},"receipts":[["you","r"]]})";
  const std::string backup =
      R"({"contacts":[{"ownerId":"me","vladHex":"new"},{"ownerId":"you","vladHex":"y2"}],)"
      R"("messages":[{"ownerId":"me", "body":"kept as written"}],"groups":null,)"
      R"("lastRead":{"me|new":"t2","you|x":"t3"},"receipts":[["me","q"]]})";
  // Others' entries from the store come first, then the owner's from the backup. So "old" and "t0"
  // give way to "new" and "t2", while "y2" and "t3", another's entries in the backup, are ignored.
  // The null groups become an empty list. Keys that are no chats follow the four lists, from the
  // store alone: its receipts stay and the backup's are dropped.
  EXPECT_EQ(mergeOwnerChats(current, backup, QStringLiteral("me")),
            R"({"contacts":[{"ownerId":"you","vladHex":"y1"},7,{"ownerId":"me","vladHex":"new"}],)"
            R"("messages":[{"ownerId":"you","body":"\u00e9"},{"ownerId":"me", "body":"kept as written"}],)"
            R"("groups":[],"lastRead":{"you|a\"b":"t1","me|new":"t2"},"extra":{"v":1.0},)"
            R"("receipts":[["you","r"]]})");
  // Without stored chats the result is still filtered to the owner, and the backup's receipts are
  // not taken over.
  EXPECT_EQ(
      mergeOwnerChats(std::nullopt, backup, QStringLiteral("me")),
      R"({"contacts":[{"ownerId":"me","vladHex":"new"}],)"
      R"("messages":[{"ownerId":"me", "body":"kept as written"}],"groups":[],"lastRead":{"me|new":"t2"}})");
  // A stored text that is JSON but no object counts as having no chats, and an owner without
  // entries gets the four empty containers.
  EXPECT_EQ(mergeOwnerChats(std::string("[1]"), backup, QStringLiteral("nobody")),
            R"({"contacts":[],"messages":[],"groups":[],"lastRead":{}})");
  // Broken text is an error and not an empty store: treating it as empty would write a result
  // without everybody else's chats.
  EXPECT_THROW(mergeOwnerChats(std::string("{\"contacts\":[}"), backup, QStringLiteral("me")),
               json::JsonError);
}

// A restore over chats of the owner alone merges into the backup's chats byte for byte, and
// only then is the merge the backup's text itself.
TEST(ChatMergeTest, AMergeIsTheBackupsTextOnlyWhenNothingElseJoinsIt) {
  const std::string backup = R"({"contacts":[{"ownerId":"me","vladHex":"a"}],"messages":[{"ownerId":"me"},)"
                             R"({"ownerId":"me"}],"groups":[],"lastRead":{"me|a":"t"}})";
  const ChatIndex from = ChatIndex::of(backup);
  // With same true, nothing from the store joins the result, so the backup's own text can be used
  // as it stands.
  struct Case {
    const char *name;
    std::optional<std::string> current;
    bool same;
  };
  const std::vector<Case> cases = {
      {"no stored chats", std::nullopt, true},
      {"the owner's own, replaced",
       R"({"contacts":[],"messages":[{"ownerId":"me"}],"lastRead":{"me|b":"u"}})", true},
      {"another owner's contact", R"({"contacts":[{"ownerId":"you"}]})", false},
      {"another owner's last read", R"({"lastRead":{"you|a":"t"}})", false},
      {"a key that is no chats", R"({"extra":1})", false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    // Lives in the loop body beside the merge, so the index whose address is passed stays valid
    // until the merged text has been read.
    std::optional<ChatIndex> now;
    if (c.current)
      now = ChatIndex::of(*c.current);
    const MergedChats merged = mergeOwnerChats(now ? &*now : nullptr, from, "me");
    const std::optional<std::string_view> same = merged.sameAs(from.text());
    EXPECT_EQ(same.has_value(), c.same) << merged.text();
    if (same) {
      // The pointers are equal, not just the characters: the answer is a view of the index's text,
      // and no copy was made.
      EXPECT_EQ(same->data(), from.text().data());
      EXPECT_EQ(merged.text(), backup);
    }
  }
  // A text one character shorter is not what was merged, so there is no view of it to return.
  EXPECT_FALSE(mergeOwnerChats(nullptr, from, "me").sameAs(backup.substr(1)));
}

TEST(BackupCryptoTest, StrictBase64TakesOnlyTheCanonicalText) {
  struct Case {
    const char *text;
    std::optional<QByteArray> bytes;
  };
  // One byte leaves four spare bits in its second character and two bytes leave two in their
  // third; these must be zero. "A" is 010000 01, so the second character is 010000, Q; R is 010001
  // and sets a spare bit. In "QUJ=" the J is 001001, whose last two bits are spare and not zero. A
  // lenient decoder would read both, giving several texts for the same bytes.
  const std::vector<Case> cases = {
      {"", QByteArray()},
      {"QQ==", QByteArray("A")},
      {"QUI=", QByteArray("AB")},
      {"QUJD", QByteArray("ABC")},
      {"+/+/", QByteArray::fromHex("fbffbf")},
      {"QR==", std::nullopt}, // stray bits before the padding
      {"QUJ=", std::nullopt}, // likewise, one padding character
      {"QQ=", std::nullopt},  // not a multiple of four
      {"QQ", std::nullopt},   // padding missing
      {"Q===", std::nullopt}, // too much padding
      {"QU=D", std::nullopt}, // padding inside
      {"QUJD\n", std::nullopt},
      {"QU JD", std::nullopt},
      {"QUJ-", std::nullopt}, // the URL alphabet
      {"====", std::nullopt},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.text);
    // The empty text gives an empty array inside the optional, which is not equal to no value.
    EXPECT_EQ(backupcrypto::fromStrictBase64(c.text), c.bytes);
  }
}

TEST(BackupTimeLabelTest, LabelsByAge) {
  const QDateTime now(QDate(2026, 12, 16), QTime(12, 0), Qt::UTC);
  Clock::instance().setNowForTesting(now);
  auto iso = [](const QDateTime &t) { return t.toUTC().toString(Qt::ISODateWithMs); };
  // Exactly seven days is where the label changes from an age to a date.
  const QDateTime weekAgo = now.addDays(-7);
  struct Case {
    QString stored, label;
  };
  // Ages are rounded down: 90 minutes is one hour, 23:59:59 is 23 hours, and one second short of
  // seven days is six days. A time 30 seconds ahead, as from a clock set back, counts as just now.
  // The expected date is converted to local time here too, so the case holds in any time zone. A
  // stored time without milliseconds is read as well.
  const std::vector<Case> cases = {
      {iso(now.addSecs(-59)), "Just now"},
      {iso(now.addSecs(30)), "Just now"},
      {iso(now.addSecs(-61)), "1 minute ago"},
      {iso(now.addSecs(-59 * 60)), "59 minutes ago"},
      {iso(now.addSecs(-90 * 60)), "1 hour ago"},
      {iso(now.addSecs(-23 * 3600 - 3599)), "23 hours ago"},
      {iso(now.addDays(-1)), "1 day ago"},
      {iso(now.addDays(-3)), "3 days ago"},
      {iso(now.addSecs(-7 * 86400 + 1)), "6 days ago"},
      {iso(weekAgo), weekAgo.toLocalTime().toString("yyyy-MM-dd HH:mm")},
      {"2026-12-16T11:00:00Z", "1 hour ago"},
      {"yesterday", "Unknown"},
      {"", "Unknown"},
  };
  for (const Case &c : cases)
    EXPECT_EQ(formatBackupTime(c.stored), c.label) << c.stored.toStdString();
  // There is no fixture here to do it, and a clock left stopped would carry over into tests that
  // run after this one.
  Clock::instance().clearNowForTesting();
}
