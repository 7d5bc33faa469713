#include "Icons.h"

#include "ui/Palette.h"
#include "ui/Theme.h"

#include <QIcon>
#include <QPaintEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPen>
#include <QPixmap>
#include <QPointF>
#include <QPolygonF>
#include <QRectF>

namespace tallowmark {

void paintIcon(QPainter &p, IconKind kind, const QRectF &box, const QColor &color) {
  if (kind == IconKind::none)
    return;
  p.save();
  p.setRenderHint(QPainter::Antialiasing);
  const double s = std::min(box.width(), box.height());
  p.translate(box.center() - QPointF(s / 2, s / 2));
  p.scale(s / 24.0, s / 24.0);
  QPen pen(color, 2.0, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
  p.setPen(pen);
  p.setBrush(Qt::NoBrush);
  switch (kind) {
  case IconKind::none:
    break;
  case IconKind::checkCircle:
    p.setPen(Qt::NoPen);
    p.setBrush(color);
    p.drawEllipse(QRectF(2, 2, 20, 20));
    p.setPen(QPen(Qt::white, 2.2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.drawPolyline(QPolygonF({QPointF(7, 12.5), QPointF(10.5, 16), QPointF(17, 9)}));
    break;
  case IconKind::error:
    p.setPen(Qt::NoPen);
    p.setBrush(color);
    p.drawEllipse(QRectF(2, 2, 20, 20));
    p.setPen(QPen(Qt::white, 2.2, Qt::SolidLine, Qt::RoundCap));
    p.drawLine(QPointF(12, 7), QPointF(12, 13));
    p.drawPoint(QPointF(12, 16.5));
    break;
  case IconKind::infoOutline:
    p.drawEllipse(QRectF(3, 3, 18, 18));
    p.drawLine(QPointF(12, 11), QPointF(12, 16.5));
    p.drawPoint(QPointF(12, 7.5));
    break;
  case IconKind::warning: {
    QPainterPath tri;
    tri.moveTo(12, 3);
    tri.lineTo(22, 20);
    tri.lineTo(2, 20);
    tri.closeSubpath();
    p.drawPath(tri);
    p.drawLine(QPointF(12, 9), QPointF(12, 14));
    p.drawPoint(QPointF(12, 17));
    break;
  }
  case IconKind::lockOutline: {
    p.drawRoundedRect(QRectF(5, 10.5, 14, 10.5), 2, 2);
    QPainterPath shackle;
    shackle.moveTo(8, 10.5);
    shackle.lineTo(8, 7.5);
    shackle.arcTo(QRectF(8, 3, 8, 9), 180, -180);
    shackle.lineTo(16, 10.5);
    p.drawPath(shackle);
    p.drawLine(QPointF(12, 14.5), QPointF(12, 17));
    break;
  }
  case IconKind::chatBubbleOutline: {
    QPainterPath bubble;
    bubble.addRoundedRect(QRectF(3, 4, 18, 13), 3, 3);
    p.drawPath(bubble);
    p.drawPolyline(QPolygonF({QPointF(7, 17), QPointF(7, 21), QPointF(11.5, 17)}));
    break;
  }
  case IconKind::search:
    p.drawEllipse(QRectF(4, 4, 12, 12));
    p.drawLine(QPointF(14.5, 14.5), QPointF(20, 20));
    break;
  case IconKind::close:
    p.drawLine(QPointF(6, 6), QPointF(18, 18));
    p.drawLine(QPointF(18, 6), QPointF(6, 18));
    break;
  case IconKind::copy:
    p.drawRoundedRect(QRectF(8, 8, 12, 13), 2, 2);
    p.drawPolyline(
        QPolygonF({QPointF(5, 16), QPointF(4, 16), QPointF(4, 4), QPointF(15, 4), QPointF(15, 5)}));
    break;
  case IconKind::person:
    p.drawEllipse(QRectF(8, 3.5, 8, 8));
    p.drawArc(QRectF(4, 13, 16, 14), 0, 180 * 16);
    break;
  case IconKind::settings:
    p.drawEllipse(QRectF(9, 9, 6, 6));
    for (int i = 0; i < 8; ++i) {
      p.save();
      p.translate(12, 12);
      p.rotate(i * 45);
      p.drawLine(QPointF(0, -6), QPointF(0, -9));
      p.restore();
    }
    p.drawEllipse(QRectF(6, 6, 12, 12));
    break;
  case IconKind::home:
    p.drawPolyline(QPolygonF({QPointF(3, 11), QPointF(12, 3.5), QPointF(21, 11)}));
    p.drawPolyline(QPolygonF({QPointF(5.5, 9.5), QPointF(5.5, 20), QPointF(18.5, 20), QPointF(18.5, 9.5)}));
    break;
  case IconKind::key:
    p.drawEllipse(QRectF(3, 8, 8, 8));
    p.drawPolyline(QPolygonF({QPointF(11, 12), QPointF(21, 12), QPointF(21, 15)}));
    p.drawLine(QPointF(17, 12), QPointF(17, 15));
    break;
  case IconKind::people:
    p.drawEllipse(QRectF(4, 5, 7, 7));
    p.drawEllipse(QRectF(13, 5, 7, 7));
    p.drawArc(QRectF(1.5, 14, 11, 10), 0, 180 * 16);
    p.drawArc(QRectF(11.5, 14, 11, 10), 0, 180 * 16);
    break;
  case IconKind::history:
    p.drawArc(QRectF(3, 3, 18, 18), 200 * 16, -310 * 16);
    p.drawPolyline(QPolygonF({QPointF(12, 7.5), QPointF(12, 12), QPointF(15, 14)}));
    p.drawPolyline(QPolygonF({QPointF(2.5, 8.5), QPointF(3.7, 12.3), QPointF(7, 10)}));
    break;
  }
  p.restore();
}

QIcon makeIcon(IconKind kind, const QColor &color, int size) {
  QPixmap pm(size * 2, size * 2);
  pm.fill(Qt::transparent);
  {
    QPainter p(&pm);
    paintIcon(p, kind, QRectF(0, 0, size * 2, size * 2), color);
  }
  pm.setDevicePixelRatio(2);
  return QIcon(pm);
}

IconView::IconView(IconKind kind, double size, std::function<QColor()> color, QWidget *parent)
    : QWidget(parent), m_kind(kind), m_color(std::move(color)) {
  setObjectName(QStringLiteral("icon"));
  setFixedSize(int(size + 0.5), int(size + 0.5));
}

void IconView::setKind(IconKind kind) {
  m_kind = kind;
  update();
}

void IconView::setColorSource(std::function<QColor()> color) {
  m_color = std::move(color);
  update();
}

void IconView::paintEvent(QPaintEvent *) {
  QPainter p(this);
  paintIcon(p, m_kind, rect(), m_color());
}

} // namespace tallowmark
