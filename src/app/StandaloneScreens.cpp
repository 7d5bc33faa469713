#include "StandaloneScreens.h"

#include "ui/Icons.h"
#include "ui/Palette.h"
#include "ui/Theme.h"
#include "TmApp.h"

#include <QLabel>
#include <QVBoxLayout>

namespace tallowmark {

namespace {
QWidget *centredNotice(IconKind icon, const QString &heading, const QString &text, const char *name) {
  auto *page = new QWidget;
  page->setObjectName(QString::fromLatin1(name));
  auto *column = new QVBoxLayout(page);
  column->setContentsMargins(32, 32, 32, 32);
  column->setSpacing(14);
  column->addStretch(1);
  auto *iconView = new IconView(
      icon, 64, [] { return TmColors::textSecondary(); }, page);
  auto *title = new QLabel(heading, page);
  title->setObjectName(QStringLiteral("standaloneHeading"));
  title->setTextFormat(Qt::PlainText);
  title->setAlignment(Qt::AlignCenter);
  auto *message = new QLabel(text, page);
  message->setObjectName(QStringLiteral("standaloneMessage"));
  message->setTextFormat(Qt::PlainText);
  message->setAlignment(Qt::AlignCenter);
  message->setWordWrap(true);
  // A fixed width lets the wrapped text take the height it needs (a long data directory path).
  message->setFixedWidth(560);
  message->setTextInteractionFlags(Qt::TextSelectableByMouse);
  column->addWidget(iconView, 0, Qt::AlignHCenter);
  column->addWidget(title, 0, Qt::AlignHCenter);
  column->addWidget(message, 0, Qt::AlignHCenter);
  column->addStretch(1);
  onThemeRebuild(page, [title, message] {
    title->setStyleSheet(QStringLiteral("color: %1; font-size: 20pt; font-weight: 600;")
                             .arg(cssColor(TmColors::textPrimary())));
    message->setStyleSheet(
        QStringLiteral("color: %1; font-size: 11pt;").arg(cssColor(TmColors::textSecondary())));
  });
  return page;
}
} // namespace

QWidget *instanceConflictApp(const QString &message) {
  return themedApp(centredNotice(IconKind::lockOutline, QStringLiteral("Tallowmark is already running"),
                                 message, "instanceConflict"),
                   ThemeMode::system);
}

QWidget *startupErrorApp(const QString &errorText) {
  return themedApp(
      centredNotice(IconKind::error, QStringLiteral("Tallowmark could not start"), errorText, "startupError"),
      ThemeMode::system);
}

} // namespace tallowmark
