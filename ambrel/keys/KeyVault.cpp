#include "KeyVault.h"

#include "SecureKeyStore.h"
#include "ambrel/bindings/Operations.h"
#include "platform/AtomicFile.h"
#include "platform/Clock.h"
#include "platform/Coroutines.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QPair>
#include <QRegularExpression>

#include <algorithm>
#include <exception>
#include <functional>
#include <memory>
#include <utility>

// g++ 12 destroys temporary lambdas and braced aggregates of a co_await expression twice:
// every argument of an awaited call here is a named value. Coroutines take references and copy
// them before the first wait, so callers may pass temporaries.

namespace ambrel {

namespace {

const QString kPrimary = QStringLiteral("primary");
const QString kRecovery = QStringLiteral("recovery");
const QString kEncrypt = QStringLiteral("encrypt");
const QString kEncryptPrev = QStringLiteral("encrypt.prev");
const QString kPrimaryNext = QStringLiteral("primary.next");
const QString kEncryptNext = QStringLiteral("encrypt.next");
constexpr qint64 kPreviousKeyValidSecs = 604800;

// One folder's chain of operations (an action starts after the previous one ended) and its
// settle holds. Entries live for the whole process.
struct FolderState {
  tallowmark::AsyncLock chain;
  int holds = 0;
  tallowmark::WaitQueue holdReleased;
};

FolderState &folderState(const QString &dir) {
  static QHash<QString, std::shared_ptr<FolderState>> states;
  auto &slot = states[dir];
  if (!slot)
    slot = std::make_shared<FolderState>();
  return *slot;
}

// Runs action after the folder's previous action ended; its own outcome goes to the caller, the
// chain goes on either way.
QCoro::Task<void> runInChain(const QString &dirArg, const std::function<QCoro::Task<void>()> &actionArg) {
  const QString dir = dirArg;
  const std::function<QCoro::Task<void>()> action = actionArg;
  FolderState &state = folderState(dir);
  // The lock passes straight to the next waiter, so no action can slip in between.
  co_await state.chain.lock();
  const tallowmark::AsyncLockGuard guard(state.chain);
  co_await action();
}

bool exists(const QString &path) {
  return QFileInfo::exists(path);
}

// A key retired before the newest previous one ("encrypt.prev") keeps a file of its own,
// "encrypt.retired.<id>": its expiry in Unix seconds as a decimal line, then its blob as it was.
// The id is the blob's hash, so two keys retired in the same second never share a name, and a
// finish run again after an interruption meets its own copy under the same name. Folders of
// before name them "encrypt.prev.<expiry>.mk.wrapped", which the next read or finish moves over.
const QString kRetiredPrefix = QStringLiteral("encrypt.retired.");
const QString kOlderPrefix = QStringLiteral("encrypt.prev.");
const QString kWrappedSuffix = QStringLiteral(".mk.wrapped");

QString retiredPath(const QString &dir, const QByteArray &blob) {
  const QByteArray hash = QCryptographicHash::hash(blob, QCryptographicHash::Sha256).left(16).toHex();
  return dir + QStringLiteral("/keys/") + kRetiredPrefix + QString::fromLatin1(hash);
}

QByteArray retiredFile(qint64 expiry, const QByteArray &blob) {
  return QByteArray::number(expiry) + '\n' + blob;
}

// Secrets as read from their files, by file path, each with the stamp its file had just before
// it was read: a read that finds the file with that stamp again answers from here, in memory
// only. An entry is kept only when its file had settled (platform::stampSettled), and every
// write or removal of a key file by this process drops it.
struct KnownSecret {
  platform::FileStamp stamp;
  QByteArray secret;
  qint64 expiry = 0; // of a retired key's file
};

QHash<QString, KnownSecret> &knownSecrets() {
  static QHash<QString, KnownSecret> known;
  return known;
}

void forgetSecret(const QString &path) {
  knownSecrets().remove(path);
}

// The names of the older previous keys of a folder's "keys" folder, with the stamp the folder
// had just before it was listed: a rename or removal inside it changes the folder's times.
struct KnownListing {
  platform::FileStamp stamp;
  QStringList names;
};

QHash<QString, KnownListing> &knownListings() {
  static QHash<QString, KnownListing> known;
  return known;
}

// Every secret of the folder, and its listing of older previous keys.
void forgetFolder(const QString &dir) {
  const QString prefix = dir + QStringLiteral("/keys/");
  auto &secrets = knownSecrets();
  for (auto it = secrets.begin(); it != secrets.end();)
    it = it.key().startsWith(prefix) ? secrets.erase(it) : std::next(it);
  auto &listings = knownListings();
  for (auto it = listings.begin(); it != listings.end();)
    it = it.key().startsWith(dir + QLatin1Char('\n')) ? listings.erase(it) : std::next(it);
}

QStringList olderPreviousNames(const QString &dir, const QString &pattern) {
  const QString keys = dir + QStringLiteral("/keys");
  const platform::FileStamp stamp = platform::fileStamp(keys);
  auto &known = knownListings();
  const QString key = dir + QLatin1Char('\n') + pattern;
  const auto it = known.constFind(key);
  if (stamp.present && it != known.cend() && it->stamp == stamp)
    return it->names;
  const QStringList names = QDir(keys).entryList({pattern}, QDir::Files);
  if (platform::stampSettled(stamp))
    known.insert(key, KnownListing{stamp, names});
  else
    known.remove(key);
  return names;
}

// Moves every retired key filed under its expiry to the name of its blob. The new file is
// complete before the old one goes, so an interruption leaves the key under one name or both,
// and the move run again writes the same bytes.
void moveOlderNames(const QString &dir) {
  const QStringList names = olderPreviousNames(dir, kOlderPrefix + QLatin1Char('*') + kWrappedSuffix);
  for (const QString &name : names) {
    bool ok = false;
    const qint64 expiry =
        name.mid(kOlderPrefix.size(), name.size() - kOlderPrefix.size() - kWrappedSuffix.size())
            .toLongLong(&ok);
    if (!ok)
      continue; // "encrypt.prev.mk.wrapped" itself, or not ours
    const QString path = dir + QStringLiteral("/keys/") + name;
    const QByteArray blob = platform::readFileBytes(path);
    platform::writeFileAtomically(retiredPath(dir, blob), retiredFile(expiry, blob));
    forgetSecret(path);
    platform::removeFileDurably(path);
  }
}

// The files of the retired keys older than "encrypt.prev".
QStringList retiredPaths(const QString &dir) {
  QStringList out;
  for (const QString &name : olderPreviousNames(dir, kRetiredPrefix + QLatin1Char('*'))) {
    const QString id = name.mid(kRetiredPrefix.size());
    // Leaves out the temporaries of killed writes.
    if (id.size() == 32 && !id.contains(QRegularExpression(QStringLiteral("[^0-9a-f]"))))
      out.append(dir + QStringLiteral("/keys/") + name);
  }
  return out;
}

struct RetiredKey {
  qint64 expiry = 0;
  QByteArray blob;
};

// A retired key's file; an expiry of 0 when its first line does not read.
RetiredKey readRetired(const QString &path) {
  const QByteArray bytes = platform::readFileBytes(path);
  const qsizetype end = bytes.indexOf('\n');
  RetiredKey key;
  bool ok = false;
  if (end > 0)
    key.expiry = bytes.left(end).toLongLong(&ok);
  if (!ok)
    key.expiry = 0;
  key.blob = bytes.mid(end + 1);
  return key;
}

// The expiry of "encrypt.prev", 0 when it has none that reads.
qint64 previousExpiry(const QString &dir) {
  const QString path = KeyVault::expiryPath(dir);
  if (!exists(path))
    return 0;
  bool ok = false;
  const qint64 value = QString::fromUtf8(platform::readFileBytes(path)).trimmed().toLongLong(&ok);
  return ok ? value : 0;
}

qint64 nowSecs() {
  return tallowmark::Clock::instance().now().toMSecsSinceEpoch() / 1000;
}

QCoro::Task<QByteArray> decodeBlob(const QByteArray &blobArg) {
  const QByteArray blob = blobArg;
  if (blob.isEmpty())
    throw SecureKeyException(QStringLiteral("empty key blob"));
  const auto mode = static_cast<unsigned char>(blob.at(0));
  const QByteArray payload = blob.mid(1);
  if (mode == 0)
    co_return payload;
  if (mode == 1) {
    const QString reason = QStringLiteral("Unlock your Tallowmark key");
    const QByteArray secret = co_await SecureKeyStore::unwrap(payload, reason);
    co_return secret;
  }
  throw SecureKeyException(QStringLiteral("unknown key blob mode: ") + QString::number(mode));
}

} // namespace

QString KeyVault::wrappedPath(const QString &dir, const QString &name) {
  return dir + QStringLiteral("/keys/") + name + QStringLiteral(".mk.wrapped");
}

QString KeyVault::legacyPath(const QString &dir, const QString &name) {
  return dir + QStringLiteral("/keys/") + name + QStringLiteral(".mk");
}

QString KeyVault::expiryPath(const QString &dir) {
  return dir + QStringLiteral("/keys/") + kEncryptPrev + QStringLiteral(".expires");
}

QCoro::Task<QByteArray> KeyVault::load(const QString &dirArg, const QString &nameArg, bool legacyToo) {
  const QString dir = dirArg;
  const QString name = nameArg;
  const QString wrapped = wrappedPath(dir, name);
  // Stamped before the read: a file replaced while it is read leaves a stamp that no longer
  // matches, so the next read reads it again.
  const platform::FileStamp stamp = platform::fileStamp(wrapped);
  if (stamp.present) {
    const auto it = knownSecrets().constFind(wrapped);
    if (it != knownSecrets().cend() && it->stamp == stamp)
      co_return it->secret;
    forgetSecret(wrapped);
    const QByteArray blob = platform::readFileBytes(wrapped);
    const QByteArray secret = co_await decodeBlob(blob);
    // A write of this process during the unwrap dropped the entry; the stamp tells it apart.
    if (platform::stampSettled(stamp) && platform::fileStamp(wrapped) == stamp)
      knownSecrets().insert(wrapped, KnownSecret{stamp, secret});
    co_return secret;
  }
  forgetSecret(wrapped);
  const QString legacy = legacyPath(dir, name);
  if (legacyToo && exists(legacy)) {
    const QString text = QString::fromUtf8(platform::readFileBytes(legacy));
    const QByteArray secret = co_await identity::reencodeKeyForStorage(text);
    co_await store(dir, name, secret);
    co_return secret;
  }
  throw SecureKeyException(QStringLiteral("missing key \"") + name + QStringLiteral("\" for ") + dir);
}

QCoro::Task<void> KeyVault::store(const QString &dirArg, const QString &nameArg,
                                  const QByteArray &secretArg) {
  const QString dir = dirArg;
  const QString name = nameArg;
  const QByteArray secret = secretArg;
  QByteArray blob;
  if (co_await SecureKeyStore::isAvailable()) {
    blob.append(char(1));
    blob.append(co_await SecureKeyStore::wrap(secret));
  } else {
    blob.append(char(0));
    blob.append(secret);
  }
  // Written beside and renamed over, so a crash never leaves a truncated key.
  forgetSecret(wrappedPath(dir, name));
  platform::writeFileAtomically(wrappedPath(dir, name), blob);
  platform::removeFileDurably(legacyPath(dir, name));
}

QCoro::Task<QByteArray> KeyVault::primary(const QString &dirArg) {
  const QString dir = dirArg;
  co_await settleRotation(dir);
  const QByteArray value = co_await load(dir, kPrimary, true);
  co_return value;
}

QCoro::Task<QByteArray> KeyVault::encrypt(const QString &dirArg) {
  const QString dir = dirArg;
  co_await settleRotation(dir);
  const QByteArray value = co_await load(dir, kEncrypt, true);
  co_return value;
}

QCoro::Task<QList<QByteArray>> KeyVault::previousEncrypt(const QString &dirArg) {
  const QString dir = dirArg;
  // Filled by append: g++ 12 mishandles braced lists inside coroutines.
  QList<QByteArray> result;
  moveOlderNames(dir);
  const bool hasPrevious = exists(wrappedPath(dir, kEncryptPrev));
  const QStringList retired = retiredPaths(dir);
  if (!hasPrevious && retired.isEmpty())
    co_return result;
  const qint64 now = nowSecs();
  if (hasPrevious) {
    if (now < previousExpiry(dir)) {
      result.append(co_await load(dir, kEncryptPrev, false));
    } else {
      forgetSecret(wrappedPath(dir, kEncryptPrev));
      platform::removeFileDurably(wrappedPath(dir, kEncryptPrev));
      platform::removeFileDurably(expiryPath(dir));
    }
  }
  // Read as they stand, then opened latest expiry first.
  QList<QPair<qint64, QString>> valid;
  for (const QString &path : retired) {
    const platform::FileStamp stamp = platform::fileStamp(path);
    const auto it = knownSecrets().constFind(path);
    const qint64 expiry =
        it != knownSecrets().cend() && it->stamp == stamp ? it->expiry : readRetired(path).expiry;
    if (now >= expiry) {
      forgetSecret(path);
      platform::removeFileDurably(path);
      continue;
    }
    valid.append({expiry, path});
  }
  std::sort(valid.begin(), valid.end(), [](const auto &a, const auto &b) { return a.first > b.first; });
  for (const auto &[expiry, path] : valid) {
    const platform::FileStamp stamp = platform::fileStamp(path);
    QByteArray key;
    const auto it = knownSecrets().constFind(path);
    if (it != knownSecrets().cend() && it->stamp == stamp) {
      key = it->secret;
    } else {
      forgetSecret(path);
      const RetiredKey read = readRetired(path);
      key = co_await decodeBlob(read.blob);
      if (platform::stampSettled(stamp) && platform::fileStamp(path) == stamp)
        knownSecrets().insert(path, KnownSecret{stamp, key, read.expiry});
    }
    // A finish interrupted after keeping the older key and before replacing "encrypt.prev"
    // leaves the same key in both.
    if (!result.contains(key))
      result.append(key);
  }
  co_return result;
}

QCoro::Task<ExportedKeys> KeyVault::exportAll(const QString &dirArg) {
  const QString dir = dirArg;
  ExportedKeys keys;
  QStringList names;
  names << kPrimary << kRecovery << kEncrypt;
  for (const QString &name : names) {
    if (exists(wrappedPath(dir, name)) || exists(legacyPath(dir, name)))
      keys.append({name, co_await load(dir, name, true)});
  }
  co_return keys;
}

QCoro::Task<void> KeyVault::importRaw(const QString &dirArg, const RawKeys &keysArg) {
  const QString dir = dirArg;
  const RawKeys keys = keysArg;
  platform::makeDirectories(dir + QStringLiteral("/keys"));
  if (keys.primary)
    co_await store(dir, kPrimary, *keys.primary);
  if (keys.recovery)
    co_await store(dir, kRecovery, *keys.recovery);
  if (keys.encrypt)
    co_await store(dir, kEncrypt, *keys.encrypt);
}

QCoro::Task<void> KeyVault::storeGenerated(const QString &dirArg, const GeneratedIdentity &generatedArg) {
  const QString dir = dirArg;
  const GeneratedIdentity generated = generatedArg;
  // Filled member by member: g++ 12 mishandles braced aggregates inside coroutines.
  RawKeys keys;
  keys.encrypt = generated.encryptSecret;
  keys.primary = generated.primarySecret;
  keys.recovery = generated.recoverySecret;
  co_await importRaw(dir, keys);
}

QCoro::Task<void> KeyVault::stageRotation(const QString &dirArg, const RotationKeys &keysArg) {
  const QString dir = dirArg;
  const RotationKeys keys = keysArg;
  platform::makeDirectories(dir + QStringLiteral("/keys"));
  // "primary.next" first: its presence is what marks a rotation as staged.
  co_await store(dir, kPrimaryNext, keys.primary);
  co_await store(dir, kEncryptNext, keys.encrypt);
}

bool KeyVault::hasStagedRotation(const QString &dir) {
  return exists(wrappedPath(dir, kPrimaryNext));
}

QCoro::Task<void> KeyVault::discardStagedRotation(const QString &dirArg) {
  const QString dir = dirArg;
  forgetFolder(dir);
  platform::removeFileDurably(wrappedPath(dir, kPrimaryNext));
  platform::removeFileDurably(wrappedPath(dir, kEncryptNext));
  co_return;
}

QCoro::Task<void> KeyVault::finishRotation(const QString &dirArg, const QDateTime &expiryArg) {
  const QString dir = dirArg;
  const QDateTime prevExpiry = expiryArg;
  const std::function<QCoro::Task<void>()> action = [dir, prevExpiry]() {
    return finishInChain(dir, prevExpiry);
  };
  co_await runInChain(dir, action);
}

QCoro::Task<void> KeyVault::finishInChain(const QString &dirArg, const QDateTime &expiryArg) {
  const QString dir = dirArg;
  const QDateTime prevExpiry = expiryArg;
  if (!hasStagedRotation(dir))
    co_return;
  // Whatever this finish leaves, nothing read of the folder before it is answered again.
  forgetFolder(dir);
  const QByteArray nextPrimary = co_await load(dir, kPrimaryNext, false);
  const QByteArray nextEncrypt = co_await load(dir, kEncryptNext, false);
  if (exists(wrappedPath(dir, kEncrypt)) || exists(legacyPath(dir, kEncrypt))) {
    const QByteArray current = co_await load(dir, kEncrypt, true);
    // A finish that runs again after an interruption finds the staged secret already in
    // "encrypt"; the previous slot must keep the secret of before the rotation.
    if (current != nextEncrypt) {
      // The key the rotation before retired stays valid until its own expiry: its file is kept
      // under a name of its own first (byte for byte, wrapped as it is). A finish run again
      // after an interruption finds that copy made and leaves it alone.
      moveOlderNames(dir);
      const qint64 retiredBefore = previousExpiry(dir);
      if (exists(wrappedPath(dir, kEncryptPrev)) && retiredBefore > nowSecs()) {
        const QByteArray blob = platform::readFileBytes(wrappedPath(dir, kEncryptPrev));
        const QString older = retiredPath(dir, blob);
        if (!exists(older))
          platform::writeFileAtomically(older, retiredFile(retiredBefore, blob));
      }
      co_await store(dir, kEncryptPrev, current);
      platform::writeFileAtomically(expiryPath(dir),
                                    QByteArray::number(prevExpiry.toMSecsSinceEpoch() / 1000));
    }
  }
  co_await store(dir, kPrimary, nextPrimary);
  co_await store(dir, kEncrypt, nextEncrypt);
  co_await discardStagedRotation(dir);
}

QCoro::Task<void> KeyVault::settleRotation(const QString &dirArg) {
  const QString dir = dirArg;
  if (!hasStagedRotation(dir))
    co_return;
  const std::function<QCoro::Task<void>()> action = [dir]() { return settleInChain(dir); };
  co_await runInChain(dir, action);
}

QCoro::Task<void> KeyVault::settleInChain(const QString &dirArg) {
  const QString dir = dirArg;
  // A rotation between staging and the end of its commit: its key is not in the log yet.
  FolderState &state = folderState(dir);
  while (state.holds > 0)
    co_await state.holdReleased.wait();
  if (!hasStagedRotation(dir))
    co_return;
  const QByteArray nextPrimary = co_await load(dir, kPrimaryNext, false);
  const QByteArray stagedPublic = co_await identity::publicKeyOf(nextPrimary);
  const CurrentKeys current = co_await identity::identityCurrentKeys(dir);
  if (stagedPublic == current.primaryPublic) {
    const QDateTime expiry = tallowmark::Clock::instance().now().addSecs(kPreviousKeyValidSecs);
    co_await finishInChain(dir, expiry);
  } else {
    co_await discardStagedRotation(dir);
  }
}

KeyVault::SettleHold::SettleHold(const QString &dir) : m_dir(dir) {
  ++folderState(*m_dir).holds;
}

KeyVault::SettleHold::SettleHold(SettleHold &&other) noexcept : m_dir(std::move(other.m_dir)) {
  other.m_dir.reset();
}

KeyVault::SettleHold &KeyVault::SettleHold::operator=(SettleHold &&other) noexcept {
  if (this != &other) {
    release();
    m_dir = std::move(other.m_dir);
    other.m_dir.reset();
  }
  return *this;
}

KeyVault::SettleHold::~SettleHold() {
  release();
}

void KeyVault::SettleHold::release() {
  if (!m_dir)
    return;
  FolderState &state = folderState(*m_dir);
  m_dir.reset();
  if (--state.holds == 0)
    state.holdReleased.wakeAll();
}

KeyVault::SettleHold KeyVault::holdSettles(const QString &dir) {
  return SettleHold(dir);
}

} // namespace ambrel
