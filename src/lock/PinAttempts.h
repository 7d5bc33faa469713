// Wrong-PIN back-off: after five wrong PINs in a row each further try waits 1, 2, 4 … up to
// 60 s. The count is kept beside the settings, so a restart does not reset it.
#pragma once

#include <QObject>
#include <QString>

#include <qcoro/qcorotask.h>

namespace tallowmark {

enum class PinTry { accepted, wrong, waiting, busy };

class PinAttempts : public QObject {
  Q_OBJECT
public:
  static PinAttempts &instance();

  static constexpr const char *kStorageKey = "tm_pin_attempts_v1";
  static constexpr int kFreeTries = 5;
  static constexpr int kMaxWaitSeconds = 60;

  // Wrong PINs in a row.
  int failures() const { return m_failures; }
  // Milliseconds until the next try is taken; 0 when it is taken now.
  qint64 waitRemainingMs() const;
  // The wait after this many wrong PINs in a row, in seconds.
  static int waitSecondsAfter(int failures);

  // Checks the PIN with the settings' slow derivation unless a wait runs or a check is already
  // running (busy: the try is not counted). A right PIN clears the count.
  QCoro::Task<PinTry> tryPin(QString pin);

  // Reads the stored count again; a wait that was running starts again from now (tests, and the
  // first use).
  void reload();

signals:
  void changed();

private:
  PinAttempts();
  void setFailures(int failures);
  void onSettingsChanged();

  int m_failures = 0;
  qint64 m_lastFailureMono = 0;
  bool m_checking = false;
  QString m_pinHash;
};

} // namespace tallowmark
