// The back-off of one secret typed to unlock or confirm: after five wrong tries in a row each
// further try waits 1, 2, 4 … up to 60 s on the steady clock. The count is kept under its own
// preference key, so a restart does not reset it.
#pragma once

#include "base/store/StoredJson.h"

#include <QObject>
#include <QString>

#include <optional>

namespace tallowmark {

enum class TryResult { accepted, wrong, waiting, busy };

class AttemptBackoff : public QObject {
  Q_OBJECT
public:
  static constexpr int kFreeTries = 5;
  static constexpr int kMaxWaitSeconds = 60;

  // subject: the stored count in the user's words, as a sentence begins.
  AttemptBackoff(QString storageKey, QString subject, QObject *parent = nullptr);

  QString storageKey() const { return m_storageKey; }
  // Wrong tries in a row.
  int failures() const { return m_failures; }
  // Milliseconds until the next try is taken; 0 when it is taken now.
  qint64 waitRemainingMs() const;
  // The wait after this many wrong tries in a row, in seconds.
  static int waitSecondsAfter(int failures);

  // Reads the stored count again; a wait that was running starts again from now (a restart, and
  // tests). A count that cannot be read (not one that is absent) is taken as none and the
  // file is left as it is: counts are then not stored.
  void reload();
  bool readOnly() const { return m_file.readOnly(); }

signals:
  void changed();

protected:
  // A try goes in two steps around its check: start() answers why it may not run now (a wait
  // runs, or another check: the try is not counted), or nothing, and then the check runs and
  // finish() counts its outcome (a wrong one, or an error, adds one; a right one clears the
  // count).
  std::optional<TryResult> start();
  TryResult finish(bool ok);

  void setFailures(int failures);

private:
  QString m_storageKey;
  StoredJson m_file;
  int m_failures = 0;
  qint64 m_lastFailureMono = 0;
  bool m_checking = false;
};

} // namespace tallowmark
