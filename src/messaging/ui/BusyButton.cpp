#include "BusyButton.h"

#include "ChatLayout.h"

#include "identity/ui/IdentityGlyphs.h"
#include "ui/Palette.h"
#include "ui/Theme.h"

namespace tallowmark {

BusyButton::BusyButton(const QString &label, IconKind icon, QWidget *parent)
    : QPushButton(QString(label).replace(QLatin1Char('&'), QStringLiteral("&&")), parent), m_label(label),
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
  setText(busy ? QStringLiteral("Resolving on the network…")
               : QString(m_label).replace(QLatin1Char('&'), QStringLiteral("&&")));
  setEnabled(!busy);
  setIcon(busy ? QIcon() : m_icon);
  m_spinner->setVisible(busy);
  m_spinner->move(16, (height() - 18) / 2);
}

QString BusyButton::label() const {
  return QString(text()).replace(QStringLiteral("&&"), QStringLiteral("&"));
}

void BusyButton::resizeEvent(QResizeEvent *e) {
  QPushButton::resizeEvent(e);
  m_spinner->move(16, (height() - 18) / 2);
}

} // namespace tallowmark
