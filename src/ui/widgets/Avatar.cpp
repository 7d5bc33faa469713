/*
 * Paints initials in a coloured circle with an optional status dot, and derives initials and
 * accent colour from plain text. The static paint() draws the circle for any painter, and
 * paintEvent() calls it before laying the dot on top. The dot's colours are callbacks run while
 * painting, so a repaint is enough to pick up new ones.
 */
#include "ui/widgets/Avatar.h"

#include "ui/Style.h"

#include <QApplication>
#include <QPainter>
#include <QRegularExpression>
#include <QTextBoundaryFinder>

namespace tallowmark {

namespace {

// The first n user-perceived characters, so a surrogate pair or a letter with its combining mark
// is never cut in half.
QString leadingCharacters(const QString &word, int n) {
  QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, word);
  qsizetype end = 0;
  for (int i = 0; i < n; ++i) {
    const qsizetype next = finder.toNextBoundary();
    // A word shorter than n characters runs out of boundaries here and is returned whole.
    if (next < 0)
      break;
    end = next;
  }
  return word.left(end);
}

} // namespace

quint32 Avatar::accentFor(const QString &id) {
  static constexpr quint32 kAccents[7] = {0xFF8E8E93, 0xFF5E5CE6, 0xFF30B0C7, 0xFF32D74B,
                                          0xFFFF9F0A, 0xFFFF375F, 0xFFBF5AF2};
  // The mask keeps the hash within 31 bits. For "ab" it is 97 * 31 + 98 = 3105, and 3105 % 7 = 4
  // picks the fifth colour; an empty id gets the first. Reordering or resizing the list would
  // recolour existing ids.
  quint32 h = 0;
  for (const QChar c : id)
    h = (h * 31u + c.unicode()) & 0x7FFFFFFFu;
  return kAccents[h % 7];
}

// Middle words are ignored: "Ann Marie Lee" gives "AL", while the single word "bob" gives "BO".
QString Avatar::initialsFor(const QString &name) {
  // Unicode-aware, like trimmed(): a no-break or ideographic space separates words too.
  static const QRegularExpression blanks(QStringLiteral("\\s+"),
                                         QRegularExpression::UseUnicodePropertiesOption);
  const QStringList words = name.trimmed().split(blanks, Qt::SkipEmptyParts);
  if (words.isEmpty())
    return QStringLiteral("?");
  if (words.size() == 1)
    return leadingCharacters(words.first(), 2).toUpper();
  return (leadingCharacters(words.first(), 1) + leadingCharacters(words.last(), 1)).toUpper();
}

Avatar::Avatar(const QString &initials, const QColor &color, double radius, QWidget *parent)
    : QWidget(parent), m_initials(initials), m_color(color), m_radius(radius) {
  setObjectName(QStringLiteral("avatar"));
  const int side = int(radius * 2 + 0.5);
  setFixedSize(side, side);
  setAccessibleName(initials);
}

void Avatar::set(const QString &initials, const QColor &color) {
  m_initials = initials;
  m_color = color;
  setAccessibleName(initials);
  update();
}

std::optional<QColor> Avatar::dotColor() const {
  if (!m_dot)
    return std::nullopt;
  return m_dot();
}

void Avatar::setDot(std::function<QColor()> color, double size, std::function<QColor()> ring,
                    double overhang) {
  m_dot = std::move(color);
  m_dotSize = size;
  m_ring = std::move(ring);
  m_overhang = overhang;
  // Room for the part of the dot that stands out of the circle.
  const int side = int(m_radius * 2 + 2 * overhang + 0.5);
  setFixedSize(side, side);
  update();
}

void Avatar::paint(QPainter &p, const QRectF &box, const QString &initials, const QColor &color) {
  p.save();
  p.setRenderHint(QPainter::Antialiasing);
  QColor fill = color;
  // This replaces any alpha the given colour already had.
  fill.setAlphaF(0.9);
  p.setPen(Qt::NoPen);
  p.setBrush(fill);
  p.drawEllipse(box);
  // Sizes are logical pixels; Qt fonts take points at 96 dpi.
  QFont f = QApplication::font();
  // Text height is 0.7 of the radius in pixels, then 0.75 points per pixel: radius 20 gives 14 px,
  // or 10.5 pt.
  f.setPointSizeF(box.width() / 2 * 0.7 * 0.75);
  f.setWeight(QFont::DemiBold);
  p.setFont(f);
  p.setPen(toneColor(Tone::onAccent));
  p.drawText(box, Qt::AlignCenter, initials);
  p.restore();
}

void Avatar::paintEvent(QPaintEvent *) {
  QPainter p(this);
  const QRectF circle(0, 0, m_radius * 2, m_radius * 2);
  paint(p, circle, m_initials, m_color);
  if (m_dot) {
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    const double ring = 2;
    // With radius 20, size 10 and overhang 1 the dot spans 31 to 41 on both axes, one pixel past
    // the circle's edge at 40.
    const QRectF dot(circle.right() - m_dotSize + m_overhang, circle.bottom() - m_dotSize + m_overhang,
                     m_dotSize, m_dotSize);
    // The ring is a full disc that the smaller dot then covers, so the dot's size includes 2
    // pixels of ring on each side.
    p.setBrush(m_ring ? m_ring() : toneColor(Tone::onAccent));
    p.drawEllipse(dot);
    p.setBrush(m_dot());
    p.drawEllipse(dot.adjusted(ring, ring, -ring, -ring));
  }
}

} // namespace tallowmark
