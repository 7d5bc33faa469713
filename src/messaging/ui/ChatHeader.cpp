/*
 * The bar above a conversation, with an optional back button, a title area and trailing widgets.
 * The constructor builds the layout once, then fills it through setContact() and setSubtitle(),
 * which also serve later updates. The full title is stored separately and elide() derives the
 * visible text from it whenever the title or the room changes. Taps are caught by an event filter
 * on the title area and its children, so trailing widgets keep their own clicks.
 */
#include "ChatHeader.h"

#include "ChatLayout.h"
#include "ui/Icons.h"
#include "ui/Style.h"
#include "ui/widgets/Avatar.h"

#include "ui/Palette.h"
#include "ui/Theme.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QToolButton>
#include <QVBoxLayout>

namespace tallowmark {

namespace {
class VerifiedMark : public QWidget {
public:
  explicit VerifiedMark(QWidget *parent) : QWidget(parent) {
    setObjectName(QStringLiteral("chatHeaderVerified"));
    setFixedSize(16, 16);
    setToolTip(QStringLiteral("Verified identity"));
  }

protected:
  void paintEvent(QPaintEvent *) override {
    QPainter p(this);
    paintIcon(p, IconKind::verified, QRectF(rect()), toneColor(Tone::accent));
  }
};
} // namespace

ChatHeader::ChatHeader(const QString &initials, const QColor &avatarColor, const QString &title,
                       QWidget *subtitle, bool verified, Action back, Action tap,
                       const QList<QWidget *> &trailing, QWidget *parent)
    : QWidget(parent), m_tap(std::move(tap)) {
  setObjectName(QStringLiteral("chatHeader"));
  setFixedHeight(kHeight);
  auto *row = new QHBoxLayout(this);
  // The bottom margin of 1 leaves room for the divider line drawn in paintEvent().
  row->setContentsMargins(8, 0, 12, 1);
  row->setSpacing(8);
  if (back) {
    auto *button = new QToolButton(this);
    button->setObjectName(QStringLiteral("chatHeaderBack"));
    button->setToolTip(QStringLiteral("Back"));
    button->setAccessibleName(QStringLiteral("Back"));
    button->setAutoRaise(true);
    button->setIconSize(QSize(22, 22));
    button->setCursor(Qt::PointingHandCursor);
    button->setIcon(glyphIcon(IconKind::arrowBack, Tone::primary, 22));
    // The action is captured by value because the click comes long after the constructor's
    // parameter is gone.
    connect(button, &QToolButton::clicked, this, [back] { back(); });
    row->addWidget(button);
  } else {
    row->addSpacing(4);
  }

  m_titleArea = new QWidget(this);
  m_titleArea->setObjectName(QStringLiteral("chatHeaderTitleArea"));
  auto *area = new QHBoxLayout(m_titleArea);
  area->setContentsMargins(0, 0, 0, 0);
  area->setSpacing(10);
  m_avatar = new Avatar(initials, avatarColor, 18, m_titleArea);
  area->addWidget(m_avatar);
  auto *columnHost = new QWidget(m_titleArea);
  m_column = new QVBoxLayout(columnHost);
  m_column->setContentsMargins(0, 0, 0, 0);
  m_column->setSpacing(1);
  auto *titleRow = new QHBoxLayout;
  titleRow->setSpacing(4);
  m_title = new QLabel(columnHost);
  m_title->setObjectName(QStringLiteral("chatHeaderTitle"));
  m_title->setTextFormat(Qt::PlainText);
  m_title->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
  // Needed even without a tap action, since a resize of the label triggers a new elision.
  m_title->installEventFilter(this);
  m_verified = new VerifiedMark(columnHost);
  titleRow->addWidget(m_title, 0);
  titleRow->addWidget(m_verified);
  titleRow->addStretch(1);
  // Centred in the bar: stretches above the title and below the subtitle.
  m_column->addStretch(1);
  m_column->addLayout(titleRow);
  m_column->addStretch(1);
  area->addWidget(columnHost, 1);
  row->addWidget(m_titleArea, 1);
  if (m_tap) {
    m_titleArea->setCursor(Qt::PointingHandCursor);
    m_titleArea->installEventFilter(this);
    // A press on the avatar or a label goes to that child first, so each needs the filter. The
    // subtitle doesn't exist yet and gets its filter in setSubtitle().
    for (auto *child : m_titleArea->findChildren<QWidget *>())
      child->installEventFilter(this);
  }
  for (QWidget *w : trailing)
    row->addWidget(w);
  // Comes before setContact(), whose elision measures the text with the label's font.
  setTextRole(m_title, TextRole::subheading);
  setContact(initials, avatarColor, title, verified);
  setSubtitle(subtitle);
}

void ChatHeader::setContact(const QString &initials, const QColor &avatarColor, const QString &title,
                            bool verified) {
  m_avatar->set(initials, avatarColor);
  m_fullTitle = title;
  m_title->setAccessibleName(title);
  m_verified->setVisible(verified);
  elide();
}

void ChatHeader::setSubtitle(QWidget *subtitle) {
  // Passing the current subtitle again must not delete it, as the next step would. The header owns
  // the subtitle, so callers must not delete it themselves; null just removes it.
  if (m_subtitle == subtitle)
    return;
  delete m_subtitle;
  m_subtitle = subtitle;
  if (subtitle) {
    // Inserts before the closing stretch: the column holds a stretch, the title row and a stretch,
    // so the index is 3 - 1 = 2.
    m_column->insertWidget(m_column->count() - 1, subtitle);
    if (m_tap)
      subtitle->installEventFilter(this);
  }
}

QString ChatHeader::title() const {
  return m_fullTitle;
}

bool ChatHeader::verified() const {
  // isVisible() would be false for as long as the header itself isn't shown; isHidden() reflects
  // only what setContact() chose.
  return !m_verified->isHidden();
}

void ChatHeader::elide() {
  // The room left beside the mark in the title area.
  const int room = std::max(40, m_titleArea->width() - 36 - 10 - 24);
  m_title->setText(m_title->fontMetrics().elidedText(m_fullTitle, Qt::ElideRight, room));
}

void ChatHeader::resizeEvent(QResizeEvent *) {
  elide();
}

bool ChatHeader::eventFilter(QObject *watched, QEvent *event) {
  if (m_tap && event->type() == QEvent::MouseButtonRelease &&
      static_cast<QMouseEvent *>(event)->button() == Qt::LeftButton) {
    auto *w = qobject_cast<QWidget *>(watched);
    if (w && (w == m_titleArea || m_titleArea->isAncestorOf(w))) {
      m_tap();
      // Consuming the release stops it from passing on to a parent that is filtered too, which
      // would run the action again for the same tap.
      return true;
    }
  }
  // This settles, because the text depends on the width of the title area and not on the label's
  // own.
  if (watched == m_title && event->type() == QEvent::Resize)
    elide();
  return QWidget::eventFilter(watched, event);
}

void ChatHeader::paintEvent(QPaintEvent *) {
  QPainter p(this);
  p.fillRect(rect(), TmColors::background());
  p.fillRect(QRect(0, height() - 1, width(), 1), TmColors::divider());
}

} // namespace tallowmark
