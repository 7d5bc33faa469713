/*
 * Keeps the logins of one folder in memory and saves them as one sealed file beside a file with
 * the wrapped key. A load reads, unwraps, opens and parses before any entry is taken over. A
 * change edits the list first, then persist() seals a snapshot of the whole list and writes it
 * under a lock; if that fails, the change is taken back unless a later one has touched the same
 * login. matching() and search() look at memory alone, so the vault must be loaded before they
 * find anything.
 */
#include "fill/VaultStore.h"

#include "fill/FillEncoding.h"
#include "fill/FillOrigin.h"
#include "fill/VaultCipher.h"
#include "fill/VaultKeyWrap.h"

#include "ambrel/keys/SecureKeyStore.h"
#include "base/ErrorText.h"
#include "base/TextHelpers.h"
#include "base/json/JsonPullReader.h"
#include "base/json/JsonWriter.h"

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>

#include <openssl/rand.h>

#include <algorithm>
#include <map>
#include <stdexcept>
#include <string>
#include <string_view>

namespace tallowmark::fill {

namespace {

std::map<QString, std::unique_ptr<VaultStore>> &stores() {
  static std::map<QString, std::unique_ptr<VaultStore>> table;
  return table;
}

QString newId() {
  unsigned char bytes[12];
  if (RAND_bytes(bytes, sizeof bytes) != 1)
    throw std::runtime_error("no secure random bytes");
  return b64u(QByteArray(reinterpret_cast<const char *>(bytes), sizeof bytes));
}

// Texts that are no origin are dropped and equal ones merged after normalising, so the result can
// be empty. The order stays, as displaySite() shows the first.
QStringList normalizeAll(const QStringList &texts) {
  QStringList out;
  for (const QString &text : texts) {
    const std::optional<QString> origin = normalizeOrigin(plainText(text));
    if (origin && !out.contains(*origin))
      out.append(*origin);
  }
  return out;
}

std::optional<QString> cleanNotes(const std::optional<QString> &notes) {
  if (!notes)
    return std::nullopt;
  QString text = plainLines(*notes);
  if (text.isEmpty())
    return std::nullopt;
  return text;
}

} // namespace

VaultStore &VaultStore::forDir(const QString &dir) {
  // Spellings of the same path such as "a/../b" and "b" must give one key: two stores on one
  // folder would each hold their own list and overwrite the other's saves.
  const QString key = QDir::cleanPath(QFileInfo(dir).absoluteFilePath());
  auto &table = stores();
  auto it = table.find(key);
  if (it == table.end())
    it = table.emplace(key, std::unique_ptr<VaultStore>(new VaultStore(key))).first;
  return *it->second;
}

void VaultStore::resetForTesting() {
  stores().clear();
}

VaultStore::VaultStore(QString dir)
    : m_dir(std::move(dir)), m_cipher(std::make_shared<FfiVaultCipher>()),
      m_keyFile([this] { return keyPath(); }, QStringLiteral("Your saved passwords"), "fill: vault key",
                StoredJson::Form::sealed),
      m_vaultFile([this] { return vaultPath(); }, QStringLiteral("Your saved passwords"), "fill: vault",
                  StoredJson::Form::sealed) {}

QString VaultStore::keyPath() const {
  return m_dir + QStringLiteral("/fill/vault.key.wrapped");
}
QString VaultStore::vaultPath() const {
  return m_dir + QStringLiteral("/fill/vault.bin");
}

void VaultStore::setCipherForTesting(std::shared_ptr<VaultCipher> cipher) {
  m_cipher = std::move(cipher);
}

std::optional<StoreError> VaultStore::readError() const {
  return m_vaultFile.readError() ? m_vaultFile.readError() : m_keyFile.readError();
}

qint64 VaultStore::now() const {
  return systemNowSeconds();
}

QCoro::Task<void> VaultStore::ensureLoaded() {
  if (!m_loaded)
    co_await load();
}

QCoro::Task<void> VaultStore::load() {
  // A load already running is joined: two readers must not append the entries twice.
  if (!m_loading) {
    auto outcome = std::make_shared<SharedOutcome<std::exception_ptr>>();
    m_loading = outcome;
    std::exception_ptr error;
    try {
      co_await loadOnce();
    } catch (...) {
      error = std::current_exception();
    }
    // Cleared before the outcome is set, so a waiter that resumes and loads again starts a new
    // load instead of joining the finished one. The local pointer keeps the outcome alive
    // meanwhile.
    m_loading.reset();
    outcome->set(error);
    if (error)
      std::rethrow_exception(error);
    emit changed();
    co_return;
  }
  const std::exception_ptr error = co_await awaitShared(m_loading);
  if (error)
    std::rethrow_exception(error);
}

QCoro::Task<void> VaultStore::loadOnce() {
  // Until this succeeds nothing may be written, or a damaged vault would be replaced by an empty one.
  m_loaded = false;
  m_keyringKeyMissing = false;
  m_entries.clear();
  m_keyFile.reset();
  m_vaultFile.reset();
  removeStaleTemporaries();
  // A file that cannot be read fails the load (and says so once); nothing is written over it.
  const std::optional<std::string> vault = m_vaultFile.read();
  if (m_vaultFile.readOnly())
    throw *m_vaultFile.readError();
  // No vault file means a new, empty vault. The key file is left unread, since vaultKey() finds or
  // makes the key when a save needs it.
  if (!vault) {
    m_loaded = true;
    co_return;
  }
  const std::optional<std::string> stored = m_keyFile.read();
  if (m_keyFile.readOnly())
    throw *m_keyFile.readError();
  if (!stored)
    throw VaultCorrupt(QStringLiteral("vault key is missing"));
  QByteArray key;
  try {
    key = co_await VaultKeyWrap::unwrap(QByteArray::fromStdString(*stored));
  } catch (const ambrel::SecureKeyMissing &) {
    m_keyringKeyMissing = true;
    throw;
  }
  const QByteArray sealed = QByteArray::fromStdString(*vault);
  QByteArray plain;
  try {
    plain = co_await m_cipher->open(sealed, key);
  } catch (const std::exception &e) {
    throw VaultCorrupt(QStringLiteral("vault failed to decrypt (") + errorText(e) + QStringLiteral(")"));
  }
  QList<VaultEntry> entries;
  try {
    tallowmark::json::PullReader r(std::string_view(plain.constData(), static_cast<size_t>(plain.size())));
    if (r.kind() != tallowmark::json::PullReader::Kind::object)
      throw std::invalid_argument("not an object");
    // This key is the name of a JSON member and hides the vault key of the same name outside the
    // lambda.
    r.eachMember([&](std::string_view key) {
      if (key != "entries")
        return r.skipValue();
      // A repeated member replaces the earlier list and does not add to it, and null leaves the
      // list empty.
      entries.clear();
      if (r.kind() == tallowmark::json::PullReader::Kind::null)
        return r.null();
      if (r.kind() != tallowmark::json::PullReader::Kind::array)
        throw std::invalid_argument("entries is not an array");
      // One bad login fails the whole load: skipping it would drop it from the file at the next
      // save.
      r.eachElement([&] { entries.append(VaultEntry::readFrom(r.rawValue())); });
    });
    if (!r.atEnd())
      r.fail("text after the entries");
  } catch (const std::exception &) {
    throw VaultCorrupt(QStringLiteral("vault contents are malformed"));
  }
  // Taken over once everything has been parsed, so a failed load leaves an empty list and m_loaded
  // false.
  m_entries = std::move(entries);
  m_key = key;
  m_loaded = true;
}

// A write killed half-way leaves its ".tmp" sibling, and the key file's holds the whole key.
// Writes run to their end without yielding and one process owns the installation, so at a load
// no write of ours is half done and every one found is stale.
void VaultStore::removeStaleTemporaries() {
  for (const QString &path : {keyPath(), vaultPath()}) {
    const QString tmp = path + QStringLiteral(".tmp");
    if (QFileInfo::exists(tmp) && QFile::remove(tmp))
      qDebug().noquote() << "fill: removed a temporary file left by an interrupted write:" << tmp;
  }
}

QByteArray VaultStore::plaintext() const {
  std::string out;
  {
    tallowmark::json::ObjectWriter doc(out);
    doc.key("v") += '1';
    tallowmark::json::appendList(doc.key("entries"), m_entries,
                                 [](std::string &o, const VaultEntry &e) { e.writeTo(o); });
  }
  return QByteArray::fromStdString(out);
}

void VaultStore::makeFillFolder() {
  // A removed identity's folder is not brought back by a late write.
  if (!QFileInfo(m_dir).isDir())
    throw StoreError(StoreError::Op::write, ("identity folder is gone: " + m_dir).toStdString(),
                     QStringLiteral("your change"));
}

void VaultStore::writeFile(StoredJson &file, const QByteArray &bytes) {
  makeFillFolder();
  try {
    file.write(bytes.toStdString());
  } catch (const StoreError &) {
    // Nothing waits to be written again: a key that was not stored is not used, and a change
    // whose write failed is taken back by its caller (saving it again must not store a login
    // twice).
    file.replacePending(std::nullopt);
    throw;
  }
}

// Takes the key from memory, then from the key file, and makes one when neither has it. persist()
// calls this under the write lock, so two first saves cannot each make a key.
QCoro::Task<QByteArray> VaultStore::vaultKey() {
  QByteArray key;
  if (m_key) {
    key = *m_key;
    co_return key;
  }
  const std::optional<std::string> stored = m_keyFile.read();
  // A key file that exists but cannot be read must stop the save; a new key written over it would
  // make an existing vault impossible to open.
  if (m_keyFile.readOnly())
    throw *m_keyFile.readError();
  if (stored) {
    key = co_await VaultKeyWrap::unwrap(QByteArray::fromStdString(*stored));
  } else {
    key = co_await m_cipher->randomKey();
    const QByteArray wrapped = co_await VaultKeyWrap::wrap(key);
    // Synced before any vault.bin exists, so no crash leaves a vault without its key.
    writeFile(m_keyFile, wrapped);
  }
  // Remembered after the write, so a new key that failed to reach the disk is not used by the next
  // save.
  m_key = key;
  co_return key;
}

QCoro::Task<void> VaultStore::persist() {
  if (!m_loaded)
    throw VaultCorrupt(QStringLiteral("vault is not loaded"));
  // Taken before the first wait, so it shows the list as the caller has just left it, whatever
  // changes while the lock is awaited.
  const QByteArray snapshot = plaintext();
  co_await m_writeChain.lock();
  AsyncLockGuard guard(m_writeChain);
  const QByteArray key = co_await vaultKey();
  const QByteArray sealed = co_await m_cipher->seal(key, snapshot);
  writeFile(m_vaultFile, sealed);
}

// Numbers the changes so that a failed save can see whether it is still the newest for its login.
// If change 5 of a login is waiting when change 6 of it is made, a failure of 5 finds 6 here and
// leaves the newer values alone.
quint64 VaultStore::noteChange(const QString &id) {
  const quint64 change = ++m_changeCount;
  m_lastChange[id] = change;
  return change;
}

bool VaultStore::lastChangeOf(const QString &id, quint64 change) const {
  return m_lastChange.value(id) == change;
}

QCoro::Task<VaultEntry> VaultStore::add(QStringList origins, QString username, QString password,
                                        MatchMode match, std::optional<QString> notes) {
  co_await ensureLoaded();
  const qint64 time = now();
  VaultEntry entry;
  entry.id = newId();
  entry.origins = normalizeAll(origins);
  entry.match = match;
  entry.username = plainText(username);
  entry.password = password;
  entry.notes = cleanNotes(notes);
  entry.createdAt = time;
  entry.updatedAt = time;
  // In the list before persist(), because the snapshot is made from the list.
  m_entries.append(entry);
  const quint64 change = noteChange(entry.id);
  try {
    co_await persist();
  } catch (...) {
    // Taken back, so that saving again does not store the login twice.
    if (lastChangeOf(entry.id, change)) {
      const QString id = entry.id;
      m_entries.removeIf([&](const VaultEntry &e) { return e.id == id; });
    }
    throw;
  }
  emit changed();
  co_return entry;
}

// Replaces the whole login, so the caller must pass the fields it wants to keep, createdAt among
// them. An id that is not in the list ends the call without an error, a write or a signal.
QCoro::Task<void> VaultStore::update(VaultEntry entry) {
  co_await ensureLoaded();
  const auto it =
      std::find_if(m_entries.begin(), m_entries.end(), [&](const VaultEntry &e) { return e.id == entry.id; });
  if (it == m_entries.end())
    co_return;
  const VaultEntry before = *it;
  entry.origins = normalizeAll(entry.origins);
  entry.username = plainText(entry.username);
  entry.notes = cleanNotes(entry.notes);
  entry.updatedAt = now();
  *it = entry;
  const quint64 change = noteChange(entry.id);
  try {
    co_await persist();
  } catch (...) {
    if (lastChangeOf(entry.id, change)) {
      // Found again by id: the list may have changed during the wait, so the iterator from before
      // it may be invalid.
      for (VaultEntry &e : m_entries)
        if (e.id == before.id)
          e = before;
    }
    throw;
  }
  emit changed();
}

QCoro::Task<void> VaultStore::remove(QString id) {
  co_await ensureLoaded();
  QList<std::pair<qsizetype, VaultEntry>> removed;
  for (qsizetype i = 0; i < m_entries.size(); ++i)
    if (m_entries.at(i).id == id)
      removed.append({i, m_entries.at(i)});
  m_entries.removeIf([&](const VaultEntry &e) { return e.id == id; });
  const quint64 change = noteChange(id);
  try {
    co_await persist();
  } catch (...) {
    if (lastChangeOf(id, change)) {
      // Indexes were noted in rising order before the removal, so inserting in that order rebuilds
      // the list: from [x, a, x], indexes 0 and 2 turn [a] into [x, a] and then [x, a, x]. min()
      // appends when the list has become shorter meanwhile.
      for (const auto &[index, entry] : removed)
        m_entries.insert(std::min(index, m_entries.size()), entry);
    }
    throw;
  }
  emit changed();
}

// Does not load: before a load the list is empty and the call simply ends. updatedAt stays, since
// using a login does not edit it.
QCoro::Task<void> VaultStore::touch(QString id) {
  const auto it =
      std::find_if(m_entries.begin(), m_entries.end(), [&](const VaultEntry &e) { return e.id == id; });
  if (it == m_entries.end())
    co_return;
  const std::optional<qint64> before = it->lastUsedAt;
  VaultEntry::Changes changes;
  changes.lastUsedAt = now();
  *it = it->copyWith(changes);
  const quint64 change = noteChange(id);
  try {
    co_await persist();
  } catch (...) {
    if (lastChangeOf(id, change)) {
      for (VaultEntry &e : m_entries)
        if (e.id == id)
          e.lastUsedAt = before;
    }
    throw;
  }
  emit changed();
}

QList<VaultEntry> VaultStore::matching(const QString &origin, const QString &rpId,
                                       const QString &topOrigin) const {
  QList<VaultEntry> out;
  const MatchRequest request = MatchRequest::of(origin, rpId, topOrigin);
  // Bounds the cache, which would otherwise keep hosts of origins no longer saved: with 10 logins
  // it is emptied above 4 * 74 = 296 hosts, then filled again as needed.
  if (m_originHosts.size() > 4 * (m_entries.size() + 64))
    m_originHosts.clear();
  for (const VaultEntry &entry : m_entries) {
    if (entry.match == MatchMode::etld1)
      for (const QString &o : entry.origins)
        if (!m_originHosts.contains(o))
          m_originHosts.insert(o, originHost(o));
    if (entry.matches(request, &m_originHosts))
      out.append(entry);
  }
  // Latest use first; a login never used counts as 0 and comes last, and equal times keep the
  // vault's order.
  std::stable_sort(out.begin(), out.end(), [](const VaultEntry &a, const VaultEntry &b) {
    return a.lastUsedAt.value_or(0) > b.lastUsedAt.value_or(0);
  });
  return out;
}

QList<VaultEntry> VaultStore::search(const QString &query) const {
  const QString q = query.trimmed().toLower();
  QList<std::pair<QString, VaultEntry>> found;
  for (const VaultEntry &entry : m_entries) {
    const QString site = entry.displaySite();
    // An empty query finds every login. The site is in Unicode form and the stored origins in ACE
    // form, so "bücher" and "xn--bcher" both find the same login.
    bool hit = q.isEmpty() || entry.username.toLower().contains(q) || site.toLower().contains(q);
    for (qsizetype i = 0; !hit && i < entry.origins.size(); ++i)
      hit = entry.origins.at(i).toLower().contains(q);
    if (hit)
      found.append({site, entry});
  }
  std::stable_sort(found.begin(), found.end(),
                   [](const auto &a, const auto &b) { return a.first < b.first; });
  QList<VaultEntry> out;
  out.reserve(found.size());
  for (auto &pair : found)
    out.append(std::move(pair.second));
  return out;
}

} // namespace tallowmark::fill
