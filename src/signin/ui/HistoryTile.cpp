/*
 * Paints a history row by hand and runs the stored action on a click. The row is laid out from
 * both ends: the badge fixes where the text begins, while the chevron and the trailing text each
 * move the right edge inwards. Title and subtitle are elided to the space left between, so they
 * have to be drawn after the right-hand parts.
 */
#include "HistoryTile.h"

#include "ui/Palette.h"
#include "ui/Style.h"
#include "ui/Theme.h"

#include <QPainter>

namespace tallowmark {

HistoryTile::HistoryTile(Look look, std::function<void()> onTap, QWidget *parent)
    : QAbstractButton(parent), m_look(std::move(look)) {
  setObjectName(QStringLiteral("historyTile"));
  setText(m_look.title);
  // The painted words are invisible to assistive tools, so title and subtitle are also given as
  // accessible text.
  setAccessibleName(m_look.title);
  setAccessibleDescription(m_look.subtitle);
  setCursor(Qt::PointingHandCursor);
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  setFixedHeight(64);
  connect(this, &QAbstractButton::clicked, this, [fn = std::move(onTap)] {
    if (fn)
      fn();
  });
}

void HistoryTile::paintEvent(QPaintEvent *) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  if (underMouse())
    p.fillRect(rect(), withAlpha(TmColors::textSecondary(), 0.06));
  const QColor color = m_look.color ? m_look.color() : TmColors::accent();
  const QRectF badge(16, height() / 2.0 - 20, 40, 40);
  p.setPen(Qt::NoPen);
  p.setBrush(withAlpha(color, m_look.tint));
  p.drawEllipse(badge);
  paintIcon(p, m_look.icon, badge.adjusted(10, 10, -10, -10), color);

  // Right end of the free space. At a width of 480 it starts at 464; a chevron makes it 436, and
  // trailing text 60 wide makes it 364. The text begins at 56 + 14 = 70, leaving 294 for the
  // title.
  int right = width() - 16;
  if (m_look.chevron) {
    paintIcon(p, IconKind::chevronRight, QRectF(right - 20, height() / 2.0 - 10, 20, 20),
              TmColors::textSecondary());
    right -= 28;
  }
  const QFont small = roleFont(TextRole::caption, font());
  int trailingWidth = 0;
  if (!m_look.trailingTop.isEmpty() || !m_look.trailingBelow.isEmpty()) {
    const QFontMetrics fm(small);
    trailingWidth =
        std::max(fm.horizontalAdvance(m_look.trailingTop), fm.horizontalAdvance(m_look.trailingBelow));
    p.setFont(small);
    const QRect box(right - trailingWidth, 12, trailingWidth, height() - 24);
    if (!m_look.trailingTop.isEmpty()) {
      p.setPen(color);
      p.drawText(box, Qt::AlignRight | Qt::AlignTop, m_look.trailingTop);
    }
    p.setPen(TmColors::textSecondary());
    // With no upper line, the lower one is centred vertically.
    p.drawText(box, Qt::AlignRight | (m_look.trailingTop.isEmpty() ? Qt::AlignVCenter : Qt::AlignBottom),
               m_look.trailingBelow);
    right -= trailingWidth + 12;
  }
  const int left = int(badge.right()) + 14;
  const QFont titleFont = roleFont(TextRole::bodyStrong, font());
  p.setFont(titleFont);
  p.setPen(TmColors::textPrimary());
  const QFontMetrics tm(titleFont);
  // drawText() takes the baseline, so adding the ascent puts the top of the title 12 pixels down.
  // On a very narrow tile the width stops at 0 instead of going negative.
  p.drawText(QPoint(left, 12 + tm.ascent()),
             tm.elidedText(m_look.title, Qt::ElideRight, std::max(0, right - left)));
  // A monospace subtitle keeps the caption's size.
  const QFont sub = roleFont(TextRole::caption, m_look.monoSubtitle ? monoStyle(9).font : font());
  p.setFont(sub);
  p.setPen(TmColors::textSecondary());
  const QFontMetrics sm(sub);
  p.drawText(QPoint(left, height() - 12 - sm.descent()),
             sm.elidedText(m_look.subtitle, Qt::ElideRight, std::max(0, right - left)));
  p.fillRect(QRect(left, height() - 1, width() - left, 1), TmColors::divider());
}

} // namespace tallowmark
