/*
 * A round marker of fixed size whose fill can be changed later, while its size and optional ring
 * are set once at construction.
 */
#pragma once

#include <QColor>
#include <QWidget>
#include <optional>

namespace tallowmark {

class StatusDot : public QWidget {
  Q_OBJECT
public:
  StatusDot(QColor color, double size = 10, std::optional<QColor> ring = std::nullopt,
            QWidget *parent = nullptr);
  void setColor(QColor color);
  QColor color() const { return m_color; }

protected:
  void paintEvent(QPaintEvent *) override;

private:
  QColor m_color;
  double m_size;
  std::optional<QColor> m_ring;
};

} // namespace tallowmark
