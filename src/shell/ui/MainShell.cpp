/*
 * Runs the main window: it loads the identities, then shows the current section in a wide or a
 * narrow layout picked by the window's width. Identity, activity, pending request and default peer
 * changes end in rebuild, which holds the spinner until an active folder is known and then brings
 * the fitting layout up to date. Chat changes first try a cheaper update in place and fall back to
 * rebuild. The coroutines can outlive the window, so they check a QPointer after a wait before
 * touching members.
 */
#include "MainShell.h"

#include "MessagesSection.h"
#include "NarrowLayout.h"
#include "SectionPanes.h"
#include "ShellWidgets.h"
#include "WideLayout.h"

#include "activity/ActivityStore.h"
#include "base/ErrorText.h"
#include "fill/FillWiring.h"
#include "fill/ui/WindowFillHooks.h"
#include "identity/IdentityController.h"
#include "identity/flows/FirstRun.h"
#include "messaging/ChatTransport.h"
#include "messaging/Inbox.h"
#include "messaging/Messaging.h"
#include "messaging/MessagingChanges.h"
#include "messaging/MessagingStore.h"
#include "notify/NotificationService.h"
#include "peers/PeerNodeController.h"
#include "platform/AppFocus.h"
#include "settings/SettingsController.h"
#include "signin/PendingRequest.h"
#include "signin/ui/PendingReview.h"
#include "signin/ui/RequestIngestPage.h"
#include "ui/ErrorSnack.h"
#include "ui/MessageBarHost.h"
#include "ui/Navigator.h"
#include "ui/Page.h"
#include "ui/Style.h"
#include "ui/widgets/BusyIndicator.h"
#include "ui/widgets/CenterHint.h"

#include <QApplication>
#include <QCoro/QCoroTimer>
#include <QHBoxLayout>
#include <QPointer>
#include <QPushButton>
#include <QStackedWidget>
#include <QTimer>
#include <QVBoxLayout>

namespace tallowmark {

namespace {

// One turn of the event loop.
QCoro::Task<void> nextTurn() {
  // The timer lives in the coroutine's frame, so it survives the wait; a zero timeout fires once
  // the events already queued were handled.
  QTimer timer;
  timer.setSingleShot(true);
  timer.start(0);
  co_await timer;
}

} // namespace

class MainShell::Impl {
public:
  explicit Impl(MainShell &shell) : panes(shell) {}

  QStackedWidget *root = nullptr;
  QWidget *spinnerPage = nullptr;
  QWidget *errorPage = nullptr;
  // Both layouts stay null until rebuild first needs one, and are then kept: crossing the width
  // limit back and forth swaps pages instead of building them again.
  WideLayout *wide = nullptr;
  NarrowLayout *narrow = nullptr;
  ShellDrawer *drawer = nullptr;
  SectionPanes panes;
  MessagesSection *messages = nullptr;

  Inbox *inbox = nullptr;
  std::unique_ptr<FillAttach> fill;
  PendingRequest *pending = nullptr;
  FirstRunRoute firstRun;
  // Connections to the application-wide objects, which outlive the window; the destructor cuts
  // them by hand.
  QList<QMetaObject::Connection> listeners;
  // The layout rebuild last showed, which resizeEvent compares with the present width.
  bool layoutWide = true;
  // The store's loaded state as last seen, so that onChatsChanged can tell the change in which it
  // flips.
  bool chatsLoaded = false;
  // Set while a load has failed; it keeps rebuild from covering the error page with the spinner.
  std::optional<QString> loadError;
};

MainShell::MainShell(ChatTransport transport, QWidget *parent)
    : QWidget(parent), m_transport(std::move(transport)), d(std::make_unique<Impl>(*this)) {
  setObjectName(QStringLiteral("mainShell"));
  d->fill = std::make_unique<FillAttach>();
  d->pending = new PendingRequest(this);
  connect(d->pending, &PendingRequest::changed, this, &MainShell::rebuild);
  // Made before the inbox, whose second callback reads the selected conversation through it.
  d->messages = new MessagesSection(*this);
  // The owner and the open thread are handed over as functions, so each call gets the identity and
  // selection of that moment, not those of construction.
  d->inbox = new Inbox(
      m_transport, [this] { return activeOwner(); },
      [this] {
        return selectedConversation() ? std::optional(selectedConversation()->threadKey) : std::nullopt;
      },
      this);
  connect(&PeerNodeController::instance(), &PeerNodeController::events, d->inbox, &Inbox::onPeerEvent);
  connect(d->inbox, &Inbox::announce, this, [](const QString &title, const QString &body) {
    NotificationService::instance().showMessage(body, title);
  });
  // The signal reports only later changes, so the present focus is passed on by hand first.
  d->inbox->setFocused(AppFocus::instance().value());
  // The inbox is the context object and the only capture, so the connection ends with the inbox.
  connect(&AppFocus::instance(), &AppFocus::changed, d->inbox,
          [inbox = d->inbox] { inbox->setFocused(AppFocus::instance().value()); });
  // Has to run before anything that can reach rebuild, which uses the page stack and the drawer.
  buildFrame();
  auto &ids = IdentityController::instance();
  d->listeners << connect(&ids, &IdentityController::changed, this, &MainShell::onIdentityChanged);
  d->listeners << connect(&ActivityStore::instance(), &ActivityStore::changed, this, &MainShell::rebuild);
  // The window's own content shows no setting but the bootstrap peer that conversations get.
  d->listeners << connect(&SettingsController::instance(), &SettingsController::changed, this,
                          [this](const SettingsFields &fields) {
                            if (fields.has(SettingsField::defaultPeer))
                              rebuild();
                          });
  d->chatsLoaded = MessagingStore::instance().loaded();
  d->listeners << connect(&MessagingStore::instance(), &MessagingStore::changed, this,
                          &MainShell::onChatsChanged);
  // Runs at once up to its first wait. With the identities already loaded it gets as far as
  // rebuild inside this constructor, where the window is not visible yet and no layout is built.
  init();
  d->inbox->pollDirect();
}

MainShell::~MainShell() {
  // The hooks given to it were made from this window, so it goes first, while the window is still
  // whole.
  d->fill.reset();
  d->inbox->setPolling(false);
  // Qt would cut these only in the QObject destructor, after d is gone; a signal arriving in
  // between would run a slot on freed state.
  for (const auto &c : d->listeners)
    disconnect(c);
}

// --- State ------------------------------------------------------------------------------------

std::optional<QString> MainShell::activeId() const {
  return IdentityController::instance().activeId();
}

bool MainShell::isPolling() const {
  return d->inbox->isPolling();
}

bool MainShell::chatsLoaded() const {
  return d->chatsLoaded;
}

const std::optional<QString> &MainShell::activeLogId() const {
  return d->inbox->logId();
}

const std::optional<Conversation> &MainShell::selectedConversation() const {
  return d->messages->selected();
}

// Without an id the active identity is meant. Only the id can be chosen: the folder and the
// bootstrap peer are the active identity's even when another owner is passed. What is not known
// comes as an empty string.
OwnerContext MainShell::activeOwner(std::optional<QString> ownerId) const {
  if (!ownerId)
    ownerId = activeId();
  return OwnerContext{m_activeFolder.value_or(QString()), ownerId.value_or(QString()), activeBootstrap()};
}

// The identity's own peer wins, and an empty one counts as unset. The fallback is why a change of
// the default peer rebuilds the window.
QString MainShell::activeBootstrap() const {
  const auto active = IdentityController::instance().active();
  if (active && !active->bootstrap.isEmpty())
    return active->bootstrap;
  return SettingsController::instance().defaultPeer;
}

// Reads the live width, and the limit itself counts as wide.
bool MainShell::isWide() const {
  return width() >= kWideMinWidth;
}

int MainShell::unreadCount() const {
  const auto id = activeId();
  return id ? MessagingStore::instance().totalUnread(*id) : 0;
}

int MainShell::badgeCount(Section s) const {
  switch (s) {
  case Section::sign:
    return signPendingCount();
  case Section::auth:
    return authPendingCount();
  case Section::message:
    return unreadCount();
  default:
    return 0;
  }
}

const std::optional<LoginRequest> &MainShell::pendingRequest() const {
  return d->pending->request();
}

const std::optional<QString> &MainShell::pendingSource() const {
  return d->pending->source();
}

std::optional<LoginRequest> MainShell::authPending() const {
  return d->pending->authPending();
}

std::optional<LoginRequest> MainShell::signPending() const {
  return d->pending->signPending();
}

QList<Conversation> MainShell::conversations() const {
  return d->messages->conversations();
}

// --- Start and the identity ------------------------------------------------------------------

QCoro::Task<void> MainShell::init() {
  QPointer<MainShell> self(this);
  auto &ids = IdentityController::instance();
  if (!ids.loaded()) {
    co_await loadIdentities();
    // Either the window went away during the load or the load failed and its error page is up;
    // Retry then starts init afresh.
    if (!self || !ids.loaded())
      co_return;
  }
  // Noted here so that a later change to the same identity is not taken for a switch, which would
  // drop the open conversation.
  m_lastActiveId = ids.activeId();
  // A set folder is what lets rebuild leave the spinner, so it comes before that call. With no
  // active identity the base folder stands in, and the window still opens.
  m_activeFolder = ids.activeDir() ? ids.activeDir() : ids.baseDir();
  ++m_identitySeq;
  rebuild();
  d->inbox->refreshLogId();
  d->firstRun.route(ids, this, [this] { openIdentitySetup(); });
  d->fill->start(windowFillHooks(this));
}

// A failed load shows its error with a way out instead of an endless spinner.
QCoro::Task<void> MainShell::loadIdentities() {
  QPointer<MainShell> self(this);
  std::optional<QString> failure;
  try {
    co_await IdentityController::instance().load();
  } catch (const std::exception &e) {
    // Only the text is kept here: the window may be gone by now, and members are touched after the
    // check below.
    failure = errorText(e);
  }
  if (!self)
    co_return;
  if (failure) {
    showLoadError(*failure);
    co_return;
  }
  // An earlier error is forgotten only on success, so it stays set throughout a retry.
  d->loadError.reset();
}

void MainShell::onIdentityChanged() {
  auto &ids = IdentityController::instance();
  // Until the load is done init is in charge and makes the first pass itself.
  if (!ids.loaded())
    return;
  // Only another id drops the connection and the selection; a change to the same identity, such as
  // a new nickname, leaves the open conversation alone. The selection is cleared before rebuild,
  // so the new identity's window is not built around the old one's conversation.
  if (ids.activeId() != m_lastActiveId) {
    m_lastActiveId = ids.activeId();
    Messaging::disconnect();
    d->messages->clearSelection();
  }
  m_activeFolder = ids.activeDir() ? ids.activeDir() : ids.baseDir();
  ++m_identitySeq;
  rebuild();
  d->inbox->refreshLogId();
  d->fill->attach();
}

void MainShell::onChatsChanged(const MessagingChanges &changes) {
  const bool loaded = MessagingStore::instance().loaded();
  // True only for the change in which the state flips: stored false and now true gives true, while
  // the next change compares true with true and gives false.
  const bool loadedNow = loaded != d->chatsLoaded;
  // Stored ahead of the owner check, so chatsLoaded() is right even when the change concerns
  // another identity.
  d->chatsLoaded = loaded;
  // The window shows the active identity's chats only.
  const auto id = activeId();
  if (!id || !changes.touches(*id))
    return;
  // Kept until the chat list shows, also while another section covers it.
  d->messages->noteChanges(changes, *id, loadedNow);
  // The first load skips the update in place, since what was built before it did not have the
  // chats.
  if (loadedNow || !applyInPlace(changes, *id))
    rebuild();
}

// New messages and read marks change no section but Messages, and there only the rows of their
// threads (taken when Messages shows again, if another section covers it); every other change
// builds the window again.
bool MainShell::applyInPlace(const MessagingChanges &changes, const QString &ownerId) {
  if (changes.anyContactOf(ownerId) || changes.anyGroupOf(ownerId) || !m_activeFolder)
    return false;
  // A thread removed from another owner does not matter here.
  for (const MessagingChanges::Key &k : changes.removed)
    if (k.ownerId == ownerId)
      return false;
  const bool wide = isWide();
  // The layout for the present width, null if it was never built. The casts give both branches one
  // type.
  QWidget *layout = wide ? static_cast<QWidget *>(d->wide) : static_cast<QWidget *>(d->narrow);
  // The spinner, the error page or the other layout is up, so there is nothing to update in place
  // and rebuild has to choose the page.
  if (!layout || d->root->currentWidget() != layout)
    return false;
  if (wide)
    d->wide->updateBadges();
  else
    d->narrow->updateBadges();
  // Under another section the new badges are enough, as the changes were already noted for the
  // chat list. With Messages open, a false from applyMessages leads to a full rebuild.
  return m_section != Section::message || d->messages->applyMessages();
}

QCoro::Task<void> MainShell::openIdentitySetup() {
  QPointer<MainShell> self(this);
  Navigator *nav = Navigator::of(this);
  if (!nav)
    co_return;
  const QVariant result = co_await nav->push(d->panes.identitySetupPage());
  // A page that closes without a result leaves everything as it was.
  if (!self || !result.isValid())
    co_return;
  const auto setup = SectionPanes::identitySetupOutcome(result);
  if (!setup)
    co_return;
  showMessageBar(this, FirstRunRoute::setupReport(*setup));
  if (setup->pendingRequest) {
    // Lets the events queued while the setup page closed run before the review starts. The window
    // can go away in that turn too, hence another check.
    co_await nextTurn();
    if (!self)
      co_return;
    setPending(*setup->pendingRequest, QStringLiteral("Pasted"));
    co_await reviewPending();
  }
}

// --- Requests ---------------------------------------------------------------------------------

QCoro::Task<void> MainShell::obtainRequest() {
  QPointer<MainShell> self(this);
  QWidget *context = this;
  // Qualified because the member of the same name hides the free function; without the prefix this
  // would call itself.
  const std::optional<LoginRequest> request =
      co_await tallowmark::obtainRequest(context, RequestPurpose::any);
  if (!self || !request)
    co_return;
  setPending(*request, QStringLiteral("Pasted"));
  co_await reviewPending();
}

void MainShell::setPending(const LoginRequest &request, const QString &source) {
  // One rebuild: the pending request's change rebuilds with the section already switched.
  m_section = request.isSign() ? Section::sign : Section::auth;
  d->pending->set(request, source);
}

QCoro::Task<void> MainShell::reviewPending() {
  co_await tallowmark::reviewPending(this, d->pending, m_activeFolder);
}

// --- Sections and pages -----------------------------------------------------------------------

void MainShell::go(Section s) {
  // Choosing the section already shown does not rebuild.
  if (s == m_section)
    return;
  m_section = s;
  rebuild();
}

void MainShell::chooseSettingsSection(SettingsSection s) {
  m_settingsSection = s;
  rebuild();
}

void MainShell::openSettings() {
  // In the wide layout settings are a section of the window. In the narrow one they are a page
  // pushed on top, so m_section and what lies underneath stay.
  if (isWide()) {
    go(Section::settings);
    return;
  }
  if (Navigator *nav = Navigator::of(this)) {
    auto *page = new Page(QStringLiteral("Settings"), d->panes.settingsMenuPane(false));
    page->setObjectName(QStringLiteral("mobileSettingsPage"));
    nav->push(page);
  }
}

void MainShell::openPeers() {
  if (Navigator *nav = Navigator::of(this)) {
    auto *page = new Page(QStringLiteral("Peers"), d->panes.peersView());
    page->setObjectName(QStringLiteral("peersPage"));
    // Nothing waits for this page's result, so the returned task is dropped.
    nav->push(page);
  }
}

void MainShell::openPasswords() {
  if (Navigator *nav = Navigator::of(this)) {
    auto *page = new Page(QStringLiteral("Vault (Passwords)"), d->panes.passwordsView());
    page->setObjectName(QStringLiteral("passwordsPage"));
    nav->push(page);
  }
}

void MainShell::openManage() {
  if (Navigator *nav = Navigator::of(this))
    nav->push(d->panes.manageIdentitiesPage());
}

void MainShell::openDrawer() {
  d->drawer->open();
}

bool MainShell::drawerOpen() const {
  // The null test covers a call made before buildFrame created the drawer.
  return d->drawer && d->drawer->isOpen();
}

void MainShell::closeDrawer() {
  d->drawer->close();
}

void MainShell::openConversation(const Conversation &c) {
  d->messages->open(c);
}

void MainShell::openPeerConversation(const Contact &contact) {
  d->messages->openPeer(contact);
}

// --- Frame and layouts ------------------------------------------------------------------------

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

  // Left empty here; showLoadError fills it at each failure.
  d->errorPage = new QWidget(d->root);
  d->errorPage->setObjectName(QStringLiteral("shellLoadError"));
  d->root->addWidget(d->errorPage);

  d->drawer = new ShellDrawer(this);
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

void MainShell::showLoadError(const QString &error) {
  d->loadError = error;
  // A widget takes no second layout while it has one, so the old one goes first. That does not
  // delete the widgets it arranged, so they are deleted next. On the first failure there is
  // neither, and both steps do nothing.
  delete d->errorPage->layout();
  // Direct children only: each deletes its own descendants, and a recursive list would delete the
  // buttons twice.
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
  // Queued, so the application quits after the click has been fully handled.
  connect(quit, &QPushButton::clicked, qApp, &QCoreApplication::quit, Qt::QueuedConnection);
  d->root->setCurrentWidget(d->errorPage);
}

// Brings the whole window in line with the present state: page, layout, section, polling and
// drawer. It keeps no record of what changed, so callers set their state first and then call it
// once.
void MainShell::rebuild() {
  if (!m_activeFolder) {
    if (!d->loadError)
      d->root->setCurrentWidget(d->spinnerPage);
    return;
  }
  // Stands above the early return below, so polling follows the section even while no layout
  // exists.
  d->inbox->setPolling(m_section == Section::message);
  // Until the shell first shows, its width is not the one it will have: the layout that fits is
  // built then, so the other is not built for nothing.
  if (!d->wide && !d->narrow && !isVisible())
    return;
  const bool wide = isWide();
  if (wide) {
    if (!d->wide) {
      d->wide = new WideLayout(*this, d->panes, *d->messages, d->root);
      d->root->addWidget(d->wide);
    }
    // Brought to the current section before it is raised, so a layout kept from earlier does not
    // come up with the old one.
    d->wide->showSection();
    // Has to be read before the page is switched; afterwards it would be false in every case.
    const bool switched = d->root->currentWidget() != d->wide;
    d->root->setCurrentWidget(d->wide);
    // The holder takes the focus when it comes, so the shortcuts work without a click first.
    if (switched && (!QApplication::focusWidget() || !isAncestorOf(QApplication::focusWidget())))
      d->wide->setFocus();
  } else {
    if (!d->narrow) {
      d->narrow = new NarrowLayout(*this, d->panes, *d->messages, d->root);
      d->root->addWidget(d->narrow);
    }
    d->narrow->showSection();
    d->root->setCurrentWidget(d->narrow);
  }
  d->layoutWide = wide;
  d->drawer->setNarrow(!wide);
  const auto active = IdentityController::instance().active();
  d->drawer->setNickname(active ? active->nickname : QString());
}

void MainShell::resizeEvent(QResizeEvent *e) {
  QWidget::resizeEvent(e);
  // Only crossing the limit rebuilds: shrinking to exactly kWideMinWidth keeps the wide layout,
  // one pixel less brings the narrow one.
  if (m_activeFolder && isWide() != d->layoutWide)
    rebuild();
}

void MainShell::showEvent(QShowEvent *e) {
  QWidget::showEvent(e);
  // Builds the layout that rebuild put off while the window was hidden, now that its width is
  // real.
  if (m_activeFolder && !d->wide && !d->narrow)
    rebuild();
  // With no focused widget at all the ancestor test is false too, so the layout takes the focus; a
  // focus already inside it is left where it is.
  if (d->wide && d->root->currentWidget() == d->wide && !d->wide->isAncestorOf(QApplication::focusWidget()))
    d->wide->setFocus();
}

} // namespace tallowmark
