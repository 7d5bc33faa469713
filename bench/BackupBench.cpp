// Backup and restore of an identity with many messages (not run by ctest):
//   build/bin/tm_backup_bench [messages]
// Prints the bare OpenSSL PBKDF2 of 150,000 iterations (the anchor, same process), the
// derivation as the service runs it (its own worker thread, awaited), and createBackup and
// restoreBackup in total and beyond the bare derivation (the service derives on the worker while
// it gathers or decodes, so the total less the anchor is what the rest of the work adds).
// Medians of 5 runs.
#include "backup/BackupCrypto.h"
#include "backup/BackupService.h"

#include "BenchSupport.h"
#include "FakeCore.h"

#include "ambrel/bindings/CoreLib.h"
#include "ambrel/keys/KeyVault.h"
#include "identity/IdentityController.h"
#include "messaging/MessagingStore.h"
#include "platform/AtomicFile.h"
#include "platform/Preferences.h"
#include "settings/SettingsController.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QTemporaryDir>
#include <QTimer>

#include <openssl/evp.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <vector>

using namespace tallowmark;
using benchsupport::median;
using benchsupport::runTask;

namespace {

double msSince(const QElapsedTimer &t) {
  return t.nsecsElapsed() / 1e6;
}

// The stored chats: n messages spread over 200 contacts of the owner.
QString chatsText(const QString &owner, int n) {
  std::string out = "{\"contacts\":[";
  for (int c = 0; c < 200; ++c) {
    if (c)
      out += ',';
    out += "{\"ownerId\":\"" + owner.toStdString() + "\",\"vladHex\":\"" + std::to_string(100000 + c) +
           "\",\"nickname\":\"contact " + std::to_string(c) + "\",\"verified\":true,\"inChatList\":true}";
  }
  out += "],\"messages\":[";
  for (int i = 0; i < n; ++i) {
    if (i)
      out += ',';
    out += "{\"ownerId\":\"" + owner.toStdString() + "\",\"peerVladHex\":\"" +
           std::to_string(100000 + i % 200) + "\",\"body\":\"message number " + std::to_string(i) +
           " with some ordinary text in it\",\"mine\":" + (i % 2 ? "true" : "false") +
           ",\"time\":\"2026-12-01T10:00:00.000\",\"verified\":true,\"error\":\"\",\"read\":true}";
  }
  out += "],\"groups\":[],\"lastRead\":{}}";
  return QString::fromStdString(out);
}

} // namespace

int main(int argc, char **argv) {
  QCoreApplication app(argc, argv);
  const int n = argc > 1 ? std::atoi(argv[1]) : 100000;
  QTemporaryDir tmp;
  ambrel::CoreLib::instance().installApiForTesting(std::make_shared<testsupport::FakeCore>());
  platform::Preferences::instance().setStorageDirForTesting(tmp.filePath("prefs"));
  auto &ids = IdentityController::instance();
  ids.setAppDataDirForTesting(tmp.filePath("data"));
  runTask(ids.load());
  const IdentityRecord me =
      runTask(ids.addIdentity(QStringLiteral("bench"), QStringLiteral("personal"), true, {}));
  const QString dir = ids.dirForId(me.id);
  ambrel::RawKeys keys;
  keys.primary = testsupport::FakeCore::secretOf("primary", 0);
  keys.encrypt = testsupport::FakeCore::secretOf("encrypt", 0);
  runTask(ambrel::KeyVault::importRaw(dir, keys));
  platform::writeFileAtomically(dir + "/core-log", *keys.primary);
  platform::Preferences::instance().setString(QString::fromLatin1(MessagingStore::kStorageKey),
                                              chatsText(me.id, n));
  runTask(SettingsController::instance().load());
  runTask(MessagingStore::instance().load());

  const QString pass = QStringLiteral("bench passphrase");
  const QByteArray salt = backupcrypto::randomBytes(16);
  std::vector<double> bare, worker, create, restore;
  // Where the restore's time goes: the moments of its steps, first of each name.
  const std::vector<QString> marks = {QStringLiteral("file"), QStringLiteral("swapped"), QStringLiteral("messaging"),
                                      QStringLiteral("committed")};
  std::vector<std::vector<double>> at(marks.size() + 1);
  QString path;
  for (int i = 0; i < 5; ++i) {
    QElapsedTimer t;
    t.start();
    const QByteArray password = pass.toUtf8();
    unsigned char key[32];
    PKCS5_PBKDF2_HMAC(password.constData(), static_cast<int>(password.size()),
                      reinterpret_cast<const unsigned char *>(salt.constData()), 16, 150000, EVP_sha256(), 32,
                      key);
    bare.push_back(msSince(t));
    t.restart();
    runTask(backupcrypto::deriveKey(pass, salt, 150000));
    worker.push_back(msSince(t));
    t.restart();
    path = runTask(BackupService::instance().createBackup(pass));
    create.push_back(msSince(t));
    t.restart();
    std::vector<double> seen(marks.size(), -1);
    BackupService::instance().setStepHookForTesting([&](const QString &step) {
      for (size_t m = 0; m < marks.size(); ++m)
        if (step == marks[m] && seen[m] < 0)
          seen[m] = msSince(t);
    });
    runTask(BackupService::instance().restoreBackup(path, pass));
    restore.push_back(msSince(t));
    BackupService::instance().setStepHookForTesting({});
    double last = 0;
    for (size_t m = 0; m <= marks.size(); ++m) {
      const double now = m < marks.size() ? seen[m] : restore.back();
      at[m].push_back(now - last);
      last = now;
    }
  }
  const double anchor = median(bare);
  std::printf("messages                          %d (backup file %.1f MB)\n", n, QFile(path).size() / 1e6);
  std::printf("bare PBKDF2-HMAC-SHA256 150000    median %.1f ms (min %.1f)\n", anchor,
              *std::min_element(bare.begin(), bare.end()));
  std::printf("service derivation (worker)       median %.1f ms (%.1f%% of bare, min %.1f)\n", median(worker),
              100.0 * median(worker) / anchor, *std::min_element(worker.begin(), worker.end()));
  std::printf("createBackup                      median %.1f ms, beyond the bare derivation %.1f ms\n",
              median(create), median(create) - anchor);
  std::printf("restoreBackup                     median %.1f ms, beyond the bare derivation %.1f ms\n",
              median(restore), median(restore) - anchor);
  const char *parts[] = {"read, derive, decrypt, parse", "staging folder and keys", "settings, chats merged and written",
                         "identity record, commit", "stores reloaded"};
  for (size_t m = 0; m < at.size(); ++m)
    std::printf("  restore: %-34s median %.1f ms\n", parts[m], median(at[m]));
  std::printf(
      "messages after restore            %d\n",
      static_cast<int>(MessagingStore::instance().messagesWith(me.id, QStringLiteral("100000")).size()) *
          200);
  return 0;
}
