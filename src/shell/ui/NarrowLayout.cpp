/*
 * Builds both bars and one page per tab in the constructor, where only Messages gets its content.
 * showSection then sets the title, switches the action and body stacks to the shell's section and
 * marks its button. It has SectionPanes build a tab's screen when the tab is first shown, and from
 * then on brings that screen up to date on each call, even while another tab is in front.
 */
#include "NarrowLayout.h"

#include "MessagesSection.h"
#include "ShellContext.h"
#include "ShellWidgets.h"

#include "ui/Style.h"
#include "ui/Icons.h"
#include "ui/Palette.h"
#include "ui/Theme.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QStackedWidget>
#include <QToolButton>
#include <QVBoxLayout>

namespace tallowmark {

namespace {
// The order is that of the buttons and of the pages in both stacks. showSection picks a page by
// the section's enum value, so these sections must number 0 to 3 as listed: message, second here,
// needs the value 1.
constexpr Section kTabs[] = {Section::dashboard, Section::message, Section::auth, Section::sign};
}

NarrowLayout::NarrowLayout(ShellContext &shell, SectionPanes &panes, MessagesSection &messages,
                           QWidget *parent)
    : QWidget(parent), m_shell(shell), m_panes(panes), m_messages(messages) {
  setObjectName(QStringLiteral("shellNarrow"));
  // An explicit minimum replaces the one the layout works out from its children, so wide content
  // cannot keep the window from shrinking.
  setMinimumSize(1, 1);
  auto *col = new QVBoxLayout(this);
  col->setContentsMargins(0, 0, 0, 0);
  col->setSpacing(0);
  col->addWidget(buildTopBar());
  col->addWidget(paneDivider(Qt::Horizontal, this));

  m_body = new QStackedWidget(this);
  m_body->setObjectName(QStringLiteral("narrowTabs"));
  for (Section s : kTabs) {
    auto *holder = new QWidget(m_body);
    auto *hostCol = new QVBoxLayout(holder);
    hostCol->setContentsMargins(0, 0, 0, 0);
    if (s == Section::message)
      hostCol->addWidget(m_messages.buildNarrow());
    // Only the column is kept: showSection passes it to place as the host for the tab's screen.
    m_hosts.insert(s, hostCol);
    m_body->addWidget(holder);
  }
  col->addWidget(m_body, 1);

  col->addWidget(paneDivider(Qt::Horizontal, this));
  col->addWidget(buildBottomBar());
}

QWidget *NarrowLayout::buildTopBar() {
  auto *bar = new QWidget(this);
  bar->setObjectName(QStringLiteral("topBar"));
  bar->setFixedHeight(60);
  setSurface(bar, SurfaceRole::page);
  auto *barRow = new QHBoxLayout(bar);
  barRow->setContentsMargins(8, 0, 8, 0);
  barRow->addWidget(iconButton(QStringLiteral("topBarMenu"), IconKind::menu, QStringLiteral("Menu"), bar,
                               [this] { m_shell.openDrawer(); }));
  m_title = new QLabel(bar);
  m_title->setObjectName(QStringLiteral("topBarTitle"));
  setTextRole(m_title, TextRole::headline);
  barRow->addWidget(m_title, 1);
  m_actions = new QStackedWidget(bar);
  m_actions->setObjectName(QStringLiteral("topBarActions"));
  // A stack asks for the size of its largest page, and Maximum keeps it from growing past that;
  // the title, with stretch 1, takes the rest of the bar.
  m_actions->setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Preferred);
  for (Section s : kTabs) {
    auto *holder = new QWidget(m_actions);
    auto *row = new QHBoxLayout(holder);
    row->setContentsMargins(0, 0, 0, 0);
    if (s == Section::message) {
      for (QWidget *a : m_messages.actions())
        row->addWidget(a);
    } else if (s == Section::auth || s == Section::sign) {
      row->addWidget(iconButton(QStringLiteral("topBarPaste"), IconKind::pasteGo,
                                QStringLiteral("Paste a request"), holder,
                                [this] { m_shell.obtainRequest(); }));
    }
    // Added even when empty, as for dashboard: leaving a page out would shift the index of those
    // after it.
    m_actions->addWidget(holder);
  }
  barRow->addWidget(m_actions);
  return bar;
}

QWidget *NarrowLayout::buildBottomBar() {
  auto *bottom = new QWidget(this);
  bottom->setObjectName(QStringLiteral("bottomBar"));
  setSurface(bottom, SurfaceRole::page);
  auto *bottomRow = new QHBoxLayout(bottom);
  bottomRow->setContentsMargins(0, 0, 0, 0);
  for (Section s : kTabs) {
    auto *tab = new TabBarButton(sectionIcon(s), sectionIcon(s, true), sectionLabel(s), bottom);
    tab->setObjectName(QStringLiteral("tab") + QString::number(static_cast<int>(s) + 1));
    connect(tab, &TabBarButton::clicked, this, [this, s] { m_shell.go(s); });
    m_tabs.insert(s, tab);
    bottomRow->addWidget(tab);
  }
  return bottom;
}

void NarrowLayout::showSection() {
  // The stored section stays; a section that is no tab shows Home here.
  const Section shown = isTab(m_shell.section()) ? m_shell.section() : Section::dashboard;
  const int index = static_cast<int>(shown);
  m_title->setText(sectionLabel(shown));
  m_actions->setCurrentIndex(index);
  m_body->setCurrentIndex(index);
  for (auto it = m_tabs.begin(); it != m_tabs.end(); ++it)
    it.value()->setSelected(it.key() == shown);
  updateBadges();
  // The four tabs stay alive once built.
  for (Section s : {Section::dashboard, Section::auth, Section::sign})
    if (s == shown || m_slots[s].built)
      m_panes.place(m_slots[s], s, m_hosts.value(s));
  // Messages has no pane slot; its list, built in the constructor, takes the store's changes when
  // the tab is shown.
  if (shown == Section::message)
    m_messages.showLists();
}

void NarrowLayout::updateBadges() {
  for (auto it = m_tabs.begin(); it != m_tabs.end(); ++it)
    it.value()->setBadgeCount(m_shell.badgeCount(it.key()));
}

} // namespace tallowmark
