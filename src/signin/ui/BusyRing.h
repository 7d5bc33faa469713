// A turning ring shown on a button in place of its label while the button's work runs.
#pragma once

#include <QColor>
#include <QIcon>
#include <QObject>
#include <QPointer>
#include <QSize>
#include <QString>
#include <QTimer>

class QAbstractButton;

namespace tallowmark {

class BusyRing : public QObject {
  Q_OBJECT
public:
  BusyRing(QAbstractButton *button, QColor color);
  // On: the label and icon give way to the ring; off: they come back.
  void setActive(bool active);
  bool active() const { return m_timer.isActive(); }

private:
  void paintFrame();

  QPointer<QAbstractButton> m_button;
  QColor m_color;
  QTimer m_timer;
  int m_angle = 0;
  QString m_label;
  QIcon m_icon;
  QSize m_iconSize;
};

} // namespace tallowmark
