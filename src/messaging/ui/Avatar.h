// The initials avatar: a circle in the given colour at 90 % with white semi-bold initials.
#pragma once

#include <QColor>
#include <QWidget>

class QPainter;

namespace tallowmark {

class Avatar : public QWidget {
  Q_OBJECT
public:
  Avatar(const QString &initials, const QColor &color, double radius, QWidget *parent = nullptr);

  QString initials() const { return m_initials; }
  QColor color() const { return m_color; }
  double radius() const { return m_radius; }
  void set(const QString &initials, const QColor &color);

  // The same circle painted into a box of side 2·radius (the list delegates draw it so).
  static void paint(QPainter &p, const QRectF &box, const QString &initials, const QColor &color);

protected:
  void paintEvent(QPaintEvent *) override;

private:
  QString m_initials;
  QColor m_color;
  double m_radius;
};

} // namespace tallowmark
