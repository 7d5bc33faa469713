/*
 * Paints a rounded paper with its signing line and mark, then lays either the pad's strokes or the
 * typed text over it. While drawing, left-button events go to the pad as begin, extend and end;
 * otherwise they fall through to QWidget. The strokes live in the pad, whose changed signal
 * schedules each repaint, so the mouse handlers call no update themselves.
 */
#include "SignaturePaper.h"

#include "signin/SignatureImages.h"
#include "signin/SignaturePadController.h"
#include "ui/Palette.h"
#include "ui/Style.h"

#include <QFontMetricsF>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>

namespace tallowmark {

namespace {
constexpr qreal kInset = 24;
} // namespace

SignaturePaper::SignaturePaper(SignaturePadController *pad, QWidget *parent) : QWidget(parent), m_pad(pad) {
  setObjectName(QStringLiteral("signaturePaper"));
  setMinimumHeight(200);
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  connect(m_pad, &SignaturePadController::changed, this, qOverload<>(&QWidget::update));
}

void SignaturePaper::setDrawing(bool drawing) {
  m_drawing = drawing;
  setCursor(drawing ? Qt::CrossCursor : Qt::ArrowCursor);
  update();
}

void SignaturePaper::setText(const QString &text) {
  m_text = text;
  update();
}

void SignaturePaper::paintEvent(QPaintEvent *) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const QRectF frame = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
  QPainterPath shape;
  shape.addRoundedRect(frame, 12, 12);
  p.fillPath(shape, paperColor());
  p.setPen(QPen(TmColors::divider(), 1));
  p.drawPath(shape);

  const QColor ink = signatureInk();
  // A height of 200 puts the line at y = 144; the mark's baseline is placed relative to it, 22
  // plus the font's descent higher.
  const qreal lineY = height() * 0.72;
  p.fillRect(QRectF(kInset, lineY, width() - 2 * kInset, 1), withAlpha(ink, 0.2));
  const QFont mark = roleFont(TextRole::heading, font());
  p.setFont(mark);
  p.setPen(withAlpha(ink, 0.4));
  const QFontMetricsF markMetrics(mark);
  p.drawText(QPointF(kInset, lineY - 22 - markMetrics.descent()), QStringLiteral("\u2715"));

  // Clipping starts after the outline is drawn, so strokes and text stop at the rounded corners
  // while the border keeps its full width.
  p.setClipPath(shape);
  if (m_drawing) {
    m_pad->paint(p, ink);
    return;
  }
  QFont script;
  script.setFamilies(signatureScriptFamilies());
  script.setItalic(true);
  script.setPointSizeF(56);
  const QString shown = m_text.trimmed().isEmpty() ? QStringLiteral(" ") : m_text.trimmed();
  const QFontMetricsF metrics(script);
  const qreal room = std::max<qreal>(1, width() - 2 * kInset);
  const qreal textWidth = std::max<qreal>(1, metrics.horizontalAdvance(shown));
  // Shrunk to fit, never enlarged.
  const qreal scale = std::min<qreal>(1, room / textWidth);
  p.setFont(script);
  p.setPen(ink);
  // With the origin at the centre, scaling a rectangle that is symmetric around it keeps the text
  // centred. Room for 400 and text 800 wide gives a scale of 0.5.
  p.translate(width() / 2.0, height() / 2.0);
  p.scale(scale, scale);
  p.drawText(QRectF(-textWidth / 2, -metrics.height() / 2, textWidth, metrics.height()), Qt::AlignCenter,
             shown);
}

void SignaturePaper::mousePressEvent(QMouseEvent *e) {
  if (!m_drawing || e->button() != Qt::LeftButton)
    return QWidget::mousePressEvent(e);
  m_pad->beginStroke(e->position());
}

void SignaturePaper::mouseMoveEvent(QMouseEvent *e) {
  // A move event reports no single button, so the set of held buttons is tested here.
  if (!m_drawing || !(e->buttons() & Qt::LeftButton))
    return QWidget::mouseMoveEvent(e);
  m_pad->extendStroke(e->position());
}

void SignaturePaper::mouseReleaseEvent(QMouseEvent *e) {
  if (!m_drawing || e->button() != Qt::LeftButton)
    return QWidget::mouseReleaseEvent(e);
  m_pad->endStroke();
}

} // namespace tallowmark
