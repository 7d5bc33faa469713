/*
 * Measures a chat bubble from its data and paints it. layout() works out the geometry: the
 * constructor keeps its result for paint() and linkAt(), and the static height functions return
 * just the height. paint() repeats some of its gaps, so a change of spacing must be made in both.
 * Wrapped text goes through layoutText() for measuring, drawing and hit testing alike, so a click
 * is matched against the lines as drawn. Fonts come from a cache kept per text scale, which has no
 * lock and so belongs to one thread.
 */
#include "MessageBubble.h"

#include "ChatLayout.h"
#include "LinkPreviewBody.h"

#include "base/TimeLabels.h"
#include "ui/Icons.h"
#include "ui/Palette.h"
#include "ui/Style.h"

#include <QPainter>
#include <QPainterPath>
#include <QTextLayout>

#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

namespace tallowmark {

namespace {

QFont smallFont(bool italic = false) {
  QFont f = chatTextFont(ChatText::meta);
  f.setItalic(italic);
  return f;
}
QFont senderFont() {
  return chatTextFont(ChatText::sender);
}
constexpr double kStatusSize = 15;

// Fonts and metrics of one text scale, made once: a long thread measures thousands of bubbles.
struct Metrics {
  QFont text, muted, small, note, sender;
  QFontMetricsF textFm{QFont()}, mutedFm{QFont()}, smallFm{QFont()}, noteFm{QFont()}, senderFm{QFont()};
  double lineHeight = 0;
  double clockWidth = 0;
  double averageCharWidth = 0;
};

const Metrics &metricsFor(double scale) {
  static std::vector<std::pair<double, std::unique_ptr<Metrics>>> cache;
  // Scales are compared exactly, and each new one adds an entry that stays while the program runs.
  // The entries are held by pointer so that references already handed out stay valid when the
  // vector grows.
  for (const auto &[s, m] : cache)
    if (s == scale)
      return *m;
  auto m = std::make_unique<Metrics>();
  m->text = chatTextFont(ChatText::message, scale);
  m->muted = m->text;
  m->muted.setItalic(true);
  // These fonts take no scale: the time, the note and the sender label keep their size while the
  // message text grows.
  m->small = smallFont();
  m->note = smallFont(true);
  m->sender = senderFont();
  m->textFm = QFontMetricsF(m->text);
  m->mutedFm = QFontMetricsF(m->muted);
  m->smallFm = QFontMetricsF(m->small);
  m->noteFm = QFontMetricsF(m->note);
  m->senderFm = QFontMetricsF(m->sender);
  // Rounded up to whole pixels: a 15 px font gives 20.25, so its lines stand 21 apart.
  m->lineHeight = std::ceil(QFontInfo(m->text).pixelSize() * 1.35);
  // Every clock text fits the widest one, so a bubble is measured without formatting its time.
  m->clockWidth = m->smallFm.horizontalAdvance(QStringLiteral("12:00 p.m."));
  m->averageCharWidth = m->textFm.averageCharWidth();
  cache.emplace_back(scale, std::move(m));
  return *cache.back().second;
}

QTextOption wrapOption() {
  QTextOption o;
  // A word longer than the line, such as a web address, is broken inside; breaking at word
  // boundaries alone would let it run out of the bubble.
  o.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
  return o;
}

// The text for a QTextLayout, which breaks lines only at a line separator, not at '\n'.
QString layoutString(const QString &text) {
  QString out = text;
  // One character replaces one, so a position in the layout is the same position in the original
  // text. The link ranges depend on it.
  out.replace(QLatin1Char('\n'), QChar::LineSeparator);
  return out;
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
  const Metrics &m = metricsFor(scale);
  return muted ? m.muted : m.text;
}

BubbleStatus signatureStatus(bool signatureChecked, bool fromAddedContact) {
  if (!signatureChecked)
    return BubbleStatus::signatureUnverified;
  return fromAddedContact ? BubbleStatus::signatureVerified : BubbleStatus::signedByStranger;
}

QString MessageBubble::statusTooltip(BubbleStatus status) {
  switch (status) {
  case BubbleStatus::pending:
    return QStringLiteral("Waiting for the network — it will be sent by itself");
  case BubbleStatus::notSent:
    return QStringLiteral("Not sent");
  case BubbleStatus::delivered:
    return QStringLiteral("Delivered");
  case BubbleStatus::read:
    return QStringLiteral("Read");
  case BubbleStatus::signatureVerified:
    return QStringLiteral("Signature verified");
  case BubbleStatus::signedByStranger:
    return QStringLiteral("Signed by an unknown sender");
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

MessageBubble::Geometry MessageBubble::layout(const BubbleData &data, double maxWidthIn, double textScale,
                                              const BubblePreview *preview, bool estimate) {
  Geometry g;
  // The floors of 1 keep the divisions below away from zero in a very narrow view. At a width of
  // 560, inner is 560 - 2 * 12 = 536.
  const double maxW = std::max(1.0, maxWidthIn);
  const double inner = std::max(1.0, maxW - 2 * kPadH);
  const Metrics &mx = metricsFor(textScale);
  const QFont &font = data.muted ? mx.muted : mx.text;
  const QFontMetricsF &fm = data.muted ? mx.mutedFm : mx.textFm;
  g.lineHeight = mx.lineHeight;

  // One line needs no layout: most messages are short, and a long thread is measured at once.
  double textW = 0;
  int lines = 1;
  if (estimate) {
    // Guesses the lines from the length: 600 characters of 8 px make 4800, and 4800 / 536 rounds
    // up to 9 lines. Two line breaks in a short text give 3. The larger of the two counts is
    // taken, not their sum, and an empty text still gets one line.
    const int breaks = int(data.text.count(QLatin1Char('\n')));
    textW = data.text.size() * mx.averageCharWidth;
    lines = std::max(breaks + 1, int(std::ceil(textW / inner)));
    g.singleLine = lines == 1;
    textW = std::min(textW, inner);
  } else if (!data.text.contains(QLatin1Char('\n')) && !data.text.contains(QChar::LineSeparator) &&
             (textW = fm.horizontalAdvance(data.text)) <= inner) {
    // The condition has already put the measured width in textW. When the text was too wide, the
    // branch below overwrites that value with the widest wrapped line.
    g.singleLine = true;
  } else {
    g.singleLine = false;
    QTextLayout layout(layoutString(data.text), font);
    textW = layoutText(layout, inner, g.lineHeight, &lines);
  }

  const QFontMetricsF &sm = mx.smallFm;
  const double statusW = data.status == BubbleStatus::none ? 0 : kStatusSize + 4;
  const double timeW = mx.clockWidth + statusW;
  double senderW = 0;
  if (data.sender)
    senderW = mx.senderFm.horizontalAdvance(*data.sender);
  double noteW = 0;
  if (data.note)
    noteW = mx.noteFm.horizontalAdvance(*data.note);

  double width = std::max({textW, timeW, senderW, noteW}) + 2 * kPadH;
  // A bubble is as wide as its widest line. A text wrapped by the width and a preview take the
  // whole width, so the right edges of a thread line up.
  const bool wrapped = lines > int(data.text.count(QLatin1Char('\n'))) + 1;
  // One line break alone gives two lines; a third means the width forced a wrap, and the bubble
  // then takes the full width. Short lines split by the writer's own breaks stay as narrow as
  // their widest.
  if (preview || wrapped)
    width = maxW;
  width = std::min(maxW, std::ceil(width));

  // The width is final from here on, as the preview and note heights depend on it. With neither
  // preview nor sender or note, a text line of 21 and a time row of 16, y runs 8, 31, 47 and ends
  // at 55.
  double y = 0;
  if (preview) {
    const auto &pv = *preview;
    const double h = pv.kind == BubblePreview::Kind::body
                         ? LinkPreviewBody::height(pv.preview, pv.image.isNull() ? nullptr : &pv.image, width)
                         : LinkPreviewBody::chipHeight();
    g.previewRect = QRectF(0, 0, width, h);
    y = h;
  }
  y += kPadV;
  if (data.sender)
    y += mx.senderFm.lineSpacing() + 2;
  g.textRect = QRectF(kPadH, y, width - 2 * kPadH, lines * g.lineHeight);
  y += g.textRect.height() + 2;
  // Placed after the widest clock text, not the actual one, so the mark keeps the same x whatever
  // the time reads.
  g.statusRect =
      data.status == BubbleStatus::none
          ? QRectF()
          : QRectF(kPadH + mx.clockWidth + 4, y + (sm.height() - kStatusSize) / 2, kStatusSize, kStatusSize);
  y += sm.height();
  // The note's lines are counted from its unwrapped width, without a layout: 700 px in 536 is 1.3,
  // so room for two lines is added.
  if (data.note)
    y += 2 + mx.noteFm.height() * std::max(1.0, std::ceil(noteW / std::max(1.0, width - 2 * kPadH)));
  y += kPadV;
  g.size = QSizeF(width, std::ceil(y));
  return g;
}

QList<TextRange> MessageBubble::links() const {
  // Every address starts with a scheme and "://"; the search for it is cheap.
  if (m_data.muted || !m_data.text.contains(QStringLiteral("://")))
    return {};
  return urlRangesIn(m_data.text);
}

QColor MessageBubble::linkColor() const {
  // On the brand blue of an own bubble the link colour would not read: its text colour,
  // underlined, marks the link there.
  return m_data.mine ? textColor() : TmColors::link();
}

double MessageBubble::layoutWidth() const {
  // A single line was measured unwrapped: laid out again it must not wrap by a rounding.
  return m_singleLine ? m_textRect.width() + 4 : m_textRect.width();
}

std::optional<QString> MessageBubble::linkAt(const QPointF &local) const {
  const QList<TextRange> ranges = links();
  if (ranges.isEmpty() || !m_textRect.contains(local))
    return std::nullopt;
  QTextLayout layout(layoutString(m_data.text), textFont(m_data.textScale, m_data.muted));
  int lines = 0;
  layoutText(layout, layoutWidth(), m_lineHeight, &lines);
  const QPointF at = local - m_textRect.topLeft();
  const int index = int(at.y() / m_lineHeight);
  // A point on the bottom edge still counts as inside the rectangle, yet its division gives one
  // line too many: with lines of 21 and two lines, y = 42 yields index 2.
  if (index < 0 || index >= layout.lineCount())
    return std::nullopt;
  const QTextLine line = layout.lineAt(index);
  // Empty space beside a short line is no link. Without this test xToCursor would settle on the
  // nearest character and a click there could open one.
  if (at.x() < line.x() || at.x() > line.x() + line.naturalTextWidth())
    return std::nullopt;
  // Asks for the character under the point, not the nearest gap between two; otherwise the right
  // half of a link's last character would fall outside its range.
  const int pos = line.xToCursor(at.x(), QTextLine::CursorOnCharacter);
  for (const TextRange &r : ranges)
    if (pos >= r.start && pos < r.start + r.length)
      return m_data.text.mid(r.start, r.length);
  return std::nullopt;
}

MessageBubble::MessageBubble(const BubbleData &data) : m_data(data) {
  const Geometry g =
      layout(m_data, m_data.maxWidth, m_data.textScale, m_data.preview ? &*m_data.preview : nullptr);
  m_size = g.size;
  m_previewRect = g.previewRect;
  m_textRect = g.textRect;
  m_statusRect = g.statusRect;
  m_lineHeight = g.lineHeight;
  m_singleLine = g.singleLine;
}

double MessageBubble::measureHeight(const BubbleData &data, double maxWidth, double textScale,
                                    const BubblePreview *preview) {
  return layout(data, maxWidth, textScale, preview).size.height();
}

// Goes through the same steps as measureHeight; the last argument changes just how the text's
// width and line count are found.
double MessageBubble::estimateHeight(const BubbleData &data, double maxWidth, double textScale,
                                     const BubblePreview *preview) {
  return layout(data, maxWidth, textScale, preview, true).size.height();
}

QColor MessageBubble::background() const {
  return m_data.mine ? QColor::fromRgba(TmColors::active().bubbleOut) : TmColors::bubbleIn();
}

QColor MessageBubble::textColor() const {
  if (m_data.muted)
    return secondaryColor();
  return m_data.mine ? toneColor(Tone::onAccent) : TmColors::textPrimary();
}

QColor MessageBubble::secondaryColor() const {
  return m_data.mine ? withAlpha(toneColor(Tone::onAccent), 0.75) : TmColors::textSecondary();
}

QPainterPath MessageBubble::shape(const QRectF &box, bool mine) {
  // A small box limits the radius so that opposite corners do not overlap: 30 by 20 gives min(18,
  // 15, 10) = 10. The tail corner stays at 4 unless the radius is smaller still.
  const double r = std::min({kRadius, box.width() / 2, box.height() / 2});
  const double tl = r, tr = r;
  const double bl = mine ? r : std::min(r, kTailRadius);
  const double br = mine ? std::min(r, kTailRadius) : r;
  QPainterPath path;
  path.moveTo(box.left() + tl, box.top());
  path.lineTo(box.right() - tr, box.top());
  // Qt counts angles counter-clockwise from three o'clock, so the negative sweeps carry the
  // outline clockwise through the corners.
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

void MessageBubble::paint(QPainter &p, const QPointF &topLeft, bool withText) const {
  p.save();
  p.setRenderHint(QPainter::Antialiasing);
  p.translate(topLeft);
  const QRectF box(QPointF(0, 0), m_size);
  const QPainterPath outline = shape(box, m_data.mine);
  p.fillPath(outline, background());
  // The clip cuts the preview at the rounded corners; the save() above lets restore() lift it
  // again for the next bubble.
  p.setClipPath(outline);

  const QColor text = textColor();
  const QColor secondary = secondaryColor();
  // The preview keeps the full text colour even when a muted bubble draws its message in the
  // secondary one.
  const QColor plainText = m_data.mine ? toneColor(Tone::onAccent) : TmColors::textPrimary();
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
    // Works upwards from the text by the line spacing plus 2 that layout() reserved, then down by
    // the ascent to the baseline. A name too long for the bubble is elided.
    p.drawText(QPointF(kPadH, m_textRect.top() - 2 - lm.lineSpacing() + lm.ascent()),
               lm.elidedText(*m_data.sender, Qt::ElideRight, m_textRect.width()));
  }

  const QFont font = textFont(m_data.textScale, m_data.muted);
  p.setFont(font);
  p.setPen(text);
  const QList<TextRange> linkRanges = withText ? links() : QList<TextRange>();
  // The usual short message is drawn directly, without a text layout. The baseline is centred in
  // the line height just as layoutText() does it, so the text stands alike on both paths. A link
  // needs its own format and takes the path below.
  if (withText && m_singleLine && linkRanges.isEmpty()) {
    const QFontMetricsF fm(font);
    p.drawText(QPointF(m_textRect.left(), m_textRect.top() + (m_lineHeight - fm.height()) / 2 + fm.ascent()),
               m_data.text);
  } else if (withText) {
    QTextLayout layout(layoutString(m_data.text), font);
    QList<QTextLayout::FormatRange> formats;
    for (const TextRange &r : linkRanges) {
      QTextLayout::FormatRange f;
      f.start = int(r.start);
      f.length = int(r.length);
      f.format.setForeground(linkColor());
      f.format.setFontUnderline(true);
      formats.append(f);
    }
    layout.setFormats(formats);
    int lines = 0;
    layoutText(layout, layoutWidth(), m_lineHeight, &lines);
    layout.draw(&p, m_textRect.topLeft());
  }

  const QFontMetricsF sm(smallFont());
  const double timeTop = m_textRect.bottom() + 2;
  p.setFont(smallFont());
  p.setPen(secondary);
  p.drawText(QPointF(kPadH, timeTop + sm.ascent()), fmtClock(m_data.time));
  switch (m_data.status) {
  case BubbleStatus::pending:
    paintIcon(p, IconKind::clock, m_statusRect, withAlpha(toneColor(Tone::onAccent), 0.8));
    break;
  case BubbleStatus::notSent:
    paintIcon(p, IconKind::alert, m_statusRect, toneColor(Tone::onAccent));
    break;
  case BubbleStatus::delivered:
    paintIcon(p, IconKind::tick, m_statusRect, withAlpha(toneColor(Tone::onAccent), 0.8));
    break;
  case BubbleStatus::read:
    paintIcon(p, IconKind::doubleTick, m_statusRect, toneColor(Tone::onAccent));
    break;
  case BubbleStatus::signatureVerified:
    paintIcon(p, IconKind::verified, m_statusRect, toneColor(Tone::accent));
    break;
  case BubbleStatus::signedByStranger:
    paintIcon(p, IconKind::shieldAlert, m_statusRect, secondary);
    break;
  case BubbleStatus::signatureUnverified:
    paintIcon(p, IconKind::shieldAlert, m_statusRect, TmColors::warning());
    break;
  case BubbleStatus::history:
    // Shared history: white on my own bubble, secondary on the others'.
    paintIcon(p, IconKind::history, m_statusRect, m_data.mine ? toneColor(Tone::onAccent) : secondary);
    break;
  case BubbleStatus::none:
    break;
  }
  if (m_data.note) {
    p.setFont(smallFont(true));
    // Warning text does not read on the brand blue of my own bubbles.
    p.setPen(m_data.mine ? text : TmColors::warning());
    // Starts 2 px under the time row, as in layout(), and ends at the lower padding, so the note
    // gets just the height that was measured for it.
    const QRectF noteBox(kPadH, timeTop + sm.height() + 2, m_size.width() - 2 * kPadH,
                         m_size.height() - kPadV - (timeTop + sm.height() + 2));
    p.drawText(noteBox, Qt::TextWordWrap | Qt::AlignLeft | Qt::AlignTop, *m_data.note);
  }
  p.restore();
}

} // namespace tallowmark
