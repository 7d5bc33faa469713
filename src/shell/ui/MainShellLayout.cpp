// The two layouts of the main window, the rail, the drawer and the shortcuts.
#include "MainShell.h"

#include "MainShellImpl.h"

#include "ShellWidgets.h"
#include "identity/IdentityController.h"
#include "messaging/ui/ChatListView.h"
#include "settings/ui/SettingsMenu.h"
#include "shell/ShellTimer.h"
#include "ui/Dialog.h"
#include "ui/ErrorSnack.h"
#include "ui/Icons.h"
#include "ui/MessageBarHost.h"
#include "ui/Navigator.h"
#include "ui/Page.h"
#include "ui/Style.h"
#include "ui/widgets/CenterHint.h"
#include "ui/widgets/EmptyState.h"
#include "ui/widgets/FormColumn.h"
#include "ui/widgets/ListSearchField.h"
#include "ui/widgets/PaneHeader.h"
#include "ui/widgets/RailButton.h"
#include "ui/widgets/ResultBanner.h"

#include <QApplication>
#include <QCoreApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QShortcut>
#include <QStackedWidget>
#include <QTextEdit>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

namespace tallowmark {

namespace {
// Builds the window's widgets on demand and brings them in line with the shell's state. buildFrame
// has to run first: it makes the root stack, its loading and error pages and the drawer that the
// other methods use. rebuild then picks the wide or the narrow layout by the window's width,
// builds it on first use and has updateWide or updateMobile refresh it; the first show, a resize
// across the limit and Escape lead back there. The builders store their widgets and content hosts
// in the shared Impl, where the update methods look them up, so a page has to be built before it
// is filled.
IconKind sectionIcon(Section s, bool selected = false) {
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

QWidget *divider(Qt::Orientation o, QWidget *parent) {
  auto *line = makeSeparator(o, parent);
  line->setObjectName(QStringLiteral("paneDivider"));
  return line;
}

// The parent may be null, as in messagesActions; the button then has no owner until the caller
// puts it in a layout or header. The tip doubles as the accessible name because the button has no
// text for a screen reader.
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
  // The button is also the context object, so the connection and the action it holds go away with
  // it.
  QObject::connect(b, &QToolButton::clicked, b, [fn = std::move(action)] { fn(); });
  return b;
}

// The content of a full pane: at most 960 wide, at the top centre.
class CappedColumn : public QWidget {
public:
  explicit CappedColumn(QWidget *parent) : QWidget(parent) {
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    m_inner = new QWidget(this);
    m_inner->setMaximumWidth(MainShell::kFullPaneMaxWidth);
    m_host = new QVBoxLayout(m_inner);
    m_host->setContentsMargins(0, 0, 0, 0);
    // Stretches on both sides rather than an alignment: an aligned widget is given only its
    // size hint, so the pane's content would shrink to its narrowest.
    row->addStretch(1);
    // The large factor gives the content nearly all the width until its maximum stops it. In a
    // 1400 wide pane the content gets 960 and each side 220; in a 700 wide pane it gets about 699
    // and the sides almost nothing.
    row->addWidget(m_inner, 1000);
    row->addStretch(1);
  }
  QVBoxLayout *host() const { return m_host; }

private:
  QWidget *m_inner;
  QVBoxLayout *m_host;
};
} // namespace

// Both layouts are left out here: rebuild adds them to the root stack when they are first needed,
// so d->wide and d->narrow being null means not built yet.
void MainShell::buildFrame() {
  auto *outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  d->root = new QStackedWidget(this);
  d->root->setObjectName(QStringLiteral("shellRoot"));
  outer->addWidget(d->root);

  d->spinnerPage = new QWidget(d->root);
  d->spinnerPage->setObjectName(QStringLiteral("shellLoading"));
  auto *spin = new QVBoxLayout(d->spinnerPage);
  spin->addStretch(1);
  spin->addWidget(new BusyIndicator(36, Tone::accent, d->spinnerPage, 3.5), 0, Qt::AlignCenter);
  spin->addStretch(1);
  d->root->addWidget(d->spinnerPage);

  // Stays empty until showLoadError fills it.
  d->errorPage = new QWidget(d->root);
  d->errorPage->setObjectName(QStringLiteral("shellLoadError"));
  d->root->addWidget(d->errorPage);

  d->drawer = new ShellDrawer(this);
  // The task openIdentitySetup returns is not kept. A QCoro task starts at once and runs on after
  // its handle is dropped, so the set-up does not depend on this handler.
  d->drawer->addEntry(QStringLiteral("drawerAddIdentity"), IconKind::personAdd,
                      QStringLiteral("Add identity"), {}, [this] { openIdentitySetup(); });
  d->drawer->addEntry(QStringLiteral("drawerManage"), IconKind::swap,
                      QStringLiteral("Switch / Manage identities"), {}, [this] { openManage(); });
  d->drawer->addEntry(
      QStringLiteral("drawerPasswords"), IconKind::key, QStringLiteral("Vault (Passwords)"),
      QStringLiteral("Saved logins for browser fill"), [this] { openPasswords(); }, true);
  d->drawer->addEntry(
      QStringLiteral("drawerPeers"), IconKind::hub, QStringLiteral("Peers"),
      QStringLiteral("Known and online network peers"), [this] { openPeers(); }, true);
  d->drawer->addDivider();
  d->drawer->addEntry(QStringLiteral("drawerSettings"), IconKind::settings, QStringLiteral("Settings"), {},
                      [this] { openSettings(); });
  d->drawer->addGap(8);

  new MessageBarHost(this);
  d->root->setCurrentWidget(d->spinnerPage);
}

// Can be called again after a failed retry, so the page's content is made anew with the latest
// error each time.
void MainShell::showLoadError(const QString &error) {
  // rebuild checks this value: while it is set and no folder is active, the error page is not
  // replaced by the spinner.
  d->loadError = error;
  // A widget accepts a new layout only when it has none, and deleting a layout leaves its widgets
  // alive. So the layout goes first and the old children are deleted separately; without that they
  // would pile up under the new ones.
  delete d->errorPage->layout();
  const auto kids = d->errorPage->findChildren<QWidget *>(QString(), Qt::FindDirectChildrenOnly);
  qDeleteAll(kids);
  auto *col = new QVBoxLayout(d->errorPage);
  auto *actions = new QWidget(d->errorPage);
  auto *row = new QHBoxLayout(actions);
  auto *retry = new QPushButton(QStringLiteral("Retry"), actions);
  retry->setObjectName(QStringLiteral("loadRetry"));
  auto *quit = new QPushButton(QStringLiteral("Quit"), actions);
  quit->setObjectName(QStringLiteral("loadQuit"));
  row->addWidget(retry);
  row->addWidget(quit);
  col->addWidget(new CenterHint(IconKind::error, QStringLiteral("Your identities could not be loaded"), error,
                                actions, d->errorPage));
  connect(retry, &QPushButton::clicked, this, [this] {
    d->root->setCurrentWidget(d->spinnerPage);
    init();
  });
  // Queued, so the quit runs from the event loop after the click has been fully handled.
  connect(quit, &QPushButton::clicked, qApp, &QCoreApplication::quit, Qt::QueuedConnection);
  d->root->setCurrentWidget(d->errorPage);
}

// Keeps a layout that already exists and only updates it; the one not shown is left as it was
// until its turn comes. Until a folder is active there is nothing to lay out, and the spinner or
// the error page stays.
void MainShell::rebuild() {
  if (!m_activeFolder) {
    if (!d->loadError)
      d->root->setCurrentWidget(d->spinnerPage);
    return;
  }
  // Comes before the early return below, so polling is brought up to date even while the window is
  // hidden and no layout exists.
  syncMessagePoll();
  // Until the shell first shows, its width is not the one it will have: the layout that fits is
  // built then, so the other is not built for nothing.
  if (!d->wide && !d->narrow && !isVisible())
    return;
  const bool wide = isWide();
  if (wide) {
    if (!d->wide)
      d->root->addWidget(buildDesktop());
    updateWide();
    // Has to be read before the page changes, or it would always be false. It limits the focus
    // change to the moment the wide layout comes up; later updates leave the focus where the user
    // put it.
    const bool switched = d->root->currentWidget() != d->wide;
    d->root->setCurrentWidget(d->wide);
    // The holder takes the focus when it comes, so the shortcuts work without a click first.
    if (switched && (!QApplication::focusWidget() || !isAncestorOf(QApplication::focusWidget())))
      d->wide->setFocus();
  } else {
    if (!d->narrow)
      d->root->addWidget(buildMobile());
    updateMobile();
    d->root->setCurrentWidget(d->narrow);
  }
  // Remembered for resizeEvent, which compares it with the new width to see whether the other
  // layout is due.
  d->layoutWide = wide;
  d->drawer->setNarrow(!wide);
  // There may be a folder without an active identity; the drawer then gets an empty nickname.
  const auto active = IdentityController::instance().active();
  d->drawer->setNickname(active ? active->nickname : QString());
}

// Rebuilds only when the width crosses the limit between the layouts. Other resizes are left to
// Qt's layouts, so dragging the window's edge does not refresh every pane.
void MainShell::resizeEvent(QResizeEvent *e) {
  QWidget::resizeEvent(e);
  if (m_activeFolder && isWide() != d->layoutWide)
    rebuild();
}

void MainShell::showEvent(QShowEvent *e) {
  QWidget::showEvent(e);
  // Makes up for the rebuild that returned early while the window was hidden: by now the window
  // counts as visible and isWide can judge its real width.
  if (m_activeFolder && !d->wide && !d->narrow)
    rebuild();
  // Without a focus widget isAncestorOf gets null and returns false, so the holder takes the focus
  // in that case too. A focus already inside the wide layout is kept.
  if (d->wide && d->root->currentWidget() == d->wide && !d->wide->isAncestorOf(QApplication::focusWidget()))
    d->wide->setFocus();
}

// --- Wide layout ------------------------------------------------------------------------------

QWidget *MainShell::buildDesktop() {
  // Stored before the parts are built, because buildRail uses d->wide as its parent.
  d->wide = new QWidget(d->root);
  d->wide->setObjectName(QStringLiteral("shellWide"));
  // The holder of the shortcuts takes the focus, so they work before the first click.
  d->wide->setFocusPolicy(Qt::StrongFocus);
  // The hidden layout must not hold the window wider than the shown one needs.
  d->wide->setMinimumSize(1, 1);
  auto *row = new QHBoxLayout(d->wide);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(0);
  row->addWidget(buildRail());
  row->addWidget(divider(Qt::Vertical, d->wide));
  // Starts without pages; wideSectionPage adds each one when its section is first opened.
  d->wideStack = new QStackedWidget(d->wide);
  d->wideStack->setObjectName(QStringLiteral("wideSections"));
  row->addWidget(d->wideStack, 1);
  installShortcuts(d->wide);
  return d->wide;
}

// Settings is skipped in the loop and added after the stretch, which pushes it to the bottom. All
// the buttons go into d->rail, where updateRail finds them by section.
QWidget *MainShell::buildRail() {
  auto *rail = new QWidget(d->wide);
  rail->setObjectName(QStringLiteral("rail"));
  rail->setFixedWidth(kRailWidth);
  setSurface(rail, SurfaceRole::page);
  auto *col = new QVBoxLayout(rail);
  col->setContentsMargins(6, 0, 6, 0);
  col->setSpacing(2);
  col->addSpacing(10);
  auto *menu = new RailButton(
      IconKind::menu, QStringLiteral("Menu"), false, [this] { openDrawer(); }, 0, rail);
  menu->setObjectName(QStringLiteral("railMenu"));
  col->addWidget(menu);
  col->addSpacing(8);
  for (Section s : allSections()) {
    if (s == Section::settings)
      continue;
    auto *b = new RailButton(
        sectionIcon(s), railLabel(s, isMac()), false, [this, s] { go(s); }, 0, rail);
    // Needs railPosition to have a value for each section but settings. The name carries the
    // position in the rail, not the enum's number.
    b->setObjectName(QStringLiteral("rail-") + QString::number(*railPosition(s)));
    d->rail.insert(s, b);
    col->addWidget(b);
  }
  col->addStretch(1);
  auto *settings = new RailButton(
      IconKind::settings, railLabel(Section::settings, isMac()), false, [this] { go(Section::settings); }, 0,
      rail);
  settings->setObjectName(QStringLiteral("rail-settings"));
  d->rail.insert(Section::settings, settings);
  col->addWidget(settings);
  col->addSpacing(16);
  return rail;
}

// The shortcuts are children of the holder and live as long as it does. Ctrl+1 to Ctrl+6 go
// through sectionAtRailPosition, which has to have a value for each position from 1 to 6; position
// 3, for example, gives Key_0 + 3, which is Key_3.
void MainShell::installShortcuts(QWidget *holder) {
  auto bind = [this, holder](const QKeySequence &keys, std::function<void()> fn) {
    auto *sc = new QShortcut(keys, holder);
    // Window-wide, but only while the wide layout shows: a page pushed over the shell hides it.
    sc->setContext(Qt::WindowShortcut);
    connect(sc, &QShortcut::activated, this, [fn = std::move(fn)] { fn(); });
    return sc;
  };
  // Qt reads Ctrl as the Command key on macOS.
  for (int pos = 1; pos <= 6; ++pos)
    bind(QKeySequence(Qt::CTRL | Qt::Key(Qt::Key_0 + pos)), [this, pos] { go(*sectionAtRailPosition(pos)); });
  // Ctrl+, is the application menu's "Settings…", which comes here while this window shows.
  bind(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_V), [this] { obtainRequest(); });
  // The focus is asked for on the next pass of the event loop, after the change of section has
  // been handled, because focusSearch does nothing while the field is not visible.
  bind(QKeySequence(Qt::CTRL | Qt::Key_F), [this] {
    go(Section::message);
    QPointer<MainShell> self(this);
    QTimer::singleShot(0, this, [self] {
      if (self)
        self->focusSearch();
    });
  });
  // Closes the open conversation, and only in Messages. In other sections, with nothing selected
  // or with a draft in the focused editor, it changes nothing.
  bind(QKeySequence(Qt::Key_Escape), [this] {
    if (m_section != Section::message || !m_selected || escapeTakenByComposer())
      return;
    m_selected.reset();
    rebuild();
  });
}

// An unsent draft is never thrown away by Escape: with text in the focused editor, Escape
// belongs to that editor.
bool MainShell::escapeTakenByComposer() const {
  // A focus outside the wide layout or in the search field does not count as a composer, so Escape
  // still closes the conversation while a search text is entered.
  QWidget *f = QApplication::focusWidget();
  if (!f || !d->wide || !d->wide->isAncestorOf(f) || (d->search && d->search->isAncestorOf(f)))
    return false;
  if (auto *e = qobject_cast<QLineEdit *>(f))
    return !e->text().isEmpty();
  if (auto *e = qobject_cast<QPlainTextEdit *>(f))
    return !e->toPlainText().isEmpty();
  if (auto *e = qobject_cast<QTextEdit *>(f))
    return !e->toPlainText().isEmpty();
  return false;
}

void MainShell::focusSearch() {
  if (d->search && d->search->isVisible())
    d->search->editor()->setFocus(Qt::ShortcutFocusReason);
}

// Changes the existing buttons in place. Sections other than sign, auth and message get a count of
// 0, which also clears nothing but their own badge.
void MainShell::updateRail() {
  for (auto it = d->rail.begin(); it != d->rail.end(); ++it) {
    it.value()->setSelected(it.key() == m_section);
    it.value()->setIcon(sectionIcon(it.key(), it.key() == m_section));
    int badge = 0;
    if (it.key() == Section::sign)
      badge = signPendingCount();
    else if (it.key() == Section::auth)
      badge = authPendingCount();
    else if (it.key() == Section::message)
      badge = unreadCount();
    it.value()->setBadgeCount(badge);
  }
}

// Builds a section's page once and returns the same one afterwards. Messages and Settings get a
// list beside a detail pane; the other sections get one full pane.
QWidget *MainShell::wideSectionPage(Section s) {
  if (QWidget *page = d->widePages.value(s))
    return page;
  QWidget *page = (s == Section::message || s == Section::settings) ? listPane(s) : fullPane(s);
  page->setObjectName(QStringLiteral("section-") + QString::number(static_cast<int>(s)));
  d->widePages.insert(s, page);
  d->wideStack->addWidget(page);
  return page;
}

// Makes only the header and an empty column. The column's layout is stored in d->wideHosts, from
// which updateWide takes it to place the section's screen.
QWidget *MainShell::fullPane(Section s) {
  auto *page = new QWidget(d->wideStack);
  auto *col = new QVBoxLayout(page);
  col->setContentsMargins(0, 0, 0, 0);
  col->setSpacing(0);
  QList<QWidget *> actions;
  if (s == Section::sign || s == Section::auth)
    actions << ingestButton();
  col->addWidget(new PaneHeader(sectionLabel(s), actions, false, page));
  auto *content = new CappedColumn(page);
  col->addWidget(content, 1);
  d->wideHosts.insert(s, content->host());
  return page;
}

// Serves Messages and Settings only: any section but Messages is built as Settings and would
// overwrite its hosts.
QWidget *MainShell::listPane(Section s) {
  auto *page = new QWidget(d->wideStack);
  auto *row = new QHBoxLayout(page);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(0);
  auto *list = new QWidget(page);
  list->setObjectName(QStringLiteral("listPane"));
  list->setFixedWidth(kListPaneWidth);
  auto *listCol = new QVBoxLayout(list);
  listCol->setContentsMargins(0, 0, 0, 0);
  listCol->setSpacing(0);
  auto *detail = new QWidget(page);
  detail->setObjectName(QStringLiteral("detailPane"));
  auto *detailCol = new QVBoxLayout(detail);
  detailCol->setContentsMargins(0, 0, 0, 0);
  detailCol->setSpacing(0);
  row->addWidget(list);
  row->addWidget(divider(Qt::Vertical, page));
  row->addWidget(detail, 1);
  if (s == Section::message) {
    listCol->addWidget(new PaneHeader(QStringLiteral("Messages"), messagesActions(), false, list));
    // A report of the text already stored is ignored, so the lists are updated only when the
    // search really changes.
    d->search = new ListSearchField(
        [this](const QString &text) {
          if (text == m_searchText)
            return;
          m_searchText = text;
          updateChatLists();
        },
        searchHint(isMac()), list);
    listCol->addWidget(d->search);
    // The cast is not checked at run time, so chatList has to return a ChatListView here and in
    // buildMobile.
    d->wideChats = static_cast<ChatListView *>(chatList(true));
    listCol->addWidget(d->wideChats, 1);
    d->messagesDetailHost = detailCol;
  } else {
    listCol->addWidget(new PaneHeader(QStringLiteral("Settings"), {}, false, list));
    d->settingsListHost = listCol;
    d->settingsDetailHost = detailCol;
  }
  return page;
}

// Makes a new button without a parent on each call, since a widget can sit in only one header; the
// caller has to place it.
QWidget *MainShell::ingestButton() {
  auto *b = new QToolButton;
  b->setObjectName(QStringLiteral("ingestButton"));
  b->setText(QStringLiteral("Paste a request"));
  b->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
  b->setIconSize(QSize(18, 18));
  b->setToolTip(pasteShortcutText(isMac()));
  b->setAutoRaise(true);
  b->setCursor(Qt::PointingHandCursor);
  b->setIcon(glyphIcon(IconKind::pasteGo, Tone::accent, 18));
  setButtonKind(b, ButtonKind::text);
  connect(b, &QToolButton::clicked, this, [this] { obtainRequest(); });
  return b;
}

// Returns new buttons without a parent on each call: the wide header and the narrow top bar need a
// set each, because a widget has only one parent. The order of the list is the order in the narrow
// bar.
QList<QWidget *> MainShell::messagesActions() {
  auto *share = iconButton(QStringLiteral("shareIdentity"), IconKind::qrCode,
                           QStringLiteral("Share my identity"), nullptr, [this] { shareIdentity(); });
  auto *add = iconButton(QStringLiteral("addContact"), IconKind::personAdd, QStringLiteral("Add contact"),
                         nullptr, [this] { addContact(); });
  auto *group = iconButton(QStringLiteral("new-group"), IconKind::groupAdd, QStringLiteral("New group chat"),
                           nullptr, [this] { newGroup(); });
  return {share, add, group};
}

void MainShell::updateWide() {
  updateRail();
  // Has to come before the switch: building the page is what sets the hosts and chat widgets used
  // there.
  QWidget *page = wideSectionPage(m_section);
  d->wideStack->setCurrentWidget(page);
  switch (m_section) {
  case Section::message:
    updateChatLists();
    updateMessagesDetail();
    break;
  case Section::settings:
    // The menu and the detail pane are kept apart, so choosing another settings section moves the
    // menu's mark and replaces only the detail.
    paneFor(d->settingsList, Section::settings, d->settingsListHost);
    if (auto *menu = qobject_cast<SettingsMenu *>(d->settingsList.widget.data()))
      menu->setSelected(m_settingsSection);
    // The key is the section's name: going from one settings section to another replaces the pane,
    // while a rebuild in the same section keeps it and what was entered there. Clearing the built
    // flag forces a new pane.
    if (!d->settingsDetail.built || d->settingsDetail.key != settingsSectionName(m_settingsSection)) {
      // The pointer may already be null, and deleting null does nothing. Deleting the old widget
      // also takes it out of the host's layout, so the new one does not end up beside it.
      delete d->settingsDetail.widget.data();
      d->settingsDetail.widget = settingsDetailPane();
      d->settingsDetail.key = settingsSectionName(m_settingsSection);
      d->settingsDetail.built = true;
      d->settingsDetailHost->addWidget(d->settingsDetail.widget, 1);
      // A widget created under a parent that is already visible starts hidden, so it is shown
      // explicitly.
      d->settingsDetail.widget->show();
    }
    break;
  default:
    paneFor(d->wideSlots[m_section], m_section, d->wideHosts.value(m_section));
    break;
  }
}

// --- Narrow layout ----------------------------------------------------------------------------

QWidget *MainShell::buildMobile() {
  d->narrow = new QWidget(d->root);
  d->narrow->setObjectName(QStringLiteral("shellNarrow"));
  d->narrow->setMinimumSize(1, 1);
  auto *col = new QVBoxLayout(d->narrow);
  col->setContentsMargins(0, 0, 0, 0);
  col->setSpacing(0);

  auto *bar = new QWidget(d->narrow);
  bar->setObjectName(QStringLiteral("topBar"));
  bar->setFixedHeight(60);
  setSurface(bar, SurfaceRole::page);
  auto *barRow = new QHBoxLayout(bar);
  barRow->setContentsMargins(8, 0, 8, 0);
  barRow->addWidget(iconButton(QStringLiteral("topBarMenu"), IconKind::menu, QStringLiteral("Menu"), bar,
                               [this] { openDrawer(); }));
  d->narrowTitle = new QLabel(bar);
  d->narrowTitle->setObjectName(QStringLiteral("topBarTitle"));
  setTextRole(d->narrowTitle, TextRole::headline);
  barRow->addWidget(d->narrowTitle, 1);
  d->narrowActions = new QStackedWidget(bar);
  d->narrowActions->setObjectName(QStringLiteral("topBarActions"));
  // Keeps the actions at their own width, so the title gets the rest of the bar.
  d->narrowActions->setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Preferred);
  // The order of this list has to match the one that fills narrowBody, and the values of the four
  // sections have to be 0 to 3 in this order, because updateMobile uses the value as the index in
  // both stacks. Home has no actions but still needs its empty page to keep the count right.
  for (Section s : {Section::dashboard, Section::message, Section::auth, Section::sign}) {
    auto *holder = new QWidget(d->narrowActions);
    auto *row = new QHBoxLayout(holder);
    row->setContentsMargins(0, 0, 0, 0);
    if (s == Section::message) {
      for (QWidget *a : messagesActions())
        row->addWidget(a);
    } else if (s == Section::auth || s == Section::sign) {
      row->addWidget(iconButton(QStringLiteral("topBarPaste"), IconKind::pasteGo,
                                QStringLiteral("Paste a request"), holder, [this] { obtainRequest(); }));
    }
    d->narrowActions->addWidget(holder);
  }
  barRow->addWidget(d->narrowActions);
  col->addWidget(bar);
  col->addWidget(divider(Qt::Horizontal, d->narrow));

  d->narrowBody = new QStackedWidget(d->narrow);
  d->narrowBody->setObjectName(QStringLiteral("narrowTabs"));
  for (Section s : {Section::dashboard, Section::message, Section::auth, Section::sign}) {
    auto *holder = new QWidget(d->narrowBody);
    auto *hostCol = new QVBoxLayout(holder);
    hostCol->setContentsMargins(0, 0, 0, 0);
    if (s == Section::message) {
      // The chat list is placed directly in its tab, so updateMobile refreshes it with
      // updateChatLists, while the other three tabs are filled through paneFor.
      d->narrowChats = static_cast<ChatListView *>(chatList(false));
      hostCol->addWidget(d->narrowChats);
    }
    d->narrowHosts.insert(s, hostCol);
    d->narrowBody->addWidget(holder);
  }
  col->addWidget(d->narrowBody, 1);

  col->addWidget(divider(Qt::Horizontal, d->narrow));
  auto *bottom = new QWidget(d->narrow);
  bottom->setObjectName(QStringLiteral("bottomBar"));
  setSurface(bottom, SurfaceRole::page);
  auto *bottomRow = new QHBoxLayout(bottom);
  bottomRow->setContentsMargins(0, 0, 0, 0);
  for (Section s : {Section::dashboard, Section::message, Section::auth, Section::sign}) {
    auto *tab = new TabBarButton(sectionIcon(s), sectionIcon(s, true), sectionLabel(s), bottom);
    tab->setObjectName(QStringLiteral("tab-") + QString::number(static_cast<int>(s) + 1));
    connect(tab, &TabBarButton::clicked, this, [this, s] { go(s); });
    d->tabs.insert(s, tab);
    bottomRow->addWidget(tab);
  }
  col->addWidget(bottom);
  return d->narrow;
}

void MainShell::updateMobile() {
  // The stored section stays; a section that is no tab shows Home here.
  const Section shown = isTab(m_section) ? m_section : Section::dashboard;
  // With Passwords stored, the section shown is the dashboard, at index 0. Since m_section is not
  // changed, widening the window brings Passwords back.
  const int index = static_cast<int>(shown);
  d->narrowTitle->setText(sectionLabel(shown));
  d->narrowActions->setCurrentIndex(index);
  d->narrowBody->setCurrentIndex(index);
  // The marks follow the section shown, not the stored one, so one tab is lit even when the stored
  // section has none.
  for (auto it = d->tabs.begin(); it != d->tabs.end(); ++it) {
    it.value()->setSelected(it.key() == shown);
    int badge = 0;
    if (it.key() == Section::sign)
      badge = signPendingCount();
    else if (it.key() == Section::auth)
      badge = authPendingCount();
    else if (it.key() == Section::message)
      badge = unreadCount();
    it.value()->setBadgeCount(badge);
  }
  // The four tabs stay alive once built.
  for (Section s : {Section::dashboard, Section::auth, Section::sign})
    if (s == shown || d->narrowSlots[s].built)
      paneFor(d->narrowSlots[s], s, d->narrowHosts.value(s));
  // The list is brought up to date only while its tab shows. The other three tabs, once built, are
  // passed to paneFor on each update even when hidden.
  if (shown == Section::message)
    updateChatLists();
}

// --- Drawer and pages -------------------------------------------------------------------------

void MainShell::openDrawer() {
  d->drawer->open();
}

void MainShell::closeDrawer() {
  d->drawer->close();
}

bool MainShell::eventFilter(QObject *watched, QEvent *event) {
  return QWidget::eventFilter(watched, event);
}

} // namespace tallowmark
