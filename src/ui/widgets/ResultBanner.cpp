/*
 * Shows an outcome as a tinted rounded box holding an icon, an optional title and a message. The
 * constructor builds the children once; it and set() then both go through restyle(), which derives
 * icon, tones, title visibility and accessible name from the stored kind, the title and the
 * message. The message is kept only in its label, so the label must be filled before restyle()
 * reads it. kindColor() is the one source of colour for the frame and the icon.
 */
#include "ResultBanner.h"

#include "ui/Icons.h"
#include "ui/Palette.h"
#include "ui/Style.h"
#include "ui/Theme.h"

#include <QAccessible>
#include <QAccessibleEvent>
#include <QHBoxLayout>
#include <QPaintEvent>
#include <QPainter>
#include <QPen>
#include <QRectF>
#include <QSize>
#include <QSizePolicy>
#include <QString>
#include <QVBoxLayout>

namespace tallowmark {

namespace {
void announce(QWidget *w) {
  // The banner is a live region: assistive tools announce its new text.
  QAccessibleEvent ev(w, QAccessible::Alert);
  QAccessible::updateAccessibility(&ev);
}
} // namespace

ResultBanner::ResultBanner(ResultKind kind, const QString &message, std::optional<QString> title,
                           QWidget *parent)
    : QWidget(parent), m_kind(kind), m_titleText(std::move(title)) {
  setObjectName(QStringLiteral("resultBanner"));
  // As tall as its text, never stretched by the form around it.
  QSizePolicy policy(QSizePolicy::Expanding, QSizePolicy::Maximum);
  policy.setHeightForWidth(true);
  setSizePolicy(policy);
  auto *row = new QHBoxLayout(this);
  row->setContentsMargins(12, 10, 12, 10);
  row->setSpacing(10);
  // Starts without a picture because restyle() picks the real one at the end of the constructor.
  // The callback captures this, which holds since the icon is a child of the banner.
  m_icon = new IconView(
      IconKind::none, 20, [this] { return kindColor(); }, this);
  auto *column = new QVBoxLayout;
  column->setSpacing(2);
  m_title = new QLabel(this);
  m_title->setObjectName(QStringLiteral("resultBannerTitle"));
  m_title->setTextFormat(Qt::PlainText);
  m_title->setWordWrap(true);
  m_message = new QLabel(message, this);
  m_message->setObjectName(QStringLiteral("resultBannerMessage"));
  m_message->setTextFormat(Qt::PlainText);
  m_message->setWordWrap(true);
  m_message->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
  column->addWidget(m_title);
  column->addWidget(m_message);
  // Height a wrapped label asks for beyond its lines goes below the text, not between.
  column->addStretch(1);
  row->addWidget(m_icon, 0, Qt::AlignTop);
  row->addLayout(column, 1);
  restyle();
}

void ResultBanner::set(ResultKind kind, const QString &message, std::optional<QString> title) {
  m_kind = kind;
  m_titleText = std::move(title);
  m_message->setText(message);
  restyle();
  // Comes last so that the accessible name is already the new one when the alert goes out. The
  // constructor raises no alert for the first text.
  announce(this);
}

QString ResultBanner::message() const {
  return m_message->text();
}

QSize ResultBanner::sizeHint() const {
  const QSize base = QWidget::sizeHint();
  // The height is taken at the width the banner has now, and the base hint serves only while that
  // width is 0. With a base width of 300 and a real width of 200, the result is 300 by the height
  // needed at 200.
  const int w = width() > 0 ? width() : base.width();
  return {base.width(), std::max(heightForWidth(w), 0)};
}

QColor ResultBanner::kindColor() const {
  switch (m_kind) {
  case ResultKind::success:
    return TmColors::online();
  case ResultKind::error:
    return TmColors::danger();
  case ResultKind::info:
    break;
  }
  return TmColors::accent();
}

void ResultBanner::restyle() {
  m_icon->setKind(m_kind == ResultKind::success ? IconKind::checkCircle
                  : m_kind == ResultKind::error ? IconKind::error
                                                : IconKind::infoOutline);
  // Only a missing title hides the label; a title that is present but empty stays visible.
  m_title->setVisible(m_titleText.has_value());
  m_title->setText(m_titleText.value_or(QString()));
  setTextRole(m_title, TextRole::bodyStrong,
              m_kind == ResultKind::success ? Tone::online
              : m_kind == ResultKind::error ? Tone::danger
                                            : Tone::accent);
  setTextRole(m_message, TextRole::body);
  setAccessibleName(m_titleText ? *m_titleText + QStringLiteral(": ") + m_message->text()
                                : m_message->text());
  update();
}

void ResultBanner::paintEvent(QPaintEvent *) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const QColor k = kindColor();
  p.setPen(QPen(withAlpha(k, 0.55), 1));
  p.setBrush(withAlpha(k, 0.1));
  // The 1-wide pen is centred on the outline, so the half-unit inset keeps the whole stroke
  // inside: at width 200 the outline runs from 0.5 to 199.5.
  p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 10, 10);
}

} // namespace tallowmark
