// The initials avatar of every chat, group, dashboard and peers screen: a circle in the given
// colour at 90 % with white semi-bold initials, optionally with a status dot over its lower
// right.
#pragma once

#include <QColor>
#include <QString>
#include <QWidget>

#include <functional>
#include <optional>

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
  // A dot of the given size; it stands out of the circle by `overhang` on both sides and is
  // ringed in `ring`. Both colours are read at paint time, so they follow the palette.
  void setDot(std::function<QColor()> color, double size, std::function<QColor()> ring, double overhang = 1);
  std::optional<QColor> dotColor() const;

  // The accent colour of the avatar of an id (a peer's VLAD, a group's id), as ARGB: the same
  // id always gets the same one of a few colours.
  static quint32 accentFor(const QString &id);
  // One or two letters of a display name; "?" for a blank one.
  static QString initialsFor(const QString &name);

  // The same circle painted into a box of side 2·radius (the list delegates draw it so).
  static void paint(QPainter &p, const QRectF &box, const QString &initials, const QColor &color);

protected:
  void paintEvent(QPaintEvent *) override;

private:
  QString m_initials;
  QColor m_color;
  double m_radius;
  std::function<QColor()> m_dot;
  double m_dotSize = 0;
  double m_overhang = 0;
  std::function<QColor()> m_ring;
};

} // namespace tallowmark
