// The line under a PIN or password field while its back-off runs ("Try again in 4 s"), hidden
// otherwise. It reads the back-off again every 250 ms while a wait runs and says when a wait
// starts or ends, so that its owner's button is disabled meanwhile.
#pragma once

#include <QLabel>

class QTimer;

namespace tallowmark {

class AttemptBackoff;

class BackoffLine : public QLabel {
  Q_OBJECT
public:
  explicit BackoffLine(AttemptBackoff &backoff, QWidget *parent = nullptr);

  bool waiting() const { return m_waiting; }
  // The text while a wait runs; empty while tries are taken.
  QString waitText() const;
  // Reads the back-off again (the timer does this while a wait runs).
  void refresh();

signals:
  void waitingChanged(bool waiting);

private:
  AttemptBackoff &m_backoff;
  QTimer *m_tick;
  bool m_waiting = false;
};

// "Try again in N s" for a wait of ms milliseconds (rounded up to whole seconds).
QString backoffWaitText(qint64 ms);

} // namespace tallowmark
