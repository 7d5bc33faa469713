#include "IdentityController.h"

#include "base/TextHelpers.h"
#include "base/json/JsonPullReader.h"
#include "base/json/JsonWriter.h"
#include "platform/AtomicFile.h"
#include "platform/Clock.h"
#include "platform/PreferenceTemporaries.h"
#include "platform/Preferences.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QStandardPaths>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <stdexcept>
#include <sys/file.h>
#include <unistd.h>

namespace tallowmark {

namespace {

const QString kListFile = QStringLiteral("/identities.json");
// The two members of the list's text.
constexpr const char *kActiveKey = "activeId";
constexpr const char *kRecordsKey = "identities";
// Names the identity that the move from the older layout is filling while that move runs.
const QString kMigrationFile = QStringLiteral("/identities.migrating");
const char *const kOlderFolders[] = {"keys", "log", "net", "resolved"};

QByteArray readIfExists(const QString &path) {
  return QFileInfo(path).isFile() ? platform::readFileBytes(path) : QByteArray();
}

QString nowText() {
  return Clock::instance().now().toUTC().toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzz")) +
         QLatin1Char('Z');
}

// Lock descriptors of the data directories this process holds, open until it ends. The kernel
// drops the lock with the process however it ends.
QHash<QString, int> &heldLocks() {
  static QHash<QString, int> locks;
  return locks;
}

} // namespace

InstanceLockException::InstanceLockException(const QString &message)
    : std::runtime_error(("InstanceLockException: " + message).toStdString()), m_message(message) {}

IdentityController::IdentityController()
    : m_list([this] { return listPath(); }, QStringLiteral("Your identities"), "IdentityController") {
  // A change a failed write left in memory is written at quit if the disk takes it by then.
  if (auto *app = QCoreApplication::instance())
    connect(app, &QCoreApplication::aboutToQuit, this, [this] { m_list.retryPending(); });
}

IdentityController &IdentityController::instance() {
  static IdentityController controller;
  return controller;
}

bool IdentityController::isValidId(const QString &id) {
  static const QRegularExpression form(
      QStringLiteral("^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$"));
  return form.match(id).hasMatch();
}

QString IdentityController::newId() {
  // Filled as four 32-bit words, so it must be aligned like one.
  alignas(quint32) quint8 b[16];
  QRandomGenerator::system()->fillRange(reinterpret_cast<quint32 *>(b), 4);
  b[6] = (b[6] & 0x0F) | 0x40;
  b[8] = (b[8] & 0x3F) | 0x80;
  QString out;
  for (int i = 0; i < 16; ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10)
      out += QLatin1Char('-');
    out += QStringLiteral("%1").arg(b[i], 2, 16, QLatin1Char('0'));
  }
  return out;
}

std::optional<QString> IdentityController::activeDir() const {
  // With no active identity there is no folder to name (a "default" folder would be one that
  // nothing creates).
  if (!m_baseDir || !m_activeId)
    return std::nullopt;
  return dirForId(*m_activeId);
}

QString IdentityController::identitiesDir() const {
  return m_baseDir.value_or(QString()) + QStringLiteral("/identities");
}

namespace {

// Removes every "<name>.tmp" file below dir, except in the folders skipped (absolute paths).
void removeTemporariesBelow(const QDir &dir, const QStringList &skip) {
  for (const QString &name : dir.entryList({QStringLiteral("*.tmp")}, QDir::Files | QDir::Hidden)) {
    const QString path = dir.filePath(name);
    if (QFile::remove(path))
      qDebug().noquote() << "IdentityController: removed a temporary file left by an interrupted write:" << path;
  }
  for (const QString &sub : dir.entryList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden | QDir::NoSymLinks)) {
    const QString path = QDir::cleanPath(dir.absoluteFilePath(sub));
    if (!skip.contains(path))
      removeTemporariesBelow(QDir(path), skip);
  }
}

} // namespace

// A write killed half-way leaves its ".tmp" sibling, which for a key file holds a whole secret
// and for the settings the PIN's hash. With the instance lock held nobody else writes in this
// installation's folder or under its preference keys, so every one left is stale. The folders of
// the named instances below the default one are theirs, and so are their preference keys in the
// store's folder, which the default installation's folder holds.
void IdentityController::removeStaleTemporaries() {
  platform::Preferences &prefs = platform::Preferences::instance();
  const QDir base(*m_baseDir);
  removeTemporariesBelow(base, {QDir::cleanPath(base.absoluteFilePath(QStringLiteral("instances"))),
                                QDir::cleanPath(QDir(prefs.storageDir()).absolutePath())});
  for (const QString &path : platform::removeStaleTemporaries(prefs))
    qDebug().noquote() << "IdentityController: removed a temporary file left by an interrupted write:"
                       << path;
}

QString IdentityController::dirForId(const QString &id) const {
  return identitiesDir() + QLatin1Char('/') + id;
}

std::optional<IdentityRecord> IdentityController::firstWithPurpose(const QString &purpose) const {
  for (const IdentityRecord &r : m_records)
    if (r.purpose == purpose)
      return r;
  return std::nullopt;
}

std::optional<IdentityRecord> IdentityController::byId(const std::optional<QString> &id) const {
  if (!id)
    return std::nullopt;
  for (const IdentityRecord &r : m_records)
    if (r.id == *id)
      return r;
  return std::nullopt;
}

void IdentityController::resetForTesting() {
  m_baseDir.reset();
  m_records.clear();
  m_activeId.reset();
  m_loaded = false;
  m_list.reset();
}

QCoro::Task<void> IdentityController::load(const std::optional<QString> &instanceId, bool lock,
                                           std::function<void()> settleFirst) {
  QString base = m_appDataDirForTesting.isEmpty()
                     ? QStandardPaths::writableLocation(QStandardPaths::AppDataLocation)
                     : m_appDataDirForTesting;
  if (instanceId)
    base += QStringLiteral("/instances/") + *instanceId;
  m_baseDir = base;
  platform::makeDirectories(base);
  if (lock) {
    takeLock();
    removeStaleTemporaries();
  }
  if (settleFirst)
    settleFirst();

  if (QFileInfo::exists(listPath())) {
    readList();
    // A move from the older layout that was cut short: its record is listed, some of its
    // folders are still where the older layout kept them.
    const QString marker = base + kMigrationFile;
    if (QFileInfo::exists(marker)) {
      const QString id = QString::fromUtf8(platform::readFileBytes(marker)).trimmed();
      if (byId(id))
        moveOlderFolders(id);
      platform::removeFileDurably(marker);
    }
  } else {
    m_records.clear();
    m_activeId.reset();
    m_list.reset();
    if (!migrateOlderLayout())
      save();
  }
  m_loaded = true;
  emit changed();
  co_return;
}

void IdentityController::takeLock() {
  const QString path = *m_baseDir + QStringLiteral("/instance.lock");
  const QString key = QFileInfo(*m_baseDir).absoluteFilePath();
  if (heldLocks().contains(key))
    return;
  const QByteArray native = QFile::encodeName(path);
  const int fd = ::open(native.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0)
    throw platform::IoError("cannot open " + path.toStdString() + ": " + std::strerror(errno));
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    ::close(fd);
    throw InstanceLockException(
        QStringLiteral("Another Tallowmark instance is already using this data directory:\n") + *m_baseDir +
        QStringLiteral("\n\nLaunch additional instances with a distinct --instance=<name>."));
  }
  heldLocks().insert(key, fd);
}

void IdentityController::readList() {
  m_list.reset();
  const std::optional<std::string> stored = m_list.read();
  // Nothing goes on without the list: the load fails and nothing is written over it.
  if (m_list.readOnly())
    throw *m_list.readError();
  if (!stored) {
    m_records.clear();
    m_activeId.reset();
    return;
  }
  const std::string &text = *stored;
  try {
    json::PullReader r(text);
    if (r.kind() != json::PullReader::Kind::object)
      throw json::JsonError("identities file is not an object");
    std::optional<QString> activeId;
    QList<IdentityRecord> records;
    bool skipped = false;
    r.eachMember([&](std::string_view key) {
      if (key == kActiveKey) {
        const auto k = r.kind();
        if (k == json::PullReader::Kind::null)
          return r.null();
        if (k != json::PullReader::Kind::string)
          throw json::JsonError("activeId is not a text");
        activeId = r.text();
        return;
      }
      if (key != kRecordsKey)
        return r.skipValue();
      records.clear();
      skipped = false;
      if (!r.listField("the identities file", key))
        return;
      r.eachElement([&] {
        IdentityRecord rec = IdentityRecord::readFrom(r);
        // An id names a folder that remove() deletes: only the form this program makes is
        // safe ("" or "../x" would name other folders).
        bool duplicate = false;
        for (const IdentityRecord &seen : records)
          duplicate = duplicate || seen.id == rec.id;
        if (!isValidId(rec.id) || duplicate) {
          skipped = true;
          return;
        }
        records.append(rec);
      });
    });
    if (!r.atEnd())
      throw json::JsonError("identities file goes on after its object");
    m_records = records;
    m_activeId = activeId;
    if (!byId(m_activeId))
      m_activeId = m_records.isEmpty() ? std::nullopt : std::optional<QString>(m_records[0].id);
    // What was skipped may be all that is left of an identity: the text is kept before the
    // next save replaces it.
    if (skipped)
      m_list.keepAside(text);
  } catch (const std::exception &) {
    m_records.clear();
    m_activeId.reset();
    m_list.keepAside(text);
  }
}

// The list names the record before any folder moves, and a marker names it until the last one
// has moved: a crash at any point leaves either the older layout untouched (no list yet) or a
// listed identity whose remaining folders the next load moves.
bool IdentityController::migrateOlderLayout() {
  const QString base = *m_baseDir;
  if (!QFileInfo::exists(base + QStringLiteral("/log/vlad.txt")))
    return false;
  const QString marker = base + kMigrationFile;
  // A move cut short before its list was written reuses its id, so no second folder is made.
  QString id =
      QFileInfo::exists(marker) ? QString::fromUtf8(platform::readFileBytes(marker)).trimmed() : QString();
  if (!isValidId(id))
    id = newId();
  platform::makeDirectories(dirForId(id));
  platform::writeFileAtomically(marker, id.toUtf8());
  IdentityRecord r;
  r.id = id;
  r.nickname = QStringLiteral("Primary identity");
  // Read where they are now: the same files the moved "log" folder will hold.
  r.vlad = QString::fromUtf8(readIfExists(base + QStringLiteral("/log/vlad.txt"))).trimmed();
  r.vladHex = bytesToHex(readIfExists(base + QStringLiteral("/log/vlad.bin")));
  r.createdAt = nowText();
  r.purpose = QStringLiteral("personal");
  m_records = {r};
  m_activeId = id;
  save();
  migrationStep(QStringLiteral("listed"));
  moveOlderFolders(id);
  platform::removeFileDurably(marker);
  return true;
}

void IdentityController::moveOlderFolders(const QString &id) {
  const QString base = *m_baseDir;
  const QString folder = dirForId(id);
  platform::makeDirectories(folder);
  for (const char *name : kOlderFolders) {
    const QString from = base + QLatin1Char('/') + QLatin1String(name);
    const QString to = folder + QLatin1Char('/') + QLatin1String(name);
    // One already moved is in place; never rename over it.
    if (!QFileInfo(from).isDir() || QFileInfo::exists(to))
      continue;
    if (::rename(QFile::encodeName(from).constData(), QFile::encodeName(to).constData()) != 0)
      throw platform::IoError("cannot move " + from.toStdString() + ": " + std::strerror(errno));
    platform::syncDirectory(base);
    migrationStep(QLatin1String(name));
  }
}

void IdentityController::migrationStep(const QString &step) {
  if (m_migrationStepHook)
    m_migrationStepHook(step);
}

QString IdentityController::listPath() const {
  return m_baseDir.value_or(QString()) + kListFile;
}

std::string IdentityController::encodeList(const QList<IdentityRecord> &records,
                                           const std::optional<QString> &activeId) const {
  std::string doc;
  {
    json::ObjectWriter o(doc);
    std::string &active = o.key(kActiveKey);
    if (activeId)
      json::appendString(active, *activeId);
    else
      active += "null";
    std::string &list = o.key(kRecordsKey);
    list += '[';
    for (qsizetype i = 0; i < records.size(); ++i) {
      if (i)
        list += ',';
      records[i].writeTo(list);
    }
    list += ']';
  }
  return doc;
}

void IdentityController::save() {
  if (!m_baseDir)
    throw std::logic_error("identities are not loaded");
  m_list.write(encodeList(m_records, m_activeId));
}

QCoro::Task<IdentityRecord> IdentityController::addIdentity(const QString &nickname, const QString &purpose,
                                                            bool activate, const QString &bootstrap) {
  if (!m_baseDir)
    throw std::logic_error("identities are not loaded");
  IdentityRecord r;
  r.id = newId();
  r.nickname = nickname;
  r.createdAt = nowText();
  r.bootstrap = bootstrap;
  r.purpose = purpose;
  platform::makeDirectories(dirForId(r.id));
  m_records.append(r);
  if (activate || !m_activeId)
    m_activeId = r.id;
  save();
  emit changed();
  co_return r;
}

QCoro::Task<IdentityRecord> IdentityController::prepareIdentity(const QString &nickname,
                                                                const QString &purpose,
                                                                const QString &bootstrap) {
  if (!m_baseDir)
    throw std::logic_error("identities are not loaded");
  IdentityRecord r;
  r.id = newId();
  r.nickname = nickname;
  r.createdAt = nowText();
  r.bootstrap = bootstrap;
  r.purpose = purpose;
  platform::makeDirectories(dirForId(r.id));
  co_return r;
}

QCoro::Task<void> IdentityController::addPrepared(const IdentityRecord &recordArg) {
  const IdentityRecord record = recordArg;
  if (!m_baseDir)
    throw std::logic_error("identities are not loaded");
  if (!isValidId(record.id) || byId(record.id))
    throw std::invalid_argument("not a new identity id: \"" + record.id.toStdString() + "\"");
  const QList<IdentityRecord> before = m_records;
  const std::optional<QString> activeBefore = m_activeId;
  m_records.append(record);
  m_activeId = record.id;
  try {
    save();
  } catch (...) {
    m_records = before;
    m_activeId = activeBefore;
    // A later retry of the write stores the list without it.
    m_list.replacePending(encodeList(m_records, m_activeId));
    throw;
  }
  emit changed();
  co_return;
}

QCoro::Task<void> IdentityController::discardPrepared(const QString &idArg) {
  const QString id = idArg;
  if (!m_baseDir || !isValidId(id) || byId(id))
    co_return;
  QDir folder(dirForId(id));
  if (folder.exists() && !folder.removeRecursively())
    throw platform::IoError("cannot delete " + folder.path().toStdString());
}

QCoro::Task<void> IdentityController::updateIdentity(const QString &id, const IdentityChanges &changes) {
  for (IdentityRecord &r : m_records) {
    if (r.id != id)
      continue;
    r = r.copyWith(changes);
    save();
    emit changed();
    co_return;
  }
}

QCoro::Task<void> IdentityController::setActive(const QString &id) {
  if (!byId(id) || m_activeId == id)
    co_return;
  m_activeId = id;
  save();
  emit changed();
}

QCoro::Task<void> IdentityController::remove(const QString &idArg) {
  const QString id = idArg; // the caller may pass a field of the record removed below
  qsizetype index = -1;
  for (qsizetype i = 0; i < m_records.size(); ++i)
    if (m_records[i].id == id)
      index = i;
  if (index < 0)
    co_return;
  m_records.removeAt(index);
  if (m_activeId == id)
    m_activeId = m_records.isEmpty() ? std::nullopt : std::optional<QString>(m_records[0].id);
  save();
  // Ids in the list are all of the checked form, so this names one identity's own folder.
  QDir folder(dirForId(id));
  if (folder.exists() && !folder.removeRecursively())
    throw platform::IoError("cannot delete " + folder.path().toStdString());
  emit changed();
}

namespace {

// The list with the record in place of the one with its id, or appended.
QList<IdentityRecord> withRecord(QList<IdentityRecord> records, const IdentityRecord &record) {
  if (!IdentityController::isValidId(record.id))
    throw std::invalid_argument("not an identity id: \"" + record.id.toStdString() + "\"");
  bool replaced = false;
  for (IdentityRecord &r : records) {
    if (r.id == record.id) {
      r = record;
      replaced = true;
    }
  }
  if (!replaced)
    records.append(record);
  return records;
}

} // namespace

QCoro::Task<void> IdentityController::upsertRecord(const IdentityRecord &recordArg) {
  const IdentityRecord record = recordArg;
  m_records = withRecord(m_records, record);
  m_activeId = record.id;
  save();
  emit changed();
  co_return;
}

std::string IdentityController::listTextWith(const IdentityRecord &record) {
  if (!m_baseDir)
    throw std::logic_error("identities are not loaded");
  const QList<IdentityRecord> records = withRecord(m_records, record);
  return encodeList(records, record.id);
}

void IdentityController::reloadList() {
  readList();
  emit changed();
}

} // namespace tallowmark
