// The one busy indicator of the kit: a turning arc while the length of the work is unknown, or a
// ring filled to a fraction when it is known. It turns only while shown. ButtonBusy shows the same
// arc on a button in place of its label and icon.
#pragma once

#include "ui/Style.h"

#include <QIcon>
#include <QObject>
#include <QPointer>
#include <QSize>
#include <QString>
#include <QTimer>
#include <QWidget>

#include <optional>

class QAbstractButton;
class QPainter;

namespace tallowmark {

class BusyIndicator : public QWidget {
  Q_OBJECT
public:
  // A stroke of 0 takes one ninth of the size, at least 2.
  BusyIndicator(int size, Tone tone = Tone::accent, QWidget *parent = nullptr, double stroke = 0);
  // A fraction from 0 to 1 shows that much of a ring; nullopt turns the arc again.
  void setValue(std::optional<double> fraction);
  std::optional<double> value() const { return m_value; }

  // One frame of the turning arc, in box.
  static void paintFrame(QPainter &p, const QRectF &box, int step, const QColor &color, double stroke);
  // One frame as an icon whose colour is read when it is drawn.
  static QIcon frame(int step, Tone tone, int size, double stroke = 0);
  // A ring filled to a fraction from 0 to 1, on a divider-coloured track.
  static void paintRing(QPainter &p, const QRectF &box, double fraction, const QColor &color, double stroke);
  // The same as an icon whose colours are read when it is drawn.
  static QIcon ring(double fraction, Tone tone, int size, double stroke = 0);

protected:
  void paintEvent(QPaintEvent *) override;
  void showEvent(QShowEvent *) override;
  void hideEvent(QHideEvent *) override;

private:
  Tone m_tone;
  double m_stroke;
  std::optional<double> m_value;
  QTimer *m_timer;
  int m_step = 0;
};

class ButtonBusy : public QObject {
  Q_OBJECT
public:
  // With a label, the button reads it while busy (next to the arc); without, the arc stands alone.
  ButtonBusy(QAbstractButton *button, Tone tone = Tone::onAccent, QString busyLabel = {});
  // On: the label and icon give way to the arc; off: they come back.
  void setActive(bool active);
  bool active() const { return m_timer.isActive(); }

private:
  void nextFrame();

  QPointer<QAbstractButton> m_button;
  Tone m_tone;
  QString m_busyLabel;
  QTimer m_timer;
  int m_step = 0;
  QString m_label;
  QIcon m_icon;
  QSize m_iconSize;
};

} // namespace tallowmark
