#include "PreferenceTemporaries.h"

#include "platform/Preferences.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

namespace platform {

QStringList removeStaleTemporaries(const Preferences &prefs) {
  // A key's file is "<prefix><key>.value" with the prefix percent-encoded, and keys hold no dot,
  // so the default prefix "tm." never matches a named instance's "tm.inst.<name>.<key>".
  const QString sample = QFileInfo(prefs.filePathOf(QStringLiteral("k"))).fileName();
  const QString prefix = sample.left(sample.lastIndexOf(QStringLiteral("k.")));
  const QString suffix = sample.mid(prefix.size() + 1);
  const QRegularExpression ours(QStringLiteral("^") + QRegularExpression::escape(prefix) +
                                QStringLiteral("[^.]+") + QRegularExpression::escape(suffix) +
                                QStringLiteral("\\.tmp$"));
  QStringList removed;
  const QDir dir(prefs.storageDir());
  for (const QString &name : dir.entryList({QStringLiteral("*.tmp")}, QDir::Files | QDir::Hidden))
    if (ours.match(name).hasMatch() && QFile::remove(dir.filePath(name)))
      removed << dir.filePath(name);
  return removed;
}

} // namespace platform
