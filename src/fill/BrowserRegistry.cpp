/*
 * Keeps the grants of one identity folder in memory and writes the whole list to disk after a
 * change. A changing method loads first, edits m_browsers, counts the edit in m_changes, saves,
 * and emits changed only after the save succeeded. Edits of a single grant go through replace,
 * with a function that derives the new grant from the present one. m_writes puts the saves in
 * sequence, and flush retries what a failed write left in m_file. The plain lookups do not load,
 * so before the first load they answer from an empty list.
 */
#include "fill/BrowserRegistry.h"

#include "base/json/JsonPullReader.h"
#include "base/json/JsonWriter.h"
#include "fill/FillEncoding.h"

#include <QCoreApplication>
#include <QDebug>
#include <QDir>
#include <QFileInfo>

#include <algorithm>
#include <map>
#include <string>
#include <string_view>

namespace tallowmark::fill {

namespace {

std::map<QString, std::unique_ptr<BrowserRegistry>> &registries() {
  static std::map<QString, std::unique_ptr<BrowserRegistry>> table;
  return table;
}

} // namespace

BrowserRegistry &BrowserRegistry::forDir(const QString &dir) {
  // Different spellings of one folder must give one key: from the same working directory "x", "x/"
  // and "y/../x" all share a registry.
  const QString key = QDir::cleanPath(QFileInfo(dir).absoluteFilePath());
  auto &table = registries();
  auto it = table.find(key);
  // The constructor is private, which std::make_unique could not reach, hence the plain new.
  if (it == table.end())
    it = table.emplace(key, std::unique_ptr<BrowserRegistry>(new BrowserRegistry(key))).first;
  return *it->second;
}

// Destroys the registries, so references obtained from forDir before this call must not be used
// again.
void BrowserRegistry::resetForTesting() {
  registries().clear();
}

// The quit connection has this registry as its context, so Qt drops it when the registry is
// destroyed. Without an application object there is no flush at quit.
BrowserRegistry::BrowserRegistry(QString dir)
    : m_dir(std::move(dir)),
      m_file([this] { return filePath(); }, QStringLiteral("Your paired browsers"), "fill: browsers") {
  // A change a failed write left in memory is written at quit if the disk takes it by then.
  if (auto *app = QCoreApplication::instance())
    connect(app, &QCoreApplication::aboutToQuit, this, [this] { flush(); });
}

QString BrowserRegistry::filePath() const {
  return m_dir + QStringLiteral("/fill/browsers.json");
}

// A file that could not be understood also counts as loaded, so it is not read again here; only
// load reads anew.
QCoro::Task<void> BrowserRegistry::ensureLoaded() {
  if (!m_loaded)
    co_await load();
}

// The first caller does the reading; one that arrives while m_loading is set waits for that
// outcome and neither reads nor emits changed.
QCoro::Task<void> BrowserRegistry::load() {
  if (m_loading) {
    co_await awaitShared(m_loading);
    co_return;
  }
  auto outcome = std::make_shared<SharedOutcome<bool>>();
  m_loading = outcome;
  readFile();
  // Cleared before the outcome is set, so code resumed by it finds no load in progress and can
  // start a fresh one.
  m_loading.reset();
  outcome->set(true);
  emit changed();
}

// Parses into a local list and assigns it at the end, so m_browsers never holds a half-read file.
void BrowserRegistry::readFile() {
  QList<BrowserGrant> list;
  m_file.reset();
  // A file that cannot be read leaves the registry read-only (m_file says why).
  if (const std::optional<std::string> stored = m_file.read()) {
    try {
      tallowmark::json::PullReader r(*stored);
      if (r.kind() != tallowmark::json::PullReader::Kind::object)
        throw FormatError(QStringLiteral("the top level is not an object"));
      r.eachMember([&](std::string_view key) {
        // Other members, "v" among them, are skipped without a check and are not kept for the next
        // save.
        if (key != "browsers")
          return r.skipValue();
        if (r.kind() != tallowmark::json::PullReader::Kind::array)
          throw FormatError(QStringLiteral("\"browsers\" is not a list"));
        // A second "browsers" member would replace the first list, not extend it.
        list.clear();
        r.eachElement([&] { list.append(BrowserGrant::readFrom(r.rawValue())); });
      });
      if (!r.atEnd())
        r.fail("text after the browsers");
    } catch (const std::exception &e) {
      // All or nothing; the text is kept aside before the next save replaces it.
      list.clear();
      qWarning().noquote() << "fill: browsers.json unreadable:" << e.what();
      m_file.keepAside(*stored);
    }
  }
  m_browsers = std::move(list);
  m_loaded = true;
}

// Gives {"v":1,"browsers":[...]}. The inner block ends the writer's life before out is converted,
// so whatever it appends on destruction is included.
QByteArray BrowserRegistry::text() const {
  std::string out;
  {
    tallowmark::json::ObjectWriter doc(out);
    doc.key("v") += '1';
    tallowmark::json::appendList(doc.key("browsers"), m_browsers,
                                 [](std::string &o, const BrowserGrant &g) { g.writeTo(o); });
  }
  return QByteArray::fromStdString(out);
}

void BrowserRegistry::writeFile(const QByteArray &bytes) {
  // A removed identity's folder is not brought back by a late write.
  if (!QFileInfo(m_dir).isDir())
    throw StoreError(StoreError::Op::write, ("identity folder is gone: " + m_dir).toStdString(),
                     QStringLiteral("your change"));
  m_file.write(bytes.toStdString());
}

bool BrowserRegistry::flush() {
  return m_file.retryPending();
}

// The text is taken before waiting for the lock, so each write holds the list as it was when asked
// for. With changes A and then B, the first write holds A and the second both, and the file ends
// with both. The guard releases the lock when writeFile throws, too.
QCoro::Task<void> BrowserRegistry::save() {
  const QByteArray snapshot = text();
  co_await m_writes.lock();
  AsyncLockGuard guard(m_writes);
  writeFile(snapshot);
}

QList<BrowserGrant> BrowserRegistry::active() const {
  QList<BrowserGrant> out;
  for (const BrowserGrant &g : m_browsers)
    if (g.status == GrantStatus::active)
      out.append(g);
  return out;
}

QStringList BrowserRegistry::activeRelays() const {
  QStringList out;
  for (const BrowserGrant &g : m_browsers)
    if (g.status == GrantStatus::active && !out.contains(g.relay))
      out.append(g.relay);
  return out;
}

std::optional<BrowserGrant> BrowserRegistry::byGrantId(const QString &grantId) const {
  for (const BrowserGrant &g : m_browsers)
    if (g.grantId == grantId)
      return g;
  return std::nullopt;
}

QList<BrowserGrant> BrowserRegistry::needingRepairFor(const QString &extSignPub) const {
  QList<BrowserGrant> out;
  for (const BrowserGrant &g : m_browsers)
    if (g.status == GrantStatus::needsRepair && g.extSignPub == extSignPub)
      out.append(g);
  return out;
}

// A grant whose id is already present is removed and appended anew, so it moves to the end of the
// list.
QCoro::Task<void> BrowserRegistry::add(BrowserGrant grant) {
  co_await ensureLoaded();
  const QString id = grant.grantId;
  m_browsers.removeIf([&](const BrowserGrant &g) { return g.grantId == id; });
  m_browsers.append(grant);
  ++m_changes;
  co_await save();
  emit changed();
}

QCoro::Task<void> BrowserRegistry::addPaired(BrowserGrant grant) {
  co_await ensureLoaded();
  const QList<BrowserGrant> before = m_browsers;
  const QString id = grant.grantId;
  const QString extension = grant.extSignPub;
  m_browsers.removeIf([&](const BrowserGrant &g) {
    return g.grantId == id || (g.status == GrantStatus::needsRepair && g.extSignPub == extension);
  });
  m_browsers.append(grant);
  // Remembers which change this was. The copy in before is the whole list, so putting it back
  // after a later change would undo that one as well; the rollback therefore runs only while the
  // counter still has this value.
  const quint64 change = ++m_changes;
  try {
    co_await save();
  } catch (...) {
    // A pairing that was not stored leaves the browsers it would have replaced, and a later
    // retry of the write stores the list without it.
    if (m_changes == change) {
      m_browsers = before;
      m_file.replacePending(text().toStdString());
    }
    throw;
  }
  emit changed();
}

QCoro::Task<void> BrowserRegistry::remove(QString grantId) {
  // Before the first load the list is empty, and saving it would lose every pairing.
  co_await ensureLoaded();
  // An id that is not in the list still leads to a write and the signal, unlike in replace.
  m_browsers.removeIf([&](const BrowserGrant &g) { return g.grantId == grantId; });
  ++m_changes;
  co_await save();
  emit changed();
}

QCoro::Task<bool> BrowserRegistry::replace(QString grantId,
                                           std::function<BrowserGrant(const BrowserGrant &)> change) {
  co_await ensureLoaded();
  // Nothing suspends between this search and the assignment, so the iterator stays valid and
  // change sees the grant's present state. An unknown id ends with false, without a write or a
  // signal.
  const auto it = std::find_if(m_browsers.begin(), m_browsers.end(),
                               [&](const BrowserGrant &g) { return g.grantId == grantId; });
  if (it == m_browsers.end())
    co_return false;
  *it = change(*it);
  ++m_changes;
  co_await save();
  emit changed();
  co_return true;
}

// The grant stays in the list with its keys and history; remove is what deletes it.
QCoro::Task<void> BrowserRegistry::revoke(QString grantId) {
  std::function<BrowserGrant(const BrowserGrant &)> change = [](const BrowserGrant &g) {
    BrowserGrant::Changes c;
    c.status = GrantStatus::revoked;
    return g.copyWith(c);
  };
  co_await replace(grantId, change);
}

// A grant in another state is returned as it is, so a revoked one cannot become active this way.
// The save and the signal follow even then.
QCoro::Task<void> BrowserRegistry::unsuspend(QString grantId) {
  std::function<BrowserGrant(const BrowserGrant &)> change = [](const BrowserGrant &g) {
    if (g.status != GrantStatus::suspended)
      return g;
    BrowserGrant::Changes c;
    c.status = GrantStatus::active;
    // With the old times kept, a single wrong code inside the window could suspend the grant again
    // at once.
    c.mismatches = QList<qint64>();
    return g.copyWith(c);
  };
  co_await replace(grantId, change);
}

QCoro::Task<void> BrowserRegistry::rename(QString grantId, QString label) {
  std::function<BrowserGrant(const BrowserGrant &)> change = [label](const BrowserGrant &g) {
    BrowserGrant::Changes c;
    c.label = label;
    return g.copyWith(c);
  };
  co_await replace(grantId, change);
}

// The time is stored as given, even when it is earlier than the one held.
QCoro::Task<void> BrowserRegistry::touch(QString grantId, qint64 time) {
  std::function<BrowserGrant(const BrowserGrant &)> change = [time](const BrowserGrant &g) {
    BrowserGrant::Changes c;
    c.lastUsedAt = time;
    return g.copyWith(c);
  };
  co_await replace(grantId, change);
}

QCoro::Task<bool> BrowserRegistry::recordMismatch(QString grantId, qint64 time) {
  co_await ensureLoaded();
  const std::optional<BrowserGrant> found = byGrantId(grantId);
  if (!found)
    co_return false;
  // Only times less than 600 s old count. With 1000 and 1500 stored, a wrong code at 1599 keeps
  // both and makes three, which suspends; at 1600 the first is exactly 600 s old and drops out,
  // leaving two.
  QList<qint64> kept;
  for (const qint64 t : found->mismatches)
    if (time - t < kMismatchWindow)
      kept.append(t);
  kept.append(time);
  // Only an active grant is suspended; in other states the time is recorded and the status stays.
  const bool suspends = kept.size() >= kMismatchesToSuspend && found->status == GrantStatus::active;
  std::function<BrowserGrant(const BrowserGrant &)> change = [kept, suspends](const BrowserGrant &g) {
    BrowserGrant::Changes c;
    c.mismatches = kept;
    if (suspends)
      c.status = GrantStatus::suspended;
    return g.copyWith(c);
  };
  co_await replace(grantId, change);
  co_return suspends;
}

// Both keys are plain strings, encryption key first, so swapped arguments would compile and mark
// grants with recorded keys as needing repair.
QCoro::Task<QList<BrowserGrant>> BrowserRegistry::reconcileKeys(QString encPub, QString signPub) {
  co_await ensureLoaded();
  QList<BrowserGrant> collected;
  bool changedAny = false;
  for (BrowserGrant &g : m_browsers) {
    if (g.status == GrantStatus::revoked || g.status == GrantStatus::needsRepair)
      continue;
    BrowserGrant::Changes c;
    // One missing key is enough to take both new ones, even if the other recorded key differs.
    if (g.idSignPub.isEmpty() || g.idEncPub.isEmpty()) {
      c.idSignPub = signPub;
      c.idEncPub = encPub;
    } else if (g.idSignPub != signPub || g.idEncPub != encPub) {
      c.status = GrantStatus::needsRepair;
    } else {
      continue;
    }
    // Edits the list in place; the loop must not suspend, or another change could invalidate the
    // reference.
    g = g.copyWith(c);
    changedAny = true;
    if (g.status == GrantStatus::needsRepair)
      collected.append(g);
  }
  // One write covers all the grants, and a repeated call with the same keys writes nothing.
  if (changedAny) {
    ++m_changes;
    co_await save();
    emit changed();
  }
  co_return collected;
}

} // namespace tallowmark::fill
