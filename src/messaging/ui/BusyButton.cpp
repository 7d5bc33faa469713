/*
 * A push button that swaps its label and icon for a busy text and a spinner while work runs. The
 * normal label is kept apart from the text shown, so it can change during the work and appears
 * once setBusy(false) is called.
 */
#include "BusyButton.h"

#include "ChatLayout.h"

#include "ui/Icons.h"
#include "ui/Palette.h"
#include "ui/Style.h"
#include "ui/Theme.h"
#include "ui/widgets/BusyIndicator.h"

namespace tallowmark {

namespace {
// A label's "&" is a plain ampersand, not a shortcut mark.
QString shownText(const QString &label) {
  // Qt reads a single "&" as a shortcut mark, so "Resolve & add" is passed on as "Resolve && add";
  // label() reverses this.
  return QString(label).replace(QLatin1Char('&'), QStringLiteral("&&"));
}
} // namespace

BusyButton::BusyButton(const QString &label, IconKind icon, QWidget *parent)
    : QPushButton(shownText(label), parent), m_label(label), m_icon(glyphIcon(icon, Tone::onAccent, 18)) {
  setIcon(m_icon);
  setMinimumHeight(44);
  setCursor(Qt::PointingHandCursor);
  m_spinner = new BusyIndicator(18, Tone::onAccent, this);
  m_spinner->hide();
  setButtonKind(this, ButtonKind::filled);
}

void BusyButton::setBusy(bool busy) {
  m_busy = busy;
  setText(busy ? m_busyText : shownText(m_label));
  // Leaving the busy state always enables the button, so a caller with further conditions must
  // call setEnabled() afterwards.
  setEnabled(!busy);
  setIcon(busy ? QIcon() : m_icon);
  m_spinner->setVisible(busy);
  m_spinner->move(16, (height() - 18) / 2);
}

void BusyButton::setLabel(const QString &label) {
  m_label = label;
  if (!m_busy)
    setText(shownText(label));
}

void BusyButton::setBusyText(const QString &text) {
  m_busyText = text;
  if (m_busy)
    setText(text);
}

QString BusyButton::label() const {
  return QString(text()).replace(QStringLiteral("&&"), QStringLiteral("&"));
}

void BusyButton::resizeEvent(QResizeEvent *e) {
  QPushButton::resizeEvent(e);
  // Keeps the spinner vertically centred: at a height of 44 its top is (44 - 18) / 2 = 13.
  m_spinner->move(16, (height() - 18) / 2);
}

} // namespace tallowmark
