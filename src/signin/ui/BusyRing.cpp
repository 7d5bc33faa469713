/*
 * Swaps a button's text and icon for an arc redrawn on a 60 ms timer, whose running state is the
 * on/off flag, and restores what setActive saved.
 */
#include "BusyRing.h"

#include <QAbstractButton>
#include <QPainter>
#include <QPixmap>

namespace tallowmark {

BusyRing::BusyRing(QAbstractButton *button, QColor color)
    : QObject(button), m_button(button), m_color(color) {
  m_timer.setInterval(60);
  connect(&m_timer, &QTimer::timeout, this, &BusyRing::paintFrame);
}

void BusyRing::setActive(bool on) {
  // Turning it on twice would save the ring itself as the icon to restore.
  if (!m_button || on == active())
    return;
  if (on) {
    m_label = m_button->text();
    m_icon = m_button->icon();
    m_iconSize = m_button->iconSize();
    m_button->setText(QString());
    m_button->setAccessibleDescription(QStringLiteral("Working"));
    m_timer.start();
    paintFrame();
  } else {
    m_timer.stop();
    m_button->setText(m_label);
    m_button->setIcon(m_icon);
    m_button->setIconSize(m_iconSize);
    m_button->setAccessibleDescription(QString());
  }
}

void BusyRing::paintFrame() {
  if (!m_button)
    return;
  constexpr int kSize = 22;
  QPixmap frame(kSize * 2, kSize * 2);
  frame.fill(Qt::transparent);
  {
    QPainter p(&frame);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(m_color, 4.5, Qt::SolidLine, Qt::RoundCap));
    // Qt counts arc angles in sixteenths of a degree. The minus turns the ring clockwise, 30
    // degrees a tick, so a full turn takes 12 ticks or 720 ms.
    p.drawArc(QRectF(5, 5, kSize * 2 - 10, kSize * 2 - 10), -m_angle * 16, 270 * 16);
  }
  frame.setDevicePixelRatio(2);
  m_button->setIconSize(QSize(kSize, kSize));
  m_button->setIcon(QIcon(frame));
  m_angle = (m_angle + 30) % 360;
}

} // namespace tallowmark
