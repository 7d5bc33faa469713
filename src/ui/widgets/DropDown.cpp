/*
 * Lets the combo box paint itself first, then draws a chevron over the arrow area that the current
 * style reports, dimmed when disabled.
 */
#include "DropDown.h"

#include "ui/Icons.h"
#include "ui/Style.h"

#include <QPainter>
#include <QStyleOptionComboBox>

#include <algorithm>

namespace tallowmark {

DropDown::DropDown(QWidget *parent) : QComboBox(parent) {}

void DropDown::paintEvent(QPaintEvent *e) {
  QComboBox::paintEvent(e);
  QStyleOptionComboBox option;
  initStyleOption(&option);
  const QRect box = style()->subControlRect(QStyle::CC_ComboBox, &option, QStyle::SC_ComboBoxArrow, this);
  const double side = std::min({box.width(), box.height(), 14});
  // The half pixel offsets QRect's whole-number centre: a box 21 wide from 0 has centre 10, so a
  // 14-wide glyph starts at 3.5.
  const QRectF glyph(box.center().x() + 0.5 - side / 2, box.center().y() + 0.5 - side / 2, side, side);
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  paintIcon(p, IconKind::chevronDown, glyph, toneColor(isEnabled() ? Tone::primary : Tone::secondary));
}

} // namespace tallowmark
