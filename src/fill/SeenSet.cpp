#include "fill/SeenSet.h"

#include "platform/AtomicFile.h"

#include <QFile>
#include <QStringList>

namespace tallowmark::fill {

SeenSet::SeenSet(QString dir, int limit) : m_dir(std::move(dir)), m_limit(limit) {}

QString SeenSet::filePath() const {
  return m_dir + QStringLiteral("/fill/seen");
}

void SeenSet::ensureLoaded() {
  if (m_loaded)
    return;
  QList<Entry> entries;
  m_fileLines = 0;
  m_appendable = true;
  if (QFile::exists(filePath())) {
    // Read synchronously: the file is small, and a check and its record must not be split by a
    // wait that another relay's loop could use to accept the same id.
    const QByteArray bytes = platform::readFileBytes(filePath());
    // A last line cut short by a crash would run into the next one appended.
    m_appendable = bytes.isEmpty() || bytes.endsWith('\n');
    m_fileLines = bytes.count('\n');
    const QString text = QString::fromUtf8(bytes);
    for (const QString &raw : text.split(u'\n')) {
      const QString line = raw.trimmed();
      if (line.isEmpty())
        continue;
      const QStringList parts = line.split(u' ', Qt::SkipEmptyParts);
      Entry e{parts.value(0), std::nullopt};
      bool ok = false;
      const qint64 expiry = parts.value(1).toLongLong(&ok);
      if (parts.size() == 2 && ok)
        e.expiresAt = expiry;
      entries.append(e);
    }
  }
  m_entries = entries;
  m_loaded = true;
}

void SeenSet::prune(qint64 now) {
  m_entries.removeIf([now](const Entry &e) { return e.expiresAt && *e.expiresAt < now; });
  qsizetype excess = m_entries.size() - m_limit;
  for (auto it = m_entries.begin(); excess > 0 && it != m_entries.end();) {
    if (!it->expiresAt) {
      it = m_entries.erase(it);
      --excess;
    } else {
      ++it;
    }
  }
}

bool SeenSet::add(const QString &id, qint64 expiresAt, qint64 now) {
  ensureLoaded();
  for (const Entry &e : m_entries) {
    if (e.id == id)
      return false;
  }
  m_entries.append(Entry{id, expiresAt});
  prune(now);
  write();
  return true;
}

QByteArray SeenSet::lineOf(const Entry &e) {
  QByteArray line = e.id.toUtf8();
  if (e.expiresAt)
    line += ' ' + QByteArray::number(*e.expiresAt);
  return line + '\n';
}

void SeenSet::write() {
  // Written in call order on the UI thread, so two relays' loops never interleave their writes.
  // The file holds the list as it is: a new id that pruned nothing is one line added to its end.
  const bool append = m_appendable && m_fileLines > 0 && m_fileLines + 1 == m_entries.size();
  m_appendable = false; // until this write is known to have ended whole
  if (append) {
    platform::appendFileDurably(filePath(), lineOf(m_entries.last()));
    ++m_fileLines;
  } else {
    QByteArray text;
    for (const Entry &e : m_entries)
      text += lineOf(e);
    platform::makeDirectories(m_dir + QStringLiteral("/fill"));
    platform::writeFileAtomically(filePath(), text);
    m_fileLines = m_entries.size();
  }
  m_appendable = true;
}

} // namespace tallowmark::fill
