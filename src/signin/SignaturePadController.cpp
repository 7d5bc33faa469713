/*
 * Keeps the pad's strokes as lists of points and draws them through one paint routine, used for
 * the given painter and for the exported PNG alike. A stroke starts as a single point and grows
 * only while m_drawing is set. Changes to the strokes emit changed().
 */
#include "SignaturePadController.h"

#include <QBuffer>
#include <QImage>
#include <QPen>

#include <cmath>

namespace tallowmark {

SignaturePadController::SignaturePadController(QObject *parent) : QObject(parent) {}

void SignaturePadController::beginStroke(const QPointF &at) {
  m_strokes.append(QPolygonF{at});
  m_drawing = true;
  emit changed();
}

void SignaturePadController::extendStroke(const QPointF &at) {
  // Moves without a press are ignored, as are those that follow an undo or clear in mid-stroke.
  if (!m_drawing || m_strokes.isEmpty())
    return;
  m_strokes.last().append(at);
  emit changed();
}

void SignaturePadController::endStroke() {
  // The strokes stay as they are, so no changed() is needed.
  m_drawing = false;
}

void SignaturePadController::undo() {
  if (m_strokes.isEmpty())
    return;
  m_strokes.removeLast();
  // Without this, further moves of a stroke just undone would be appended to the one before it.
  m_drawing = false;
  emit changed();
}

void SignaturePadController::clear() {
  if (m_strokes.isEmpty())
    return;
  m_strokes.clear();
  m_drawing = false;
  emit changed();
}

void SignaturePadController::paint(QPainter &p, const QColor &ink) const {
  p.save();
  p.setRenderHint(QPainter::Antialiasing);
  QPen pen(ink, kStrokeWidth, Qt::SolidLine, Qt::FlatCap, Qt::MiterJoin);
  p.setPen(pen);
  p.setBrush(Qt::NoBrush);
  for (const QPolygonF &stroke : m_strokes) {
    // A polyline needs two points to show anything. The dot has a radius of 1.75, so it is as wide
    // as the 3.5 pen.
    if (stroke.size() == 1) {
      // A tap leaves a dot, as a pen would.
      p.setPen(Qt::NoPen);
      p.setBrush(ink);
      p.drawEllipse(stroke.first(), kStrokeWidth / 2, kStrokeWidth / 2);
      p.setBrush(Qt::NoBrush);
      p.setPen(pen);
    } else {
      p.drawPolyline(stroke);
    }
  }
  p.restore();
}

std::optional<QByteArray> SignaturePadController::exportPng(const QColor &ink) const {
  if (m_strokes.isEmpty())
    return std::nullopt;
  QRectF box = m_strokes.first().boundingRect();
  for (const QPolygonF &stroke : m_strokes)
    box = box.united(stroke.boundingRect());
  // Gives a lone tap an area: its box at (10, 10) has no size and grows to 7 by 7, starting at
  // (6.5, 6.5).
  box.adjust(-kStrokeWidth, -kStrokeWidth, kStrokeWidth, kStrokeWidth);
  const int width = int(std::floor(box.width()));
  const int height = int(std::floor(box.height()));
  if (width <= 0 || height <= 0)
    return std::nullopt;
  QImage image(width, height, QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::transparent);
  {
    QPainter p(&image);
    // Moves the corner of the box to the image's origin, since strokes are stored in pad
    // coordinates.
    p.translate(-box.topLeft());
    paint(p, ink);
  }
  QByteArray png;
  QBuffer buffer(&png);
  buffer.open(QIODevice::WriteOnly);
  if (!image.save(&buffer, "PNG"))
    return std::nullopt;
  return png;
}

} // namespace tallowmark
