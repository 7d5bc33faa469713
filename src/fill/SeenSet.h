// The replay guard of one identity folder: request ids already accepted, in "fill/seen".
#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

#include <optional>

namespace tallowmark::fill {

class SeenSet {
public:
  static constexpr int kDefaultLimit = 1000;

  explicit SeenSet(QString dir, int limit = kDefaultLimit);

  // True when the id was new and is now stored; false when it was seen before. An id stays until
  // its expiry has passed, however many others arrive, so a request is never accepted twice while
  // it can still be answered; ids without an expiry (older files) are dropped oldest first once
  // more than the limit are held. Throws platform::IoError when the file cannot be read or
  // written; the id then stays seen in memory.
  bool add(const QString &id, qint64 expiresAt, qint64 now);

  QString filePath() const;
  QString dir() const { return m_dir; }

private:
  struct Entry {
    QString id;
    std::optional<qint64> expiresAt;
  };

  void ensureLoaded();
  void prune(qint64 now);
  void write();
  static QByteArray lineOf(const Entry &e);

  QString m_dir;
  int m_limit;
  bool m_loaded = false;
  QList<Entry> m_entries;
  // The file's lines, and whether a line can be added to its end: it ends whole and no write of
  // this object failed part way.
  qsizetype m_fileLines = 0;
  bool m_appendable = true;
};

} // namespace tallowmark::fill
