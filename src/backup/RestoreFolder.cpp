/*
 * Does the disk work of a restore on a target and its two sibling names, the staged one and the
 * one set aside. Renames and removals sync the parent folder afterwards, and a failure throws
 * platform::IoError. recover() keeps no record of its own: it tells how far a swap came from which
 * of the names exist, and recoverAll() finds its targets by the suffixes.
 */
#include "RestoreFolder.h"

#include "platform/AtomicFile.h"

#include <QDebug>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QSet>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace tallowmark::restorefolder {

namespace {

const QString kStagingSuffix = QStringLiteral(".restore-tmp");
const QString kAsideSuffix = QStringLiteral(".restore-old");

QString parentOf(const QString &path) {
  return QFileInfo(path).absolutePath();
}

bool exists(const QString &path) {
  return QFileInfo::exists(path);
}

} // namespace

void renameDurably(const QString &from, const QString &to) {
  // rename(2), not QFile::rename: that one falls back to copying, which is not one step.
  if (std::rename(QFile::encodeName(from).constData(), QFile::encodeName(to).constData()) != 0)
    throw platform::IoError("cannot rename " + from.toStdString() + " to " + to.toStdString() + ": " +
                            std::strerror(errno));
  // One sync covers both names when they share a folder, as a target and its siblings do.
  platform::syncDirectory(parentOf(to));
}

// The suffix goes on the full path, so the result lies in target's own folder and the later rename
// stays within one file system, as rename(2) requires.
QString stagingPath(const QString &target) {
  return target + kStagingSuffix;
}

QString asidePath(const QString &target) {
  return target + kAsideSuffix;
}

void removeTree(const QString &path) {
  QFileInfo info(path);
  // exists() follows links and is false for a dangling one, so links are asked for separately.
  if (!info.exists() && !info.isSymLink())
    return;
  // A link to a folder is removed as a link; what it points to is left alone.
  if (info.isDir() && !info.isSymLink()) {
    if (!QDir(path).removeRecursively())
      throw platform::IoError("cannot delete " + path.toStdString());
  } else if (!QFile::remove(path)) {
    throw platform::IoError("cannot delete " + path.toStdString());
  }
  platform::syncDirectory(parentOf(path));
}

void writeFileBelow(const QString &root, const QStringList &segments, const QByteArray &bytes) {
  const QString path = root + QLatin1Char('/') + segments.join(QLatin1Char('/'));
  platform::makeDirectories(parentOf(path));
  platform::writeFileAtomically(path, bytes);
}

bool hasKeys(const QString &folder) {
  return !QDir(folder + QStringLiteral("/keys")).entryList(QDir::Files | QDir::Hidden).isEmpty();
}

void copyKeys(const QString &from, const QString &to) {
  const QDir keys(from + QStringLiteral("/keys"));
  if (!keys.exists())
    return;
  platform::makeDirectories(to + QStringLiteral("/keys"));
  // Subfolders and links are not copied, only plain files, hidden ones included.
  for (const QFileInfo &f : keys.entryInfoList(QDir::Files | QDir::Hidden | QDir::NoSymLinks)) {
    if (f.fileName().endsWith(QStringLiteral(".tmp")))
      continue; // a write that never reached its rename
    platform::writeFileAtomically(to + QStringLiteral("/keys/") + f.fileName(),
                                  platform::readFileBytes(f.filePath()), f.permissions());
  }
}

void recover(const QString &target) {
  const QString aside = asidePath(target);
  if (exists(aside)) {
    // Both present means the new folder had reached its place. The old one alone means the cut
    // came between the two renames.
    if (exists(target)) {
      qDebug().noquote() << "Backup: a restore of" << target
                         << "had swapped its folder; removing the old one";
      removeTree(aside);
    } else {
      qDebug().noquote() << "Backup: a restore of" << target << "was cut short; putting the old folder back";
      renameDurably(aside, target);
    }
  }
  removeTree(stagingPath(target));
}

void recoverAll(const QString &identitiesDir) {
  const QDir dir(identitiesDir);
  // A set, so that a target with both a staged and an old folder is recovered once. The names are
  // gathered before recover() starts to rename and delete in the same folder.
  QSet<QString> targets;
  for (const QString &name : dir.entryList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden)) {
    // "abc.restore-tmp" gives "abc". A name that is nothing but the suffix is passed over, as it
    // would leave an empty name and so point at identitiesDir itself.
    for (const QString &suffix : {kStagingSuffix, kAsideSuffix})
      if (name.endsWith(suffix) && name.size() > suffix.size())
        targets.insert(dir.filePath(name.left(name.size() - suffix.size())));
  }
  for (const QString &target : targets)
    recover(target);
}

} // namespace tallowmark::restorefolder
