/*
 * Turns the remaining back-off into a label that keeps itself current. Both the back-off's changed
 * signal and the timer lead to refresh(), which sets text, visibility and timer together.
 */
#include "BackoffLine.h"

#include "lock/AttemptBackoff.h"
#include "ui/Palette.h"
#include "ui/Style.h"
#include "ui/Theme.h"

#include <QTimer>

namespace tallowmark {

QString backoffWaitText(qint64 ms) {
  if (ms <= 0)
    return QString();
  // Rounding up keeps the line from showing 0 s during a wait: 1 ms gives 1, 3001 ms gives 4.
  return QStringLiteral("Try again in %1 s").arg((ms + 999) / 1000);
}

BackoffLine::BackoffLine(AttemptBackoff &backoff, QWidget *parent) : QLabel(parent), m_backoff(backoff) {
  setObjectName(QStringLiteral("pinWait"));
  setAlignment(Qt::AlignHCenter);
  hide();
  m_tick = new QTimer(this);
  m_tick->setInterval(250);
  connect(m_tick, &QTimer::timeout, this, &BackoffLine::refresh);
  connect(&m_backoff, &AttemptBackoff::changed, this, &BackoffLine::refresh);
  setTextRole(this, TextRole::body, Tone::secondary);
  // Nobody can be connected to waitingChanged yet, so an owner must read waiting() once itself.
  refresh();
}

QString BackoffLine::waitText() const {
  return m_waiting ? text() : QString();
}

void BackoffLine::refresh() {
  const qint64 ms = m_backoff.waitRemainingMs();
  const bool waiting = ms > 0;
  setText(backoffWaitText(ms));
  setVisible(waiting);
  if (waiting && !m_tick->isActive())
    m_tick->start();
  else if (!waiting)
    m_tick->stop();
  if (waiting != m_waiting) {
    // Stored before the signal, since slots ask waiting() for the new state.
    m_waiting = waiting;
    emit waitingChanged(waiting);
  }
}

} // namespace tallowmark
