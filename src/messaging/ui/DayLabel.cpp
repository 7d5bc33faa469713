/*
 * Paints the separator rows of a message list, either as a widget or through static functions that
 * draw into a given row. Both ways share font() and rowHeight(), so a measured row fits what is
 * painted in it.
 */
#include "DayLabel.h"

#include "ChatLayout.h"

#include "base/TimeLabels.h"
#include "ui/Palette.h"
#include "ui/Style.h"

#include <QFontMetrics>
#include <QPainter>

namespace tallowmark {

DayLabel::DayLabel(const QString &day, QWidget *parent) : QWidget(parent), m_text(day) {
  setObjectName(QStringLiteral("dayLabel"));
  setAccessibleName(day.toUpper());
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

QFont DayLabel::font() {
  QFont f = chatTextFont(ChatText::day);
  f.setLetterSpacing(QFont::AbsoluteSpacing, 1.2);
  return f;
}

int DayLabel::rowHeight() {
  return QFontMetrics(font()).height() + 20;
}

QSize DayLabel::sizeHint() const {
  return {QFontMetrics(font()).horizontalAdvance(m_text.toUpper()) + 24, rowHeight()};
}

void DayLabel::paint(QPainter &p, const QRect &row, const QString &day) {
  // The painter belongs to the caller, so its font and pen are put back afterwards.
  p.save();
  p.setFont(font());
  p.setPen(TmColors::textSecondary());
  p.drawText(row, Qt::AlignCenter, day.toUpper());
  p.restore();
}

void DayLabel::paintUnread(QPainter &p, const QRect &row, const QString &text) {
  p.save();
  const QFont f = font();
  p.setFont(f);
  // The 24 extra pixels leave a gap of 12 on each side of the text. For a text 96 wide in a row
  // from 0 to 399, textWidth is 120 and the centre 199, so the lines run from 12 to 139 and from
  // 259 to 387.
  const int textWidth = QFontMetrics(f).horizontalAdvance(text.toUpper()) + 24;
  const int y = row.center().y();
  p.setPen(TmColors::accent());
  p.drawLine(row.left() + 12, y, row.center().x() - textWidth / 2, y);
  p.drawLine(row.center().x() + textWidth / 2, y, row.right() - 12, y);
  p.drawText(row, Qt::AlignCenter, text.toUpper());
  p.restore();
}

void DayLabel::paintEvent(QPaintEvent *) {
  QPainter p(this);
  paint(p, rect(), m_text);
}

// The test for 0 comes first because at(-1) would be out of range; i must be a valid index of
// times.
bool needsDayLabel(const QList<LocalTime> &times, int i) {
  return i == 0 || fmtDay(times.at(i)) != fmtDay(times.at(i - 1));
}

} // namespace tallowmark
