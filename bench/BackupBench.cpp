// Backup and restore of an identity with many messages (not run by ctest):
//   build/bin/tm_backup_bench [messages]
// Prints the bare OpenSSL PBKDF2 of 150,000 iterations (same process), the derivation as the
// service runs it (its own worker thread, awaited), and createBackup and restoreBackup, each
// beside its anchor: what `openssl enc -a -A -pbkdf2 -iter 150000 -md sha256` does over the same
// bytes, with the same EVP calls, since `openssl enc` takes no AES-256-GCM: the derivation, then
// the file read, sealed or opened and base64-encoded or decoded block by block and written,
// without a sync. The backup's anchor seals the backup's payload into its base64; the restore's
// opens that base64 into the payload. Medians of 5 rounds, the four alternating in each.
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
#include <QThreadPool>
#include <QTimer>

#include <openssl/evp.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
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

// The anchors' passes: the derivation, then the input read, processed and written in blocks
// of 96 KiB through buffers used again for each block, as `openssl enc` does.
constexpr size_t kBlock = 96 * 1024;

struct File {
  explicit File(const QString &path, QIODevice::OpenMode mode) : f(path) {
    if (!f.open(mode))
      qFatal("cannot open %s", qPrintable(path));
  }
  QFile f;
};

QByteArray anchorKey(const QString &pass, const QByteArray &salt) {
  const QByteArray password = pass.toUtf8();
  QByteArray key(32, '\0');
  PKCS5_PBKDF2_HMAC(password.constData(), static_cast<int>(password.size()),
                    reinterpret_cast<const unsigned char *>(salt.constData()), 16, 150000, EVP_sha256(), 32,
                    reinterpret_cast<unsigned char *>(key.data()));
  return key;
}

// The anchor's output on disk, untimed: its dirty pages would otherwise be written during the
// service's syncs that follow.
void settle(const QString &path) {
  const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY);
  ::fsync(fd);
  ::close(fd);
}

// Plaintext file -> base64 of its AES-256-GCM ciphertext and tag.
void anchorSeal(const QString &in, const QString &out, const QString &pass, const QByteArray &salt,
                const QByteArray &nonce) {
  const QByteArray key = anchorKey(pass, salt);
  File src(in, QIODevice::ReadOnly), dst(out, QIODevice::WriteOnly | QIODevice::Truncate);
  EVP_CIPHER_CTX *ctx = EVP_CIPHER_CTX_new();
  EVP_EncryptInit_ex(ctx, EVP_aes_256_gcm(), nullptr,
                     reinterpret_cast<const unsigned char *>(key.constData()),
                     reinterpret_cast<const unsigned char *>(nonce.constData()));
  std::vector<unsigned char> plain(kBlock), sealed(kBlock + 16), text(kBlock / 3 * 4 + 64);
  size_t held = 0;
  for (;;) {
    const qint64 n = src.f.read(reinterpret_cast<char *>(plain.data()), static_cast<qint64>(kBlock - held));
    int len = 0;
    if (n > 0)
      EVP_EncryptUpdate(ctx, sealed.data() + held, &len, plain.data(), static_cast<int>(n));
    held += static_cast<size_t>(len);
    if (n <= 0) {
      EVP_EncryptFinal_ex(ctx, sealed.data() + held, &len);
      EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_GET_TAG, 16, sealed.data() + held);
      held += 16;
    }
    const size_t take = n <= 0 ? held : held / 3 * 3;
    const int t = EVP_EncodeBlock(text.data(), sealed.data(), static_cast<int>(take));
    dst.f.write(reinterpret_cast<const char *>(text.data()), t);
    std::memmove(sealed.data(), sealed.data() + take, held - take);
    held -= take;
    if (n <= 0)
      break;
  }
  EVP_CIPHER_CTX_free(ctx);
}

// Base64 of ciphertext and tag -> the plaintext, the tag checked at the end.
bool anchorOpen(const QString &in, const QString &out, const QString &pass, const QByteArray &salt,
                const QByteArray &nonce) {
  const QByteArray key = anchorKey(pass, salt);
  File src(in, QIODevice::ReadOnly), dst(out, QIODevice::WriteOnly | QIODevice::Truncate);
  const qint64 total = src.f.size();
  EVP_CIPHER_CTX *ctx = EVP_CIPHER_CTX_new();
  EVP_DecryptInit_ex(ctx, EVP_aes_256_gcm(), nullptr,
                     reinterpret_cast<const unsigned char *>(key.constData()),
                     reinterpret_cast<const unsigned char *>(nonce.constData()));
  std::vector<unsigned char> text(kBlock / 3 * 4), sealed(kBlock + 16), plain(kBlock + 16);
  // The tag is the last 16 bytes: held back until the end.
  qint64 done = 0;
  size_t held = 0;
  while (done < total) {
    const qint64 n = src.f.read(reinterpret_cast<char *>(text.data()), static_cast<qint64>(text.size()));
    if (n <= 0)
      break;
    done += n;
    int bytes = EVP_DecodeBlock(sealed.data() + held, text.data(), static_cast<int>(n));
    if (done == total) // padding: EVP_DecodeBlock counts it as bytes
      bytes -= (text[static_cast<size_t>(n) - 1] == '=') + (text[static_cast<size_t>(n) - 2] == '=');
    held += static_cast<size_t>(bytes);
    const size_t open = done == total ? held - 16 : held - std::min<size_t>(held, 16);
    int len = 0;
    EVP_DecryptUpdate(ctx, plain.data(), &len, sealed.data(), static_cast<int>(open));
    dst.f.write(reinterpret_cast<const char *>(plain.data()), len);
    std::memmove(sealed.data(), sealed.data() + open, held - open);
    held -= open;
  }
  EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_SET_TAG, 16, sealed.data());
  int len = 0;
  const bool ok = EVP_DecryptFinal_ex(ctx, plain.data(), &len) == 1;
  EVP_CIPHER_CTX_free(ctx);
  return ok;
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
  const QByteArray nonce = backupcrypto::randomBytes(12);

  // The anchors' inputs: the payload a backup seals, and the base64 a restore opens.
  QString path = runTask(BackupService::instance().createBackup(pass));
  const QString payloadPath = tmp.filePath("payload.json"), sealedPath = tmp.filePath("sealed.b64");
  const QString anchorOut = tmp.filePath("anchor.out");
  {
    const QByteArray file = platform::readFileBytes(path);
    const qsizetype from = file.indexOf("\"ciphertext\":\"") + 14;
    const QByteArray text = file.mid(from, file.size() - 2 - from);
    const QByteArray fileSalt = QByteArray::fromBase64(file.mid(file.indexOf("\"salt\":\"") + 8, 24));
    const QByteArray fileNonce = QByteArray::fromBase64(file.mid(file.indexOf("\"iv\":\"") + 6, 16));
    const std::optional<QByteArray> plain = backupcrypto::open(
        backupcrypto::deriveKeyNow(pass, fileSalt, 150000), fileNonce, QByteArray::fromBase64(text));
    if (!plain)
      qFatal("the backup does not open");
    platform::writeFileAtomically(payloadPath, *plain);
    anchorSeal(payloadPath, sealedPath, pass, salt, nonce);
  }

  // The anchors' syncs of their output, timed apart: a backup or a restore that is done has its
  // bytes on the disk, so one sync of them is the least either must wait for beyond the anchor.
  std::vector<double> bare, worker, sealAnchor, sealSync, create, released, openAnchor, openSync, restore,
      cleanUp;
  // Where the restore's time goes: the moments of its steps, first of each name.
  const std::vector<QString> marks = {QStringLiteral("file"), QStringLiteral("messaging"),
                                      QStringLiteral("committed")};
  std::vector<std::vector<double>> at(marks.size() + 1);
  for (int i = 0; i < 5; ++i) {
    QElapsedTimer t;
    t.start();
    anchorKey(pass, salt);
    bare.push_back(msSince(t));
    t.restart();
    runTask(backupcrypto::deriveKey(pass, salt, 150000));
    worker.push_back(msSince(t));
    t.restart();
    anchorSeal(payloadPath, anchorOut, pass, salt, nonce);
    sealAnchor.push_back(msSince(t));
    t.restart();
    settle(anchorOut);
    sealSync.push_back(msSince(t));
    t.restart();
    path = runTask(BackupService::instance().createBackup(pass));
    create.push_back(msSince(t));
    // The file it replaced is let go on a pool thread once it has returned; not in the next
    // step's way.
    QThreadPool::globalInstance()->waitForDone();
    released.push_back(msSince(t) - create.back());
    t.restart();
    if (!anchorOpen(sealedPath, anchorOut, pass, salt, nonce))
      qFatal("the anchor's ciphertext does not open");
    openAnchor.push_back(msSince(t));
    t.restart();
    settle(anchorOut);
    openSync.push_back(msSince(t));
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
    // What the restore replaced is removed after it has returned; not in the next round's way.
    BackupService::instance().cleaningUp().waitForFinished();
    QThreadPool::globalInstance()->waitForDone();
    cleanUp.push_back(msSince(t) - restore.back());
    double last = 0;
    for (size_t m = 0; m <= marks.size(); ++m) {
      const double now = m < marks.size() ? seen[m] : restore.back();
      at[m].push_back(now - last);
      last = now;
    }
  }
  auto all = [](const std::vector<double> &v) {
    std::string out;
    for (const double x : v)
      out += (out.empty() ? "" : " ") + std::to_string(static_cast<int>(x + 0.5));
    return out;
  };
  const double anchor = median(bare);
  std::printf("messages                          %d (backup file %.1f MB, payload %.1f MB)\n", n,
              QFile(path).size() / 1e6, QFile(payloadPath).size() / 1e6);
  std::printf("bare PBKDF2-HMAC-SHA256 150000    median %.1f ms (min %.1f)\n", anchor,
              *std::min_element(bare.begin(), bare.end()));
  std::printf("service derivation (worker)       median %.1f ms (%.1f%% of bare, min %.1f)\n", median(worker),
              100.0 * median(worker) / anchor, *std::min_element(worker.begin(), worker.end()));
  std::printf("anchor: derive, seal, encode      median %.1f ms (%s)\n", median(sealAnchor),
              all(sealAnchor).c_str());
  std::printf("  its output synced               median %.1f ms (%s)\n", median(sealSync), all(sealSync).c_str());
  std::printf("createBackup                      median %.1f ms (%s): %.2f x the anchor, %.2f x with its sync\n",
              median(create), all(create).c_str(), median(create) / median(sealAnchor),
              median(create) / (median(sealAnchor) + median(sealSync)));
  std::printf("  after it returned: the replaced file let go  median %.1f ms\n", median(released));
  std::printf("anchor: derive, decode, open      median %.1f ms (%s)\n", median(openAnchor),
              all(openAnchor).c_str());
  std::printf("  its output synced               median %.1f ms (%s)\n", median(openSync), all(openSync).c_str());
  std::printf("restoreBackup                     median %.1f ms (%s): %.2f x the anchor, %.2f x with its sync\n",
              median(restore), all(restore).c_str(), median(restore) / median(openAnchor),
              median(restore) / (median(openAnchor) + median(openSync)));
  const char *parts[] = {"read, derive, decrypt, parse", "keys, chats merged and written",
                         "record, journal, swap", "stores reloaded"};
  for (size_t m = 0; m < at.size(); ++m)
    std::printf("  restore: %-39s median %.1f ms\n", parts[m], median(at[m]));
  std::printf("  after it returned: the old parts removed, replaced files let go  median %.1f ms\n",
              median(cleanUp));
  std::printf(
      "messages after restore            %d\n",
      static_cast<int>(MessagingStore::instance().messagesWith(me.id, QStringLiteral("100000")).size()) *
          200);
  return 0;
}
