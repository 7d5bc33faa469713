/*
 * Draws a spinning arc or a progress ring, as a widget, as an icon or on a button. In
 * BusyIndicator the timer runs only while the widget is shown without a value; setValue(),
 * showEvent() and hideEvent() keep to that together. ButtonBusy borrows a button's text and icon
 * while active and puts them back when switched off, so changes made to them in between are lost.
 */
#include "BusyIndicator.h"

#include "ui/GlyphPainter.h"
#include "ui/Palette.h"

#include <QAbstractButton>
#include <QPainter>
#include <QPen>

#include <algorithm>

namespace tallowmark {

namespace {
constexpr int kFrameMs = 80;

// A stroke of zero or less means automatic: a ninth of the size but at least 2, so size 36 gives 4
// and size 12 gives 2.
double strokeFor(double stroke, double size) {
  return stroke > 0 ? stroke : std::max(2.0, size / 9.0);
}
} // namespace

BusyIndicator::BusyIndicator(int size, Tone tone, QWidget *parent, double stroke)
    : QWidget(parent), m_tone(tone), m_stroke(stroke) {
  setObjectName(QStringLiteral("busyIndicator"));
  setAccessibleName(QStringLiteral("Loading"));
  setFixedSize(size, size);
  m_timer = new QTimer(this);
  m_timer->setInterval(kFrameMs);
  connect(m_timer, &QTimer::timeout, this, [this] {
    // Twelve steps of 30 degrees close the circle, so the wrap to 0 is seamless; at 80 ms each a
    // turn takes 960 ms.
    m_step = (m_step + 1) % 12;
    update();
  });
}

void BusyIndicator::setValue(std::optional<double> fraction) {
  m_value = fraction ? std::optional<double>(std::clamp(*fraction, 0.0, 1.0)) : std::nullopt;
  setProperty("value", m_value ? QVariant(*m_value) : QVariant());
  // A hidden widget leaves its timer alone, since showEvent() starts it later if there is still no
  // value.
  if (isVisible()) {
    if (m_value)
      m_timer->stop();
    else
      m_timer->start();
  }
  update();
}

void BusyIndicator::paintFrame(QPainter &p, const QRectF &box, int step, const QColor &color, double stroke) {
  p.save();
  p.setRenderHint(QPainter::Antialiasing);
  const double w = strokeFor(stroke, std::min(box.width(), box.height()));
  p.setPen(QPen(color, w, Qt::SolidLine, Qt::RoundCap));
  p.setBrush(Qt::NoBrush);
  // Qt counts arcs in sixteenths of a degree, counter-clockwise from three o'clock, so the minus
  // sign turns the arc clockwise: step 3 starts at six o'clock. The inset of half the pen plus one
  // keeps the stroke inside the box.
  p.drawArc(box.adjusted(w / 2 + 1, w / 2 + 1, -w / 2 - 1, -w / 2 - 1), -step * 30 * 16, 270 * 16);
  p.restore();
}

QIcon BusyIndicator::frame(int step, Tone tone, int size, double stroke) {
  // The tone is captured rather than its colour, so the colour is looked up when the icon is
  // painted.
  return GlyphPainter::liveIcon(size, [step, tone, stroke](QPainter &p, const QRectF &box) {
    paintFrame(p, box, step, toneColor(tone), stroke);
  });
}

void BusyIndicator::paintRing(QPainter &p, const QRectF &box, double fraction, const QColor &color,
                              double stroke) {
  p.save();
  p.setRenderHint(QPainter::Antialiasing);
  const double w = strokeFor(stroke, std::min(box.width(), box.height()));
  const QRectF ring = box.adjusted(w / 2 + 1, w / 2 + 1, -w / 2 - 1, -w / 2 - 1);
  p.setBrush(Qt::NoBrush);
  p.setPen(QPen(TmColors::divider(), w));
  p.drawEllipse(ring);
  p.setPen(QPen(color, w, Qt::SolidLine, Qt::RoundCap));
  // Starts at twelve o'clock and runs clockwise: a fraction of 0.25 sweeps -1440 sixteenths, a
  // quarter turn.
  p.drawArc(ring, 90 * 16, -int(std::clamp(fraction, 0.0, 1.0) * 360 * 16));
  p.restore();
}

QIcon BusyIndicator::ring(double fraction, Tone tone, int size, double stroke) {
  return GlyphPainter::liveIcon(size, [fraction, tone, stroke](QPainter &p, const QRectF &box) {
    paintRing(p, box, fraction, toneColor(tone), stroke);
  });
}

void BusyIndicator::paintEvent(QPaintEvent *) {
  QPainter p(this);
  const QColor color = toneColor(m_tone);
  if (!m_value)
    paintFrame(p, QRectF(rect()), m_step, color, m_stroke);
  else
    paintRing(p, QRectF(rect()), *m_value, color, m_stroke);
}

void BusyIndicator::showEvent(QShowEvent *) {
  if (!m_value)
    m_timer->start();
}

void BusyIndicator::hideEvent(QHideEvent *) {
  m_timer->stop();
}

ButtonBusy::ButtonBusy(QAbstractButton *button, Tone tone, QString busyLabel)
    : QObject(button), m_button(button), m_tone(tone), m_busyLabel(std::move(busyLabel)) {
  m_timer.setInterval(kFrameMs);
  connect(&m_timer, &QTimer::timeout, this, &ButtonBusy::nextFrame);
}

void ButtonBusy::setActive(bool on) {
  // A repeated activation must stop here, or the busy label would be saved as the button's own
  // text.
  if (!m_button || on == active())
    return;
  if (on) {
    m_label = m_button->text();
    m_icon = m_button->icon();
    m_iconSize = m_button->iconSize();
    m_button->setText(m_busyLabel);
    m_button->setAccessibleDescription(QStringLiteral("Working"));
    m_button->setIconSize(QSize(18, 18));
    m_timer.start();
    // Sets the first frame now instead of leaving the old icon up until the timer's first tick.
    nextFrame();
  } else {
    m_timer.stop();
    m_button->setText(m_label);
    m_button->setIcon(m_icon);
    m_button->setIconSize(m_iconSize);
    m_button->setAccessibleDescription(QString());
  }
}

void ButtonBusy::nextFrame() {
  if (!m_button)
    return;
  m_button->setIcon(BusyIndicator::frame(m_step, m_tone, 18, 2.5));
  m_step = (m_step + 1) % 12;
}

} // namespace tallowmark
