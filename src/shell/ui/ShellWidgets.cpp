/*
 * Paints the bottom tab by hand and runs the drawer as a child widget that covers its whole
 * parent, with a panel at its left edge. Opening the drawer notes the focused widget, fits the
 * drawer to the parent, shows it and moves the focus to its first shown entry; closing hides it
 * and hands the focus back. Tab, the arrows and opening all work on the same list of entries that
 * are not hidden. An event filter on the parent keeps the geometry right while the drawer shows.
 */
#include "ShellWidgets.h"

#include "ui/Palette.h"
#include "ui/Style.h"
#include "ui/Theme.h"
#include "ui/widgets/ListRow.h"

#include <QApplication>
#include <QEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

namespace tallowmark {

// The sections with a single icon ignore the selected flag. The switch has no default, so a
// compiler that checks enum switches can point out a section added without an icon.
IconKind sectionIcon(Section s, bool selected) {
  switch (s) {
  case Section::dashboard:
    return selected ? IconKind::homeFilled : IconKind::home;
  case Section::message:
    return selected ? IconKind::chatBubble : IconKind::chatBubbleOutline;
  case Section::auth:
    return IconKind::verifiedUser;
  case Section::sign:
    return IconKind::pen;
  case Section::passwords:
    return IconKind::key;
  case Section::peers:
    return IconKind::hub;
  case Section::settings:
    return selected ? IconKind::settingsFilled : IconKind::settings;
  }
  return IconKind::none;
}

QWidget *paneDivider(Qt::Orientation o, QWidget *parent) {
  auto *line = makeSeparator(o, parent);
  line->setObjectName(QStringLiteral("paneDivider"));
  return line;
}

QToolButton *iconButton(const QString &objectName, IconKind icon, const QString &tip, QWidget *parent,
                        std::function<void()> action) {
  auto *b = new QToolButton(parent);
  b->setObjectName(objectName);
  b->setToolTip(tip);
  b->setAccessibleName(tip);
  b->setAutoRaise(true);
  b->setIconSize(QSize(22, 22));
  b->setCursor(Qt::PointingHandCursor);
  b->setIcon(glyphIcon(icon, Tone::secondary, 22));
  // The action is called without a test, unlike that of a drawer entry, so callers must pass a
  // function that is not empty.
  QObject::connect(b, &QToolButton::clicked, b, [fn = std::move(action)] { fn(); });
  return b;
}

TabBarButton::TabBarButton(IconKind icon, IconKind selectedIcon, const QString &label, QWidget *parent)
    : QAbstractButton(parent), m_icon(icon), m_selectedIcon(selectedIcon) {
  setObjectName(QStringLiteral("tabBarButton"));
  setText(label);
  setAccessibleName(label);
  setCursor(Qt::PointingHandCursor);
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

void TabBarButton::setSelected(bool selected) {
  m_selected = selected;
  update();
}

void TabBarButton::setBadgeCount(int count) {
  m_badge = count;
  update();
}

void TabBarButton::paintEvent(QPaintEvent *) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const QColor fg = m_selected ? TmColors::accent() : TmColors::textSecondary();
  // At the hinted width of 90 the icon spans 33 to 57 across and 8 to 32 down. The highlight
  // behind it grows to 56 by 28, so its radius of 14 makes fully round ends.
  const QRectF iconBox(width() / 2.0 - 12, 8, 24, 24);
  if (m_selected) {
    p.setPen(Qt::NoPen);
    p.setBrush(withAlpha(TmColors::accent(), 0.14));
    p.drawRoundedRect(iconBox.adjusted(-16, -2, 16, 2), 14, 14);
  }
  paintIcon(p, m_selected ? m_selectedIcon : m_icon, iconBox, fg);
  // Drawn after the icon so that the dot lies over its top right corner. The number itself is not
  // painted.
  if (m_badge > 0) {
    p.setPen(Qt::NoPen);
    p.setBrush(TmColors::danger());
    p.drawEllipse(QRectF(iconBox.right() - 4, iconBox.top() - 1, 8, 8));
  }
  QFont f = roleFont(TextRole::badge, font());
  f.setWeight(m_selected ? QFont::DemiBold : QFont::Medium);
  p.setFont(f);
  p.setPen(fg);
  p.drawText(QRectF(0, 38, width(), 20), Qt::AlignHCenter | Qt::AlignTop, text());
}

ShellDrawer::ShellDrawer(QWidget *parent) : QWidget(parent) {
  setObjectName(QStringLiteral("shellDrawer"));
  setSurface(this, SurfaceRole::scrim);
  // An explicit hide keeps the drawer hidden when the parent is shown; otherwise it would appear
  // along with it.
  hide();
  m_panel = new QWidget(this);
  m_panel->setObjectName(QStringLiteral("drawerPanel"));
  setSurface(m_panel, SurfaceRole::pane);
  auto *col = new QVBoxLayout(m_panel);
  col->setContentsMargins(0, 24, 0, 0);
  col->setSpacing(0);
  auto *title = new QLabel(QStringLiteral("Tallowmark"), m_panel);
  title->setObjectName(QStringLiteral("drawerTitle"));
  m_nickname = new QLabel(m_panel);
  m_nickname->setObjectName(QStringLiteral("drawerNickname"));
  // Plain text, so a nickname that contains markup is shown letter by letter and not rendered.
  m_nickname->setTextFormat(Qt::PlainText);
  auto *head = new QVBoxLayout;
  head->setContentsMargins(20, 0, 20, 16);
  head->setSpacing(2);
  head->addWidget(title);
  head->addWidget(m_nickname);
  col->addLayout(head);
  col->addWidget(makeSeparator(Qt::Horizontal, m_panel));
  col->addSpacing(4);
  m_entries = new QVBoxLayout;
  m_entries->setSpacing(0);
  col->addLayout(m_entries);
  col->addStretch(1);
  setTextRole(title, TextRole::headline);
  setTextRole(m_nickname, TextRole::lead, Tone::secondary);
  // The drawer is in no layout, so it follows its parent's size through this filter. The parent
  // must not be null.
  parent->installEventFilter(this);
}

void ShellDrawer::setNickname(const QString &nickname) {
  // A nickname of spaces alone counts as none; any other is shown untrimmed.
  m_nickname->setText(nickname.trimmed().isEmpty() ? QStringLiteral("No active identity") : nickname);
}

// Sets only the entries' own hidden flags, so it also works while the drawer is closed. An entry
// added later is not affected until the next call.
void ShellDrawer::setNarrow(bool narrow) {
  for (QWidget *w : m_narrowOnly)
    w->setVisible(narrow);
}

void ShellDrawer::addEntry(const QString &objectName, IconKind icon, const QString &title,
                           const QString &subtitle, std::function<void()> action, bool narrowOnly) {
  auto *b = new ListRowButton(icon, title, subtitle, m_panel);
  b->setObjectName(objectName);
  // Closing gives the focus back to its earlier owner, and the action runs after that so it can
  // still move the focus on. An empty action makes an entry that only closes.
  connect(b, &QPushButton::clicked, this, [this, fn = std::move(action)] {
    close();
    if (fn)
      fn();
  });
  m_entries->addWidget(b);
  m_entryButtons.append(b);
  if (narrowOnly)
    m_narrowOnly.append(b);
}

void ShellDrawer::addDivider() {
  m_entries->addSpacing(4);
  m_entries->addWidget(makeSeparator(Qt::Horizontal, m_panel));
  m_entries->addSpacing(4);
}

void ShellDrawer::addGap(int height) {
  m_entries->addSpacing(height);
}

void ShellDrawer::open() {
  // A second call while the drawer shows must not replace the return target with one of the
  // drawer's own entries.
  if (!isVisible())
    m_returnFocus = QApplication::focusWidget();
  // Resizes are ignored while the drawer is hidden, so its geometry may be stale and is set again
  // before it shows.
  place();
  show();
  raise();
  const QList<QWidget *> entries = shownEntries();
  // With no entry to focus, the drawer takes the focus itself so that Escape still reaches it.
  if (entries.isEmpty())
    setFocus();
  else
    entries.first()->setFocus(Qt::PopupFocusReason);
}

void ShellDrawer::close() {
  if (!isVisible())
    return;
  // Read before hide(), because hiding a focused widget moves the focus away. isAncestorOf() does
  // not count the drawer itself, hence the second test.
  const bool hadFocus = isAncestorOf(QApplication::focusWidget()) || hasFocus();
  hide();
  // The keyboard goes back where it was before the drawer opened (an entry may have moved it on).
  if (hadFocus && m_returnFocus && m_returnFocus->isVisible())
    m_returnFocus->setFocus(Qt::PopupFocusReason);
  m_returnFocus = nullptr;
}

QList<QWidget *> ShellDrawer::shownEntries() const {
  QList<QWidget *> shown;
  // isHidden() looks at the entry's own flag, so the result does not depend on whether the drawer
  // is on screen.
  for (QWidget *w : m_entryButtons)
    if (!w->isHidden())
      shown.append(w);
  return shown;
}

bool ShellDrawer::focusNextPrevChild(bool next) {
  const QList<QWidget *> entries = shownEntries();
  if (entries.isEmpty())
    return QWidget::focusNextPrevChild(next);
  const qsizetype at = entries.indexOf(QApplication::focusWidget());
  const qsizetype n = entries.size();
  // With four entries, going forward from 3 gives (3 + 1) % 4 = 0 and back from 0 gives (0 + 3) %
  // 4 = 3. Adding n - 1 keeps the step back from going negative. A focus outside the entries
  // starts at the first or the last.
  const qsizetype to = at < 0 ? (next ? 0 : n - 1) : (at + (next ? 1 : n - 1)) % n;
  entries.at(to)->setFocus(next ? Qt::TabFocusReason : Qt::BacktabFocusReason);
  return true;
}

void ShellDrawer::place() {
  setGeometry(parentWidget()->rect());
  // In a parent 250 wide the panel is 250 wide; from 304 on it stays at kWidth and the rest is
  // scrim.
  m_panel->setGeometry(0, 0, std::min(kWidth, width()), height());
}

void ShellDrawer::mousePressEvent(QMouseEvent *) {
  // A press outside the panel closes the drawer.
  close();
}

void ShellDrawer::keyPressEvent(QKeyEvent *e) {
  switch (e->key()) {
  case Qt::Key_Escape:
    close();
    return;
  case Qt::Key_Down:
  case Qt::Key_Up:
    focusNextPrevChild(e->key() == Qt::Key_Down);
    return;
  case Qt::Key_Return:
  case Qt::Key_Enter:
    // By default a push button outside a dialog leaves Return unhandled, so the key comes up to
    // the drawer and the click is made here.
    if (auto *b = qobject_cast<QPushButton *>(QApplication::focusWidget()); b && isAncestorOf(b)) {
      b->click();
      return;
    }
    break;
  default:
    break;
  }
  QWidget::keyPressEvent(e);
}

bool ShellDrawer::eventFilter(QObject *watched, QEvent *event) {
  if (watched == parentWidget() && event->type() == QEvent::Resize && isVisible())
    place();
  // The parent still has to handle its own events, so nothing is swallowed.
  return false;
}

} // namespace tallowmark
