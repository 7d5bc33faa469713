#include "KeyFiles.h"

#include "SecureKeyStore.h"
#include "platform/AtomicFile.h"

#include <QDir>
#include <QFileInfo>

#include <optional>

// Arguments of awaited calls are named values (g++ 12; see KeyVault.cpp).

namespace ambrel::keyfiles {

namespace {

constexpr char kPlain = 0;
constexpr char kWrapped = 1;

// Read again without a wait in between: a key written meanwhile (a rotation) is never
// replaced by the wrapped form of the one it replaced.
// None when the file is gone meanwhile (its identity removed).
std::optional<QByteArray> readIfThere(const QString &path) {
  try {
    return platform::readFileBytes(path);
  } catch (const platform::IoError &) {
    return std::nullopt;
  }
}

bool stillHolds(const QString &path, const QByteArray &blob) {
  return readIfThere(path) == blob;
}

} // namespace

QStringList secretFilesOf(const QString &dir) {
  QStringList files;
  const QDir keys(dir + QStringLiteral("/keys"));
  const QStringList names = keys.entryList({QStringLiteral("*.mk.wrapped")}, QDir::Files, QDir::Name);
  for (const QString &name : names)
    files.append(keys.filePath(name));
  const QString vaultKey = dir + QStringLiteral("/fill/vault.key.wrapped");
  if (QFileInfo::exists(vaultKey))
    files.append(vaultKey);
  return files;
}

QCoro::Task<int> wrapPlainSecrets(const QString &dirArg) {
  const QString dir = dirArg;
  int wrapped = 0;
  if (!co_await SecureKeyStore::isAvailable())
    co_return wrapped;
  const QStringList files = secretFilesOf(dir);
  // A keyring that lost the key of the folder's wrapped files says so (SecureKeyMissing) before
  // any file is wrapped under a new key beside them.
  for (const QString &path : files) {
    const std::optional<QByteArray> blob = readIfThere(path);
    if (blob && !blob->isEmpty() && blob->at(0) == kWrapped) {
      const QByteArray payload = blob->mid(1);
      co_await SecureKeyStore::unwrap(payload);
      break;
    }
  }
  for (const QString &path : files) {
    const std::optional<QByteArray> read = readIfThere(path);
    if (!read)
      continue;
    const QByteArray blob = *read;
    if (blob.isEmpty() || blob.at(0) != kPlain)
      continue;
    const QByteArray secret = blob.mid(1);
    const QByteArray sealed = co_await SecureKeyStore::wrap(secret);
    const QByteArray opened = co_await SecureKeyStore::unwrap(sealed);
    if (opened != secret)
      throw SecureKeyException(QStringLiteral("the keyring gave back another key than it wrapped"));
    if (!stillHolds(path, blob))
      continue;
    const QByteArray replacement = QByteArray(1, kWrapped) + sealed;
    platform::writeFileAtomically(path, replacement);
    ++wrapped;
  }
  co_return wrapped;
}

QCoro::Task<QByteArray> portableForm(const QByteArray &blobArg) {
  const QByteArray blob = blobArg;
  if (blob.isEmpty() || blob.at(0) != kWrapped)
    co_return blob;
  const QByteArray payload = blob.mid(1);
  const QString reason = QStringLiteral("Unlock your Tallowmark keys for the backup");
  const QByteArray secret = co_await SecureKeyStore::unwrap(payload, reason);
  co_return QByteArray(1, kPlain) + secret;
}

} // namespace ambrel::keyfiles
