#include "StageProvenance.h"

#include "CanonicalJson.h"
#include "Errors.h"
#include "FileSafety.h"
#include "Worker.h"

#include <QFile>
#include <QRegularExpression>
#include <QSet>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace tessary {

namespace {

[[noreturn]] void invalid(const QString &message) {
  throw FormatError(message);
}

// Inventory order: the UTF-8 bytes of the paths, unsigned.
bool before(const QString &a, const QString &b) {
  const QByteArray x = a.toUtf8(), y = b.toUtf8();
  return std::lexicographical_compare(x.begin(), x.end(), y.begin(), y.end(), [](char l, char r) {
    return static_cast<unsigned char>(l) < static_cast<unsigned char>(r);
  });
}

void walk(int dirFd, const QString &relative, const QString &absolute,
          QList<StagedUpdateProvenanceEntry> &out) {
  DIR *dir = ::fdopendir(dirFd);
  if (!dir) {
    ::close(dirFd);
    throw FileSystemError(QStringLiteral("Unsupported staged filesystem entry."), absolute);
  }
  std::vector<QByteArray> names;
  while (dirent *entry = ::readdir(dir)) {
    const QByteArray name(entry->d_name);
    if (name != "." && name != "..")
      names.push_back(name);
  }
  try {
    for (const QByteArray &name : names) {
      const QString path = relative.isEmpty() ? QFile::decodeName(name)
                                              : relative + QLatin1Char('/') + QFile::decodeName(name);
      const QString full = absolute + QLatin1Char('/') + QFile::decodeName(name);
      requireRelativePath(path, QStringLiteral("inventory path"));
      if (path == kProvenanceMarker)
        continue;
      struct stat info {};
      if (::fstatat(::dirfd(dir), name.constData(), &info, AT_SYMLINK_NOFOLLOW) != 0)
        throw FileSystemError(QStringLiteral("Unsupported staged filesystem entry."), full);
      StagedUpdateProvenanceEntry entry;
      entry.path = path;
      if (S_ISREG(info.st_mode)) {
        entry.kind = QStringLiteral("file");
        entry.length = info.st_size;
        entry.sha256 = sha256OfFile(full);
        out.append(entry);
      } else if (S_ISDIR(info.st_mode)) {
        entry.kind = QStringLiteral("directory");
        out.append(entry);
        const int child =
            ::openat(::dirfd(dir), name.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (child < 0)
          throw FileSystemError(QStringLiteral("Unsupported staged filesystem entry."), full);
        walk(child, path, full, out);
      } else if (S_ISLNK(info.st_mode)) {
        QByteArray target(4096, Qt::Uninitialized);
        const ssize_t n = ::readlinkat(::dirfd(dir), name.constData(), target.data(), target.size());
        if (n < 0 || n >= target.size())
          throw FileSystemError(QStringLiteral("Unsupported staged filesystem entry."), full);
        target.truncate(n);
        QString text = QFile::decodeName(target);
        text.replace(QLatin1Char('\\'), QLatin1Char('/'));
        requireRelativePath(text, QStringLiteral("symlink target"));
        entry.kind = QStringLiteral("symlink");
        entry.target = text;
        out.append(entry);
      } else {
        throw FileSystemError(QStringLiteral("Unsupported staged filesystem entry."), full);
      }
    }
  } catch (...) {
    ::closedir(dir);
    throw;
  }
  ::closedir(dir);
}

const JsonValue &objectWithTextKeys(const JsonValue &value, const QString &label) {
  if (!value.isObject())
    invalid(label + QStringLiteral(" must be an object."));
  return value;
}

QString nonEmptyText(const JsonValue &object, QStringView key) {
  const JsonValue *value = object.find(key);
  if (!value || !value->isString() || value->toString().isEmpty())
    invalid(QStringLiteral("Stage provenance %1 is invalid.").arg(key));
  return value->toString();
}

const JsonValue *member(const JsonValue &object, QStringView key) {
  const JsonValue *value = object.find(key);
  return value && !value->isNull() ? value : nullptr;
}

StagedUpdateProvenanceEntry entryFromJson(const JsonValue &value) {
  const JsonValue &o = objectWithTextKeys(value, QStringLiteral("provenance entry"));
  StagedUpdateProvenanceEntry entry;
  entry.path = nonEmptyText(o, u"path");
  requireRelativePath(entry.path, QStringLiteral("entry path"));
  entry.kind = nonEmptyText(o, u"kind");
  const JsonValue *length = o.find(u"length");
  if (!length || !length->isInteger() || length->toInteger() < 0)
    invalid(QStringLiteral("Provenance entry length is invalid."));
  entry.length = length->toInteger();
  const JsonValue *sha = member(o, u"sha256");
  const JsonValue *target = member(o, u"target");
  if (entry.kind == QLatin1String("file")) {
    if (!sha || !sha->isString() || !isSha256Digest(sha->toString()) || target)
      invalid(QStringLiteral("Provenance file entry is invalid."));
    entry.sha256 = sha->toString();
  } else if (entry.kind == QLatin1String("directory")) {
    if (entry.length != 0 || sha || target)
      invalid(QStringLiteral("Provenance directory entry is invalid."));
  } else if (entry.kind == QLatin1String("symlink")) {
    if (entry.length != 0 || sha || !target || !target->isString())
      invalid(QStringLiteral("Provenance symlink entry is invalid."));
    requireRelativePath(target->toString(), QStringLiteral("symlink target"));
    entry.target = target->toString();
  } else {
    invalid(QStringLiteral("Unsupported provenance entry kind: %1").arg(entry.kind));
  }
  return entry;
}

JsonValue entriesJson(const QList<StagedUpdateProvenanceEntry> &entries) {
  JsonValue::Array array;
  for (const StagedUpdateProvenanceEntry &entry : entries)
    array.push_back(entry.toJson());
  return JsonValue(std::move(array));
}

} // namespace

bool isStageNonce(const QString &nonce) {
  static const QRegularExpression pattern(
      QStringLiteral("^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$"));
  return pattern.match(nonce).hasMatch();
}

bool isSha256Digest(const QString &digest) {
  static const QRegularExpression pattern(QStringLiteral("^[0-9a-f]{64}$"));
  return pattern.match(digest).hasMatch();
}

void requireStageBoundToNonce(const QString &root, const QString &nonce) {
  QString trimmed = root;
  while (trimmed.size() > 1 && trimmed.endsWith(QLatin1Char('/')))
    trimmed.chop(1);
  if (!isStageNonce(nonce) || trimmed.section(QLatin1Char('/'), -1) != kStagePrefix + nonce)
    invalid(QStringLiteral("Stage root is not bound to its marker nonce."));
}

void requireRelativePath(const QString &path, const QString &label) {
  static const QRegularExpression drive(QStringLiteral("^[A-Za-z]:"));
  bool ok = !path.isEmpty() && !path.startsWith(QLatin1Char('/')) && !path.endsWith(QLatin1Char('/')) &&
            !path.contains(QLatin1Char('\\')) && !drive.match(path).hasMatch();
  if (ok)
    for (const QString &segment : path.split(QLatin1Char('/')))
      ok = ok && !segment.isEmpty() && segment != QLatin1String(".") && segment != QLatin1String("..");
  if (!ok)
    invalid(QStringLiteral("Invalid %1: %2").arg(label, path));
}

JsonValue StagedUpdateProvenanceEntry::toJson() const {
  JsonValue o = JsonValue::emptyObject();
  o.set(QStringLiteral("kind"), kind);
  o.set(QStringLiteral("length"), length);
  o.set(QStringLiteral("path"), path);
  if (sha256)
    o.set(QStringLiteral("sha256"), *sha256);
  if (target)
    o.set(QStringLiteral("target"), *target);
  return o;
}

StagedUpdateProvenance StagedUpdateProvenance::fromJson(const JsonValue &value) {
  const JsonValue &o = objectWithTextKeys(value, QStringLiteral("stage provenance"));
  const JsonValue *schema = o.find(u"schemaVersion");
  if (!schema || !schema->isInteger() || schema->toInteger() != 1)
    invalid(QStringLiteral("Unsupported stage provenance schema."));
  StagedUpdateProvenance p;
  p.nonce = nonEmptyText(o, u"nonce");
  p.packageId = nonEmptyText(o, u"packageId");
  p.descriptorSha256 = nonEmptyText(o, u"descriptorSha256");
  p.artifactSha256 = nonEmptyText(o, u"artifactSha256");
  if (!isStageNonce(p.nonce) || p.packageId.trimmed().isEmpty())
    invalid(QStringLiteral("Stage provenance identity is invalid."));
  if (!isSha256Digest(p.descriptorSha256) || !isSha256Digest(p.artifactSha256))
    invalid(QStringLiteral("Stage provenance SHA-256 is invalid."));
  const JsonValue *entries = o.find(u"entries");
  if (!entries || !entries->isArray())
    invalid(QStringLiteral("Stage provenance entries are invalid."));
  for (const JsonValue &element : entries->toArray())
    p.entries.append(entryFromJson(element));
  QSet<QString> seen;
  for (qsizetype i = 0; i < p.entries.size(); ++i) {
    const QString &path = p.entries.at(i).path;
    if (seen.contains(path))
      invalid(QStringLiteral("Duplicate provenance path: %1").arg(path));
    seen.insert(path);
    if (i > 0 && !before(p.entries.at(i - 1).path, path))
      invalid(QStringLiteral("Stage provenance entries are not sorted."));
  }
  return p;
}

QByteArray StagedUpdateProvenance::canonicalJson() const {
  JsonValue o = JsonValue::emptyObject();
  o.set(QStringLiteral("artifactSha256"), artifactSha256);
  o.set(QStringLiteral("descriptorSha256"), descriptorSha256);
  o.set(QStringLiteral("entries"), entriesJson(entries));
  o.set(QStringLiteral("nonce"), nonce);
  o.set(QStringLiteral("packageId"), packageId);
  o.set(QStringLiteral("schemaVersion"), 1);
  return canonicalJsonBytes(o);
}

QList<StagedUpdateProvenanceEntry> inventoryStage(const QString &root) {
  const QString canonical = canonicalRealDirectory(root, QStringLiteral("stage root"));
  const int fd =
      ::open(QFile::encodeName(canonical).constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0)
    throw FileSystemError(QStringLiteral("stage root must be a real directory."), root);
  QList<StagedUpdateProvenanceEntry> entries;
  walk(fd, QString(), canonical, entries);
  std::sort(entries.begin(), entries.end(),
            [](const auto &a, const auto &b) { return before(a.path, b.path); });
  return entries;
}

StagedUpdateProvenanceState writeStagedUpdateProvenanceNow(const QString &artifactSha256,
                                                           const QString &descriptorSha256,
                                                           const QString &nonce, const QString &packageId,
                                                           const QString &root) {
  const QString canonical = canonicalRealDirectory(root, QStringLiteral("stage root"));
  requireStageBoundToNonce(canonical, nonce);
  if (packageId.trimmed().isEmpty() || !isSha256Digest(artifactSha256) || !isSha256Digest(descriptorSha256))
    invalid(QStringLiteral("Stage provenance metadata is invalid."));
  const QString marker = canonical + QLatin1Char('/') + kProvenanceMarker;
  struct stat info {};
  if (::lstat(QFile::encodeName(marker).constData(), &info) == 0)
    throw FileSystemError(QStringLiteral("Stage provenance marker already exists."), marker);
  StagedUpdateProvenance provenance{nonce, packageId, descriptorSha256, artifactSha256,
                                    inventoryStage(canonical)};
  const QByteArray bytes = provenance.canonicalJson();
  // Exclusive: a marker cannot be written twice or through a planted link.
  const int fd = ::open(QFile::encodeName(marker).constData(),
                        O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0)
    throw FileSystemError(QStringLiteral("Stage provenance marker already exists."), marker);
  const bool written = ::write(fd, bytes.constData(), bytes.size()) == bytes.size() && ::fsync(fd) == 0;
  ::close(fd);
  if (!written)
    throw FileSystemError(QStringLiteral("Unable to write the stage provenance marker."), marker);
  return {provenance, sha256Hex(bytes)};
}

StagedUpdateProvenanceState readStagedUpdateProvenanceNow(const QString &root) {
  const QString canonical = canonicalRealDirectory(root, QStringLiteral("stage root"));
  const QString marker = canonical + QLatin1Char('/') + kProvenanceMarker;
  struct stat info {};
  if (::lstat(QFile::encodeName(marker).constData(), &info) != 0 || !S_ISREG(info.st_mode))
    invalid(QStringLiteral("Stage provenance marker is missing or not a file."));
  QFile file(marker);
  if (!file.open(QIODevice::ReadOnly) || info.st_size > 64 * 1024 * 1024)
    invalid(QStringLiteral("Stage provenance marker is missing or not a file."));
  const QByteArray bytes = file.readAll();
  const StagedUpdateProvenance provenance = StagedUpdateProvenance::fromJson(parseJson(bytes));
  if (provenance.canonicalJson() != bytes)
    invalid(QStringLiteral("Stage provenance marker is not canonical."));
  requireStageBoundToNonce(canonical, provenance.nonce);
  return {provenance, sha256Hex(bytes)};
}

StagedUpdateProvenance verifyStagedUpdateProvenanceNow(const QString &root, const QString &expectedSha256,
                                                       bool allowMissingEntries) {
  if (!isSha256Digest(expectedSha256))
    invalid(QStringLiteral("Expected provenance SHA-256 is invalid."));
  const StagedUpdateProvenanceState state = readStagedUpdateProvenanceNow(root);
  if (state.sha256 != expectedSha256)
    invalid(QStringLiteral("Stage provenance marker digest changed."));
  const QList<StagedUpdateProvenanceEntry> now = inventoryStage(root);
  bool same;
  if (!allowMissingEntries) {
    same = canonicalJsonBytes(entriesJson(now)) == canonicalJsonBytes(entriesJson(state.provenance.entries));
  } else {
    QHash<QString, StagedUpdateProvenanceEntry> recorded;
    for (const auto &entry : state.provenance.entries)
      recorded.insert(entry.path, entry);
    same = std::all_of(now.begin(), now.end(), [&](const StagedUpdateProvenanceEntry &entry) {
      const auto it = recorded.constFind(entry.path);
      return it != recorded.constEnd() && *it == entry;
    });
  }
  if (!same)
    invalid(QStringLiteral("Staged update inventory changed."));
  return state.provenance;
}

QCoro::Task<StagedUpdateProvenanceState> writeStagedUpdateProvenance(QString artifactSha256,
                                                                     QString descriptorSha256, QString nonce,
                                                                     QString packageId, QString root) {
  auto work = [=] {
    return writeStagedUpdateProvenanceNow(artifactSha256, descriptorSha256, nonce, packageId, root);
  };
  auto task = runOnWorker(std::move(work));
  co_return co_await task;
}

QCoro::Task<StagedUpdateProvenanceState> readStagedUpdateProvenance(QString root) {
  auto work = [=] { return readStagedUpdateProvenanceNow(root); };
  auto task = runOnWorker(std::move(work));
  co_return co_await task;
}

QCoro::Task<StagedUpdateProvenance> verifyStagedUpdateProvenance(QString root, QString expectedSha256,
                                                                 bool allowMissingEntries) {
  auto work = [=] { return verifyStagedUpdateProvenanceNow(root, expectedSha256, allowMissingEntries); };
  auto task = runOnWorker(std::move(work));
  co_return co_await task;
}

} // namespace tessary
