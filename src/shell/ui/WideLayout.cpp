/*
 * Puts a rail beside a stack of section pages and keeps both in step with the section the shell
 * context reports. Rail buttons and shortcuts only send requests to the context; showSection()
 * reads the current section back, marks the rail, builds the page on first use and then fills it.
 * Built pages stay in a map for reuse. Most sections are filled through pane slots, while the
 * messages object fills its own list and detail columns.
 */
#include "WideLayout.h"

#include "MessagesSection.h"
#include "ShellContext.h"
#include "ShellWidgets.h"

#include "settings/ui/SettingsMenu.h"
#include "ui/Icons.h"
#include "ui/Palette.h"
#include "ui/Style.h"
#include "ui/Theme.h"
#include "ui/widgets/PaneHeader.h"
#include "ui/widgets/RailButton.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QShortcut>
#include <QStackedWidget>
#include <QTextEdit>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

namespace tallowmark {

namespace {

// The content of a full pane: at most 960 wide, at the top centre.
class CappedColumn : public QWidget {
public:
  explicit CappedColumn(QWidget *parent) : QWidget(parent) {
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    m_inner = new QWidget(this);
    m_inner->setMaximumWidth(ShellContext::kFullPaneMaxWidth);
    m_host = new QVBoxLayout(m_inner);
    m_host->setContentsMargins(0, 0, 0, 0);
    // Stretches on both sides rather than an alignment: an aligned widget is given only its
    // size hint, so the pane's content would shrink to its narrowest.
    row->addStretch(1);
    // The large stretch gives the content nearly all the width until it meets its maximum. With a
    // cap of 960, a pane 1200 wide leaves 240, which the two outer stretches share as 120 each.
    row->addWidget(m_inner, 1000);
    row->addStretch(1);
  }
  QVBoxLayout *host() const { return m_host; }

private:
  QWidget *m_inner;
  QVBoxLayout *m_host;
};

} // namespace

WideLayout::WideLayout(ShellContext &shell, SectionPanes &panes, MessagesSection &messages, QWidget *parent)
    : QWidget(parent), m_shell(shell), m_panes(panes), m_messages(messages) {
  setObjectName(QStringLiteral("shellWide"));
  // The holder of the shortcuts is given the focus when it comes, so they work before the first
  // click; Tab and clicks pass it by, to the controls.
  setFocusPolicy(Qt::NoFocus);
  setAccessibleName(QStringLiteral("Tallowmark"));
  // The hidden layout must not hold the window wider than the shown one needs.
  setMinimumSize(1, 1);
  auto *row = new QHBoxLayout(this);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(0);
  row->addWidget(buildRail());
  row->addWidget(paneDivider(Qt::Vertical, this));
  m_stack = new QStackedWidget(this);
  m_stack->setObjectName(QStringLiteral("wideSections"));
  // The rail has a fixed width, so the stack takes all the width that is left.
  row->addWidget(m_stack, 1);
  installShortcuts();
}

QWidget *WideLayout::buildRail() {
  auto *rail = new QWidget(this);
  rail->setObjectName(QStringLiteral("rail"));
  rail->setFixedWidth(ShellContext::kRailWidth);
  setSurface(rail, SurfaceRole::page);
  auto *col = new QVBoxLayout(rail);
  col->setContentsMargins(6, 0, 6, 0);
  col->setSpacing(2);
  col->addSpacing(10);
  // Kept out of m_rail, since it stands for no section: updateRail() and updateBadges() pass it
  // by.
  auto *menu = new RailButton(
      IconKind::menu, QStringLiteral("Menu"), false, [this] { m_shell.openDrawer(); }, 0, rail);
  menu->setObjectName(QStringLiteral("railMenu"));
  col->addWidget(menu);
  col->addSpacing(8);
  for (Section s : allSections()) {
    // Settings gets its own button below the stretch, at the foot of the rail.
    if (s == Section::settings)
      continue;
    auto *b = new RailButton(
        sectionIcon(s), railLabel(s, ShellContext::isMac()), false, [this, s] { m_shell.go(s); }, 0, rail);
    // The position is dereferenced without a test, so each section but Settings must have one.
    // Position 2, for example, gives the name rail2.
    b->setObjectName(QStringLiteral("rail") + QString::number(*railPosition(s)));
    m_rail.insert(s, b);
    col->addWidget(b);
  }
  col->addStretch(1);
  auto *settings = new RailButton(
      IconKind::settings, railLabel(Section::settings, ShellContext::isMac()), false,
      [this] { m_shell.go(Section::settings); }, 0, rail);
  settings->setObjectName(QStringLiteral("railSettings"));
  // In the same map as the others, so its mark, icon and count are refreshed with theirs.
  m_rail.insert(Section::settings, settings);
  col->addWidget(settings);
  col->addSpacing(16);
  return rail;
}

// The shortcuts are children of the layout and go with it, so their lambdas may hold this. The
// loop binds Ctrl with the digits 1 to 6: Qt::Key_0 + 3 is Qt::Key_3 and goes to the section at
// rail position 3. Each of the six positions must have a section, because the result is
// dereferenced untested.
void WideLayout::installShortcuts() {
  auto bind = [this](const QKeySequence &keys, std::function<void()> fn) {
    auto *sc = new QShortcut(keys, this);
    // Window-wide, but only while the wide layout shows: a page pushed over the shell hides it.
    sc->setContext(Qt::WindowShortcut);
    connect(sc, &QShortcut::activated, this, [fn = std::move(fn)] { fn(); });
    return sc;
  };
  // Qt reads Ctrl as the Command key on macOS.
  for (int pos = 1; pos <= 6; ++pos)
    bind(QKeySequence(Qt::CTRL | Qt::Key(Qt::Key_0 + pos)),
         [this, pos] { m_shell.go(*sectionAtRailPosition(pos)); });
  bind(QKeySequence(Qt::CTRL | Qt::Key_Comma), [this] { m_shell.go(Section::settings); });
  bind(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_V), [this] { m_shell.obtainRequest(); });
  bind(QKeySequence(Qt::CTRL | Qt::Key_F), [this] {
    m_shell.go(Section::message);
    QPointer<WideLayout> self(this);
    // The focus moves on a later turn of the event loop, once the change of section made above has
    // been worked through.
    QTimer::singleShot(0, this, [self] {
      if (self)
        self->m_messages.focusSearch();
    });
  });
  // Escape closes the top-most thing only: the drawer over the window, else the conversation.
  bind(QKeySequence(Qt::Key_Escape), [this] {
    if (m_shell.drawerOpen()) {
      m_shell.closeDrawer();
      return;
    }
    // Nothing happens in another section, with no conversation selected, or while a focused editor
    // holds text.
    if (m_shell.section() != Section::message || !m_messages.selected() || escapeTakenByComposer())
      return;
    // The selection is cleared before the rebuild so that the window is drawn without the
    // conversation, and the focus is set last so that it lands on the rebuilt list.
    m_messages.clearSelection();
    m_shell.rebuild();
    // The keyboard goes back to the list it opened the conversation from.
    m_messages.focusWideList();
  });
}

// An unsent draft is never thrown away by Escape: with text in the focused editor, Escape
// belongs to that editor.
bool WideLayout::escapeTakenByComposer() const {
  QWidget *f = QApplication::focusWidget();
  // A focus outside this layout has no say here. Text in the search field does not count as a
  // draft, so Escape still closes the conversation from there.
  if (!f || !isAncestorOf(f) || m_messages.searchHolds(f))
    return false;
  // The three editor classes have no common way to read their text, so each is tried in turn. The
  // text is not trimmed: a single space already keeps the conversation open.
  if (auto *e = qobject_cast<QLineEdit *>(f))
    return !e->text().isEmpty();
  if (auto *e = qobject_cast<QPlainTextEdit *>(f))
    return !e->toPlainText().isEmpty();
  if (auto *e = qobject_cast<QTextEdit *>(f))
    return !e->toPlainText().isEmpty();
  return false;
}

void WideLayout::updateRail() {
  const Section current = m_shell.section();
  for (auto it = m_rail.begin(); it != m_rail.end(); ++it) {
    it.value()->setSelected(it.key() == current);
    // The filled form is a different icon, so it has to be exchanged along with the selected
    // state.
    it.value()->setIcon(sectionIcon(it.key(), it.key() == current));
  }
  updateBadges();
}

// Reads each count afresh from the shell. It is separate from updateRail() so that a changed count
// need not touch selection or icons.
void WideLayout::updateBadges() {
  for (auto it = m_rail.begin(); it != m_rail.end(); ++it)
    it.value()->setBadgeCount(m_shell.badgeCount(it.key()));
}

// Builds a section's page on the first request and returns the same widget afterwards, so the page
// is added to the stack once. Messages and Settings get the two-column form.
QWidget *WideLayout::sectionPage(Section s) {
  if (QWidget *page = m_pages.value(s))
    return page;
  QWidget *page = (s == Section::message || s == Section::settings) ? listPane(s) : fullPane(s);
  page->setObjectName(QStringLiteral("section") + QString::number(static_cast<int>(s)));
  m_pages.insert(s, page);
  m_stack->addWidget(page);
  return page;
}

QWidget *WideLayout::fullPane(Section s) {
  auto *page = new QWidget(m_stack);
  auto *col = new QVBoxLayout(page);
  col->setContentsMargins(0, 0, 0, 0);
  col->setSpacing(0);
  QList<QWidget *> actions;
  if (s == Section::sign || s == Section::auth)
    actions << ingestButton();
  col->addWidget(new PaneHeader(sectionLabel(s), actions, false, page));
  auto *content = new CappedColumn(page);
  col->addWidget(content, 1);
  // Remembered for showSection(), which puts the section's content into this column.
  m_hosts.insert(s, content->host());
  return page;
}

// Makes a list column of fixed width and a detail column that takes the rest. Since sectionPage()
// keeps the page, this runs once for a section, and the columns handed out here stay in use.
QWidget *WideLayout::listPane(Section s) {
  auto *page = new QWidget(m_stack);
  auto *row = new QHBoxLayout(page);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(0);
  auto *list = new QWidget(page);
  list->setObjectName(QStringLiteral("listPane"));
  list->setFixedWidth(ShellContext::kListPaneWidth);
  auto *listCol = new QVBoxLayout(list);
  listCol->setContentsMargins(0, 0, 0, 0);
  listCol->setSpacing(0);
  auto *detail = new QWidget(page);
  detail->setObjectName(QStringLiteral("detailPane"));
  auto *detailCol = new QVBoxLayout(detail);
  detailCol->setContentsMargins(0, 0, 0, 0);
  detailCol->setSpacing(0);
  row->addWidget(list);
  row->addWidget(paneDivider(Qt::Vertical, page));
  row->addWidget(detail, 1);
  if (s == Section::message) {
    m_messages.buildWide(list, listCol, detailCol);
  } else {
    listCol->addWidget(new PaneHeader(QStringLiteral("Settings"), {}, false, list));
    // updateSettings() needs both hosts, so this page must be built before it runs.
    m_settingsListHost = listCol;
    m_settingsDetailHost = detailCol;
  }
  return page;
}

QWidget *WideLayout::ingestButton() {
  // Made without a parent, so whoever receives the button must put it into a widget that will own
  // it.
  auto *b = new QToolButton;
  b->setObjectName(QStringLiteral("ingestButton"));
  b->setText(QStringLiteral("Paste a request"));
  b->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
  b->setIconSize(QSize(18, 18));
  b->setToolTip(pasteShortcutText(ShellContext::isMac()));
  b->setAutoRaise(true);
  b->setCursor(Qt::PointingHandCursor);
  b->setIcon(glyphIcon(IconKind::pasteGo, Tone::accent, 18));
  setButtonKind(b, ButtonKind::text);
  connect(b, &QToolButton::clicked, this, [this] { m_shell.obtainRequest(); });
  return b;
}

void WideLayout::updateSettings() {
  m_panes.place(m_settingsList, Section::settings, m_settingsListHost);
  // The menu may be one that was made earlier, so its selected row is set on every call.
  if (auto *menu = qobject_cast<SettingsMenu *>(m_settingsList.widget.data()))
    menu->setSelected(m_shell.settingsSection());
  const QString key = settingsSectionName(m_shell.settingsSection());
  // The same settings section keeps its pane, and with it whatever the user has typed or scrolled
  // there. The built flag covers the first call, when there is no pane yet.
  if (m_settingsDetail.built && m_settingsDetail.key == key)
    return;
  // The old pane is deleted before the new one is added, so the column does not hold both.
  // Deleting null does nothing, which covers the first call and a pane already gone.
  delete m_settingsDetail.widget.data();
  m_settingsDetail.widget = m_panes.settingsDetailPane();
  m_settingsDetail.key = key;
  m_settingsDetail.built = true;
  m_settingsDetailHost->addWidget(m_settingsDetail.widget, 1);
  // A widget added to a parent already on screen is not visible at once, so it is shown here.
  m_settingsDetail.widget->show();
}

void WideLayout::showSection() {
  updateRail();
  const Section s = m_shell.section();
  // Must come before the switch: building the page is what creates the columns that the cases
  // below fill.
  m_stack->setCurrentWidget(sectionPage(s));
  switch (s) {
  case Section::message:
    m_messages.showLists();
    m_messages.updateDetail();
    break;
  case Section::settings:
    updateSettings();
    break;
  default:
    // The first use of a section creates its empty slot, and later calls pass the same slot again.
    m_panes.place(m_slots[s], s, m_hosts.value(s));
    break;
  }
}

} // namespace tallowmark
