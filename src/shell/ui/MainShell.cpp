#include "MainShell.h"

#include "MainShellImpl.h"

#include "activity/ActivityStore.h"
#include "ambrel/bindings/Operations.h"
#include "base/TextHelpers.h"
#include "fill/FillWiring.h"
#include "identity/IdentityController.h"
#include "identity/flows/FirstRun.h"
#include "messaging/GroupConversations.h"
#include "messaging/Inbox.h"
#include "messaging/MessagingStore.h"
#include "messaging/ui/ChatListView.h"
#include "peers/PeerNodeController.h"
#include "settings/SettingsController.h"
#include "shell/AppFocus.h"
#include "shell/NotificationService.h"
#include "signin/PendingRequest.h"
#include "signin/ui/PendingReview.h"
#include "signin/ui/RequestIngestPage.h"
#include "ui/Dialog.h"
#include "ui/ErrorSnack.h"
#include "ui/Icons.h"
#include "ui/MessageBarHost.h"
#include "ui/Navigator.h"
#include "ui/Page.h"
#include "ui/widgets/CenterHint.h"
#include "ui/widgets/EmptyState.h"
#include "ui/widgets/FormColumn.h"
#include "ui/widgets/ListSearchField.h"
#include "ui/widgets/PaneHeader.h"
#include "ui/widgets/RailButton.h"
#include "ui/widgets/ResultBanner.h"

#include <QCoreApplication>
#include <QCoro/QCoroTimer>
#include <QDebug>
#include <QPointer>
#include <QStackedWidget>
#include <QTimer>

#include <algorithm>

namespace tallowmark {

namespace {

// Not awaited by anybody: a failure is only worth a debug line.
QCoro::Task<void> disconnectQuietly() {
  try {
    co_await ambrel::net::netDisconnect();
  } catch (const std::exception &e) {
    qDebug().noquote() << QStringLiteral("net: disconnect failed: ") + QString::fromUtf8(e.what());
  }
}

// One turn of the event loop.
QCoro::Task<void> nextTurn() {
  QTimer timer;
  timer.setSingleShot(true);
  timer.start(0);
  co_await timer;
}
} // namespace

MainShell::MainShell(QWidget *parent) : QWidget(parent), d(std::make_unique<Impl>()) {
  setObjectName(QStringLiteral("mainShell"));
  d->fill = std::make_unique<FillAttach>();
  d->pending = new PendingRequest(this);
  connect(d->pending, &PendingRequest::changed, this, &MainShell::rebuild);
  d->inbox = new Inbox(
      [this] { return activeOwner(); },
      [this] { return m_selected ? std::optional<QString>(m_selected->threadKey) : std::nullopt; }, this);
  connect(&PeerNodeController::instance(), &PeerNodeController::events, d->inbox, &Inbox::onPeerEvent);
  connect(d->inbox, &Inbox::announce, this, [](const QString &title, const QString &body) {
    NotificationService::instance().showMessage(body, title);
  });
  d->inbox->setFocused(AppFocus::instance().value());
  connect(&AppFocus::instance(), &AppFocus::changed, d->inbox,
          [inbox = d->inbox] { inbox->setFocused(AppFocus::instance().value()); });
  buildFrame();
  auto &ids = IdentityController::instance();
  d->listeners << connect(&ids, &IdentityController::changed, this, &MainShell::onIdentityChanged);
  d->listeners << connect(&ActivityStore::instance(), &ActivityStore::changed, this, [this] {
    ++m_activitySeq;
    onDataChanged();
  });
  d->listeners << connect(&SettingsController::instance(), &SettingsController::changed, this,
                          &MainShell::onDataChanged);
  d->chatsLoaded = MessagingStore::instance().loaded();
  d->listeners << connect(&MessagingStore::instance(), &MessagingStore::changed, this,
                          [this](const MessagingChanges &changes) {
                            d->chatsLoaded = MessagingStore::instance().loaded();
                            // The window shows the active identity's chats only.
                            const auto id = activeId();
                            if (id && changes.touches(*id))
                              onDataChanged();
                          });
  init();
  d->inbox->pollDirect();
}

MainShell::~MainShell() {
  d->fill.reset();
  d->inbox->setPolling(false);
  for (const auto &c : d->listeners)
    disconnect(c);
}

std::optional<QString> MainShell::activeId() const {
  return IdentityController::instance().activeId();
}

bool MainShell::isPolling() const {
  return d->inbox->isPolling();
}

const std::optional<QString> &MainShell::activeLogId() const {
  return d->inbox->logId();
}

OwnerContext MainShell::activeOwner(std::optional<QString> ownerId) const {
  if (!ownerId)
    ownerId = activeId();
  return OwnerContext{m_activeFolder.value_or(QString()), ownerId.value_or(QString()), activeBootstrap()};
}

QString MainShell::activeBootstrap() const {
  const auto active = IdentityController::instance().active();
  if (active && !active->bootstrap.isEmpty())
    return active->bootstrap;
  return SettingsController::instance().defaultPeer;
}

bool MainShell::isWide() const {
  return width() >= kWideMinWidth;
}

bool MainShell::isMac() {
#ifdef Q_OS_MACOS
  return true;
#else
  return false;
#endif
}

int MainShell::unreadCount() const {
  const auto id = activeId();
  return id ? MessagingStore::instance().totalUnread(*id) : 0;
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

// --- Start and the identity ------------------------------------------------------------------

QCoro::Task<void> MainShell::init() {
  QPointer<MainShell> self(this);
  auto &ids = IdentityController::instance();
  if (!ids.loaded()) {
    co_await loadIdentities();
    if (!self || !ids.loaded())
      co_return;
  }
  m_lastActiveId = ids.activeId();
  m_activeFolder = ids.activeDir() ? ids.activeDir() : ids.baseDir();
  ++m_identitySeq;
  rebuild();
  d->inbox->refreshLogId();
  maybeRouteFirstRun();
  startFill();
}

// A failed load shows its error with a way out instead of an endless spinner.
QCoro::Task<void> MainShell::loadIdentities() {
  QPointer<MainShell> self(this);
  std::optional<QString> failure;
  try {
    co_await IdentityController::instance().load();
  } catch (const std::exception &e) {
    failure = exceptionText(e);
  }
  if (!self)
    co_return;
  if (failure) {
    showLoadError(*failure);
    co_return;
  }
  d->loadError.reset();
}

void MainShell::onIdentityChanged() {
  auto &ids = IdentityController::instance();
  if (!ids.loaded())
    return;
  if (ids.activeId() != m_lastActiveId) {
    m_lastActiveId = ids.activeId();
    disconnectQuietly();
    Messaging::markDisconnected();
    m_selected.reset();
  }
  m_activeFolder = ids.activeDir() ? ids.activeDir() : ids.baseDir();
  ++m_identitySeq;
  rebuild();
  d->inbox->refreshLogId();
  d->fill->attach();
}

void MainShell::onDataChanged() {
  rebuild();
}

// --- Polls and notifications ------------------------------------------------------------------

void MainShell::syncMessagePoll() {
  d->inbox->setPolling(m_section == Section::message);
}

// --- First run and identity set-up -----------------------------------------------------------

void MainShell::maybeRouteFirstRun() {
  d->firstRun.route(IdentityController::instance(), this, [this] { openIdentitySetup(); });
}

QCoro::Task<void> MainShell::openIdentitySetup() {
  QPointer<MainShell> self(this);
  Navigator *nav = Navigator::of(this);
  if (!nav)
    co_return;
  QWidget *page = identitySetupPage();
  const QVariant result = co_await nav->push(page);
  if (!self || !result.isValid())
    co_return;
  const auto setup = identitySetupOutcome(result);
  if (!setup)
    co_return;
  showMessageBar(this, FirstRunRoute::setupReport(*setup));
  if (setup->pendingRequest) {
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

// --- Browser fill -----------------------------------------------------------------------------

void MainShell::startFill() {
  QPointer<MainShell> self(this);
  FillWindowHooks hooks;
  // The window, not this pane: a page pushed over the sections (Settings, an editor) hides the
  // pane, and a request must still reach the user then.
  hooks.context = [self]() -> QObject * {
    QWidget *top = self ? self->window() : nullptr;
    return top && top->isVisible() ? top : nullptr;
  };
  hooks.codeEntrySetting = [] { return SettingsController::instance().fillCodeEntry; };
  hooks.suspended = [](const QString &) {
    // The unpair prompt comes with the browser pairing screens.
  };
  hooks.error = [self](const QString &message) {
    if (self)
      showErrorSnack(self, message);
  };
  d->fill->start(hooks);
}

} // namespace tallowmark
