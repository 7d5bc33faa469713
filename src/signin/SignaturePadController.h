// The strokes of the drawing pad, without a widget: the pad paints them, the page undoes,
// clears and exports them.
#pragma once

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QPainter>
#include <QPointF>
#include <QPolygonF>

#include <optional>

namespace tallowmark {

class SignaturePadController : public QObject {
  Q_OBJECT
public:
  static constexpr qreal kStrokeWidth = 3.5;

  explicit SignaturePadController(QObject *parent = nullptr);

  const QList<QPolygonF> &strokes() const { return m_strokes; }
  bool isEmpty() const { return m_strokes.isEmpty(); }

  // A stroke is begun by a press, grown by each move and ends with the release.
  void beginStroke(const QPointF &at);
  void extendStroke(const QPointF &at);
  void endStroke();
  void undo();
  void clear();

  // Paints the strokes with the pad's pen (butt ends, mitred joins) in the given colour.
  void paint(QPainter &p, const QColor &ink) const;
  // The strokes on a transparent image cropped to their bounding box enlarged by the stroke
  // width on every side; none when there are no strokes.
  std::optional<QByteArray> exportPng(const QColor &ink) const;

signals:
  void changed();

private:
  QList<QPolygonF> m_strokes;
  bool m_drawing = false;
};

} // namespace tallowmark
