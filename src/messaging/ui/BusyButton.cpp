#include "BusyButton.h"

#include "ChatLayout.h"

#include "identity/ui/IdentityGlyphs.h"
#include "ui/Palette.h"
#include "ui/Theme.h"

namespace tallowmark {

namespace {
// A label's "&" is a plain ampersand, not a shortcut mark.
QString shownText(const QString &label) {
  return QString(label).replace(QLatin1Char('&'), QStringLiteral("&&"));
}
} // namespace

BusyButton::BusyButton(const QString &label, IconKind icon, QWidget *parent)
    : QPushButton(shownText(label), parent), m_label(label),
      m_icon(makeIcon(icon, Qt::white, 18)) {
  setIcon(m_icon);
  setMinimumHeight(44);
  setCursor(Qt::PointingHandCursor);
  m_spinner = new BusySpinner(
      18, [] { return QColor(Qt::white); }, this);
  m_spinner->hide();
  onThemeRebuild(this, [this] {
    const QColor blue = QColor::fromRgba(kChatBlue);
    setStyleSheet(
        QStringLiteral("QPushButton { background: %1; color: white; border: none; border-radius: 10px; "
                       "font-weight: 600; padding: 0 16px; } QPushButton:disabled { background: %2; }")
            .arg(cssColor(blue), cssColor(withAlpha(blue, 0.6))));
  });
}

void BusyButton::setBusy(bool busy) {
  m_busy = busy;
  setText(busy ? m_busyText : shownText(m_label));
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
  m_spinner->move(16, (height() - 18) / 2);
}

} // namespace tallowmark
