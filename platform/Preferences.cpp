#include "platform/Preferences.h"

#include "platform/AtomicFile.h"

#include <QFile>
#include <QStandardPaths>
#include <QUrl>

namespace platform {

namespace {
// Each value file carries this suffix, so no stored file can be mistaken for the ".tmp"
// sibling of another key's file.
const QString kSuffix = QStringLiteral(".value");
} // namespace

Preferences &Preferences::instance() {
  static Preferences prefs;
  return prefs;
}

QString Preferences::defaultPrefix() {
  return QStringLiteral("tm.");
}

Preferences::Preferences() : m_prefix(defaultPrefix()) {}

void Preferences::setKeyPrefix(const QString &p) {
  m_prefix = p;
}

QString Preferences::keyPrefix() const {
  return m_prefix;
}

QString Preferences::storageDir() const {
  if (!m_testDir.isEmpty())
    return m_testDir;
  return QStandardPaths::writableLocation(QStandardPaths::AppDataLocation) + QStringLiteral("/preferences");
}

void Preferences::setStorageDirForTesting(const QString &dir) {
  m_testDir = dir;
}

QString Preferences::filePath(const QString &key) const {
  // Percent-encoding keeps only letters, digits and "-._~", so a key can never name a path
  // outside the folder.
  const QByteArray name = QUrl::toPercentEncoding(m_prefix + key);
  return storageDir() + QLatin1Char('/') + QString::fromLatin1(name) + kSuffix;
}

std::optional<QString> Preferences::getString(const QString &key) const {
  const QString path = filePath(key);
  if (!QFile::exists(path))
    return std::nullopt;
  return QString::fromUtf8(readFileBytes(path));
}

void Preferences::setString(const QString &key, const QString &value) {
  makeDirectories(storageDir());
  writeFileAtomically(filePath(key), value.toUtf8());
}

void Preferences::remove(const QString &key) {
  removeFileDurably(filePath(key));
}

} // namespace platform
