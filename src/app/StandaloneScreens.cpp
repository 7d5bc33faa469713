/*
 * Builds the two notices shown when start-up stops: one centred column of icon, heading and
 * message, wrapped in a themed frame. Both entry points differ in icon, heading and object name,
 * and share centredNotice for the layout. No settings are read here, so the look follows the
 * desktop.
 */
#include "StandaloneScreens.h"

#include "TmApp.h"
#include "ui/Icons.h"
#include "ui/Palette.h"
#include "ui/Style.h"
#include "ui/Theme.h"

#include <QLabel>
#include <QVBoxLayout>

namespace tallowmark {

namespace {
// The page is returned without a parent; the frame it is handed to takes it as its home.
QWidget *centredNotice(IconKind icon, const QString &heading, const QString &text, const char *name) {
  auto *page = new QWidget;
  page->setObjectName(QString::fromLatin1(name));
  auto *column = new QVBoxLayout(page);
  column->setContentsMargins(32, 32, 32, 32);
  column->setSpacing(14);
  // This stretch and the equal one at the end share the spare height, which keeps the column in
  // the middle.
  column->addStretch(1);
  auto *iconView = new IconView(
      icon, 64, [] { return TmColors::textSecondary(); }, page);
  auto *title = new QLabel(heading, page);
  title->setObjectName(QStringLiteral("standaloneHeading"));
  title->setTextFormat(Qt::PlainText);
  title->setAlignment(Qt::AlignCenter);
  auto *message = new QLabel(text, page);
  message->setObjectName(QStringLiteral("standaloneMessage"));
  // The text comes from outside, so characters that look like markup must appear as they are.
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
  setTextRole(title, TextRole::title);
  setTextRole(message, TextRole::body, Tone::secondary);
  return page;
}
} // namespace

QWidget *instanceConflictApp(const QString &message) {
  // No navigator key is passed, so the main navigator's key is not attached to this frame.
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
