#include "MessageBubble.h"

#include "ChatGlyphs.h"
#include "ChatLayout.h"
#include "LinkPreviewBody.h"

#include "base/TimeLabels.h"
#include "ui/Icons.h"
#include "ui/Palette.h"

#include <QPainter>
#include <QPainterPath>
#include <QTextLayout>

#include <algorithm>
#include <cmath>

namespace tallowmark {

namespace {

QFont smallFont(bool italic = false) {
  return chatFont(11.5, QFont::Normal, italic);
}
QFont senderFont() {
  return chatFont(13, QFont::Bold);
}
constexpr double kStatusSize = 15;

QTextOption wrapOption() {
  QTextOption o;
  o.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
  return o;
}

// Lays out the text at the width with the given line height; yields the widest line.
double layoutText(QTextLayout &layout, double width, double lineHeight, int *lines) {
  layout.setTextOption(wrapOption());
  layout.beginLayout();
  double widest = 0;
  double y = 0;
  int n = 0;
  for (;;) {
    QTextLine line = layout.createLine();
    if (!line.isValid())
      break;
    line.setLineWidth(width);
    line.setPosition(QPointF(0, y + (lineHeight - line.height()) / 2));
    widest = std::max(widest, line.naturalTextWidth());
    y += lineHeight;
    ++n;
  }
  layout.endLayout();
  *lines = n;
  return widest;
}

} // namespace

QFont MessageBubble::textFont(double scale, bool muted) {
  return chatFont(15.5 * scale, QFont::Normal, muted);
}

QString MessageBubble::statusTooltip(BubbleStatus status) {
  switch (status) {
  case BubbleStatus::delivered:
    return QStringLiteral("Delivered");
  case BubbleStatus::read:
    return QStringLiteral("Read");
  case BubbleStatus::signatureVerified:
    return QStringLiteral("Signature verified");
  case BubbleStatus::signatureUnverified:
    return QStringLiteral("Sender signature could not be verified");
  case BubbleStatus::history:
    return QStringLiteral(
        "Shared by the group admin when you joined. The original signature can't be checked.");
  case BubbleStatus::none:
    break;
  }
  return QString();
}

MessageBubble::MessageBubble(const BubbleData &data) : m_data(data) {
  const double maxW = std::max(1.0, m_data.maxWidth);
  const double inner = std::max(1.0, maxW - 2 * kPadH);
  const QFont font = textFont(m_data.textScale, m_data.muted);
  const QFontMetricsF fm(font);
  m_lineHeight = std::ceil(QFontInfo(font).pixelSize() * 1.35);

  // One line needs no layout: most messages are short, and a long thread is measured at once.
  double textW = 0;
  int lines = 1;
  if (!m_data.text.contains(QLatin1Char('\n')) && !m_data.text.contains(QChar::LineSeparator) &&
      (textW = fm.horizontalAdvance(m_data.text)) <= inner) {
    m_singleLine = true;
  } else {
    m_singleLine = false;
    QTextLayout layout(m_data.text, font);
    textW = layoutText(layout, inner, m_lineHeight, &lines);
  }

  const QFontMetricsF sm(smallFont());
  const QString clock = fmtClock(m_data.time);
  const double statusW = m_data.status == BubbleStatus::none ? 0 : kStatusSize + 4;
  const double timeW = sm.horizontalAdvance(clock) + statusW;
  double senderW = 0;
  if (m_data.sender)
    senderW = QFontMetricsF(senderFont()).horizontalAdvance(*m_data.sender);
  double noteW = 0;
  if (m_data.note)
    noteW = QFontMetricsF(smallFont(true)).horizontalAdvance(*m_data.note);

  double width = std::max({textW, timeW, senderW, noteW}) + 2 * kPadH;
  // A wrapped text and a preview take the whole width, so the right edges of a thread line up.
  if (m_data.preview || !m_singleLine)
    width = maxW;
  width = std::min(maxW, std::ceil(width));

  double y = 0;
  if (m_data.preview) {
    const auto &pv = *m_data.preview;
    const double h = pv.kind == BubblePreview::Kind::body
                         ? LinkPreviewBody::height(pv.preview, pv.image.isNull() ? nullptr : &pv.image, width)
                         : LinkPreviewBody::chipHeight();
    m_previewRect = QRectF(0, 0, width, h);
    y = h;
  }
  y += kPadV;
  if (m_data.sender)
    y += QFontMetricsF(senderFont()).lineSpacing() + 2;
  m_textRect = QRectF(kPadH, y, width - 2 * kPadH, lines * m_lineHeight);
  y += m_textRect.height() + 2;
  m_statusRect = m_data.status == BubbleStatus::none
                     ? QRectF()
                     : QRectF(kPadH + sm.horizontalAdvance(clock) + 4, y + (sm.height() - kStatusSize) / 2,
                              kStatusSize, kStatusSize);
  y += sm.height();
  if (m_data.note)
    y += 2 + QFontMetricsF(smallFont(true)).height() *
                 std::max(1.0, std::ceil(noteW / std::max(1.0, width - 2 * kPadH)));
  y += kPadV;
  m_size = QSizeF(width, std::ceil(y));
}

QColor MessageBubble::background() const {
  return m_data.mine ? QColor::fromRgba(TmColors::active().bubbleOut) : TmColors::bubbleIn();
}

QColor MessageBubble::textColor() const {
  if (m_data.muted)
    return secondaryColor();
  return m_data.mine ? QColor(Qt::white) : TmColors::textPrimary();
}

QColor MessageBubble::secondaryColor() const {
  return m_data.mine ? withAlpha(Qt::white, 0.75) : TmColors::textSecondary();
}

QPainterPath MessageBubble::shape(const QRectF &box, bool mine) {
  const double r = std::min({kRadius, box.width() / 2, box.height() / 2});
  const double tl = r, tr = r;
  const double bl = mine ? r : std::min(r, kTailRadius);
  const double br = mine ? std::min(r, kTailRadius) : r;
  QPainterPath path;
  path.moveTo(box.left() + tl, box.top());
  path.lineTo(box.right() - tr, box.top());
  path.arcTo(QRectF(box.right() - 2 * tr, box.top(), 2 * tr, 2 * tr), 90, -90);
  path.lineTo(box.right(), box.bottom() - br);
  path.arcTo(QRectF(box.right() - 2 * br, box.bottom() - 2 * br, 2 * br, 2 * br), 0, -90);
  path.lineTo(box.left() + bl, box.bottom());
  path.arcTo(QRectF(box.left(), box.bottom() - 2 * bl, 2 * bl, 2 * bl), 270, -90);
  path.lineTo(box.left(), box.top() + tl);
  path.arcTo(QRectF(box.left(), box.top(), 2 * tl, 2 * tl), 180, -90);
  path.closeSubpath();
  return path;
}

void MessageBubble::paint(QPainter &p, const QPointF &topLeft) const {
  p.save();
  p.setRenderHint(QPainter::Antialiasing);
  p.translate(topLeft);
  const QRectF box(QPointF(0, 0), m_size);
  const QPainterPath outline = shape(box, m_data.mine);
  p.fillPath(outline, background());
  p.setClipPath(outline);

  const QColor text = textColor();
  const QColor secondary = secondaryColor();
  const QColor plainText = m_data.mine ? QColor(Qt::white) : TmColors::textPrimary();
  if (m_data.preview) {
    const auto &pv = *m_data.preview;
    if (pv.kind == BubblePreview::Kind::body)
      LinkPreviewBody::paint(p, m_previewRect, pv.preview, pv.image.isNull() ? nullptr : &pv.image, plainText,
                             secondary);
    else
      LinkPreviewBody::paintChip(p, m_previewRect, pv.kind == BubblePreview::Kind::loading, plainText);
  }
  if (m_data.sender) {
    const QFontMetricsF lm(senderFont());
    p.setFont(senderFont());
    p.setPen(m_data.senderColor.value_or(secondary));
    p.drawText(QPointF(kPadH, m_textRect.top() - 2 - lm.lineSpacing() + lm.ascent()),
               lm.elidedText(*m_data.sender, Qt::ElideRight, m_textRect.width()));
  }

  const QFont font = textFont(m_data.textScale, m_data.muted);
  p.setFont(font);
  p.setPen(text);
  if (m_singleLine) {
    const QFontMetricsF fm(font);
    p.drawText(QPointF(m_textRect.left(), m_textRect.top() + (m_lineHeight - fm.height()) / 2 + fm.ascent()),
               m_data.text);
  } else {
    QTextLayout layout(m_data.text, font);
    int lines = 0;
    layoutText(layout, m_textRect.width(), m_lineHeight, &lines);
    layout.draw(&p, m_textRect.topLeft());
  }

  const QFontMetricsF sm(smallFont());
  const double timeTop = m_textRect.bottom() + 2;
  p.setFont(smallFont());
  p.setPen(secondary);
  p.drawText(QPointF(kPadH, timeTop + sm.ascent()), fmtClock(m_data.time));
  switch (m_data.status) {
  case BubbleStatus::delivered:
    paintChatGlyph(p, ChatGlyph::tick, m_statusRect, withAlpha(Qt::white, 0.8));
    break;
  case BubbleStatus::read:
    paintChatGlyph(p, ChatGlyph::doubleTick, m_statusRect, Qt::white);
    break;
  case BubbleStatus::signatureVerified:
    paintChatGlyph(p, ChatGlyph::verified, m_statusRect, QColor::fromRgba(kChatBlue));
    break;
  case BubbleStatus::signatureUnverified:
    paintChatGlyph(p, ChatGlyph::shield, m_statusRect, TmColors::warning());
    break;
  case BubbleStatus::history:
    // Shared history: white on my own bubble, secondary on the others'.
    paintIcon(p, IconKind::history, m_statusRect, m_data.mine ? QColor(Qt::white) : secondary);
    break;
  case BubbleStatus::none:
    break;
  }
  if (m_data.note) {
    p.setFont(smallFont(true));
    p.setPen(TmColors::warning());
    const QRectF noteBox(kPadH, timeTop + sm.height() + 2, m_size.width() - 2 * kPadH,
                         m_size.height() - kPadV - (timeTop + sm.height() + 2));
    p.drawText(noteBox, Qt::TextWordWrap | Qt::AlignLeft | Qt::AlignTop, *m_data.note);
  }
  p.restore();
}

} // namespace tallowmark
