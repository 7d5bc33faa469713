// The day separator between messages: the day text in upper case, small, widely spaced, centred.
#pragma once

#include "base/ViewModels.h"

#include <QWidget>

class QPainter;

namespace tallowmark {

class DayLabel : public QWidget {
  Q_OBJECT
public:
  explicit DayLabel(const QString &day, QWidget *parent = nullptr);
  QString text() const { return m_text; }
  QSize sizeHint() const override;

  // Height of the separator's row, and the painting the message lists use.
  static int rowHeight();
  static void paint(QPainter &p, const QRect &row, const QString &day);
  // The line above the messages not seen yet, in the same row height.
  static void paintUnread(QPainter &p, const QRect &row, const QString &text);
  static QFont font();

protected:
  void paintEvent(QPaintEvent *) override;

private:
  QString m_text;
};

// Whether a day separator goes before the message at index i of a thread (oldest first): for
// the first message and whenever fmtDay of its time differs from the previous message's.
bool needsDayLabel(const QList<LocalTime> &times, int i);

} // namespace tallowmark
