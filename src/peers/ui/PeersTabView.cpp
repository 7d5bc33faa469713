/*
 * Polls the network and presents the result as one scrolling page. A periodic tick keeps the
 * connection up, reads the peer list and then looks up which contacts run full peers; a slower
 * timer asks for the contacts' presence, and activity events trigger extra reads. Each source
 * stores its result in a member or a shared controller and then asks for a redraw, which rebuilds
 * the page from that state. The asynchronous steps can outlive the view, so after each wait they
 * check a QPointer before they touch a member.
 */
#include "PeersTabView.h"

#include "PeerCards.h"

#include "base/ErrorText.h"
#include "identity/IdentityController.h"
#include "messaging/ConnectionStatus.h"
#include "messaging/Messaging.h"
#include "peers/PeerNetwork.h"
#include "peers/PeerNodeController.h"
#include "peers/PresenceController.h"
#include "platform/AppFocus.h"
#include "settings/SettingsController.h"
#include "ui/Icons.h"
#include "ui/Palette.h"
#include "ui/Style.h"
#include "ui/Theme.h"
#include "ui/WidgetSwap.h"
#include "ui/widgets/BusyIndicator.h"
#include "ui/widgets/EmptyState.h"
#include "ui/widgets/SectionLabel.h"
#include "ui/widgets/StatCell.h"
#include "ui/widgets/StatusDot.h"

#include <QDebug>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QScrollArea>
#include <QShortcut>
#include <QStyle>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>

namespace tallowmark {

namespace {

// The active identity's own bootstrap wins over the default from the settings. Both can be empty;
// callers take an empty result as having nothing to connect to and stop there.
QString bootstrapText() {
  const auto active = IdentityController::instance().active();
  if (active && !active->bootstrap.isEmpty())
    return active->bootstrap;
  return SettingsController::instance().defaultPeer;
}

QLabel *caption(const QString &text) {
  return new SectionLabel(text);
}

} // namespace

// Builds the fixed frame first and starts the work after it. The members that redraw() replaces or
// uses must exist before any source of changes is connected.
PeersTabView::PeersTabView(std::function<void(const Contact &)> onOpenContact, QWidget *parent)
    : QWidget(parent), m_onOpenContact(std::move(onOpenContact)) {
  setObjectName(QStringLiteral("peersTabView"));
  auto *outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  auto *bar = new QHBoxLayout;
  bar->setContentsMargins(16, 8, 16, 0);
  bar->addStretch(1);
  auto *refreshButton = new QToolButton;
  refreshButton->setObjectName(QStringLiteral("peersRefresh"));
  refreshButton->setToolTip(QStringLiteral("Refresh (F5)"));
  refreshButton->setAccessibleName(QStringLiteral("Refresh"));
  refreshButton->setAutoRaise(true);
  refreshButton->setIcon(glyphIcon(IconKind::refresh, Tone::secondary, 20));
  refreshButton->setIconSize(QSize(20, 20));
  connect(refreshButton, &QToolButton::clicked, this, [this] { pull(); });
  bar->addWidget(refreshButton);
  outer->addLayout(bar);
  auto *shortcut = new QShortcut(QKeySequence(Qt::Key_F5), this);
  // F5 works only while the focus is in this view or one of its children, so it does not take the
  // key from other parts of the window.
  shortcut->setContext(Qt::WidgetWithChildrenShortcut);
  connect(shortcut, &QShortcut::activated, this, [this] { pull(); });

  // The page's own background shows through, in either palette.
  auto *content = new QWidget;
  auto *scroll = makeScrollArea(content, this);
  scroll->setObjectName(QStringLiteral("peersScroll"));
  outer->addWidget(scroll);
  auto *list = new QVBoxLayout(content);
  list->setContentsMargins(16, 8, 16, 24);
  // An empty placeholder, like m_rest below. They hold the two places in the list that redraw()
  // later fills by swapping in a finished widget. The node card between them is created once and
  // redraws itself.
  m_summary = new QWidget;
  list->addWidget(m_summary);
  list->addWidget(caption(QStringLiteral("This node")));
  m_nodeCard = new ThisPeerCard;
  list->addWidget(m_nodeCard);
  m_rest = new QWidget;
  list->addWidget(m_rest);
  list->addStretch(1);

  m_tickTimer.setInterval(kTickIntervalMs);
  m_presenceTimer.setInterval(kPresenceIntervalMs);
  // Single shot: it is started by an activity event, fires once and then rests until the next
  // event.
  m_eventReadTimer.setSingleShot(true);
  m_eventReadTimer.setInterval(kEventReadMs);
  connect(&m_tickTimer, &QTimer::timeout, this, &PeersTabView::onTickTimer);
  connect(&m_presenceTimer, &QTimer::timeout, this, &PeersTabView::onPresenceTimer);
  connect(&m_eventReadTimer, &QTimer::timeout, this, [this] { refresh(); });

  // Opening, in order: one tick, the timers, focus and store listeners, presence, the feed.
  tick();
  m_tickTimer.start();
  m_presenceTimer.start();
  connect(&AppFocus::instance(), &AppFocus::changed, this, &PeersTabView::onFocus);
  // Sources that can signal several times in a row go through scheduleRedraw, so their changes
  // share one rebuild.
  connect(&PresenceController::instance(), &PresenceController::changed, this, &PeersTabView::scheduleRedraw);
  connect(&MessagingStore::instance(), &MessagingStore::changed, this, [this](const MessagingChanges &c) {
    // The chats were read after the window came: their contacts are checked now.
    if (!m_chatsLoaded && MessagingStore::instance().loaded()) {
      m_chatsLoaded = true;
      refreshPresence();
    }
    // The contacts, newest conversation first: a message can move one.
    const auto id = IdentityController::instance().activeId();
    // Changes that concern neither this identity's contacts nor the set of messages are ignored,
    // which spares a rebuild of the page.
    if (id && (c.anyContactOf(*id) || !c.appended.isEmpty() || !c.removed.isEmpty()))
      redraw();
  });
  connect(&ConnectionStatus::instance(), &ConnectionStatus::changed, this, &PeersTabView::scheduleRedraw);
  // The node's peer id may become known only after the peer list was read. The list is therefore
  // filtered again here, or the device's own node would stay among the links until the next read.
  connect(&PeerNodeController::instance(), &PeerNodeController::changed, this, [this] {
    dropOwnNodes();
    scheduleRedraw();
  });
  refreshPresence();
  openStream();
  // Drawn at once and not queued, so the page has content from the start, if only the loading
  // signs.
  redraw();
}

// Coroutines still waiting are not stopped; they find their QPointer null when they resume and
// return.
PeersTabView::~PeersTabView() {
  m_tickTimer.stop();
  m_presenceTimer.stop();
  m_eventReadTimer.stop();
  // Closing the stream lets the core drop this subscriber.
  if (m_subscription)
    m_subscription->cancel();
}

QList<Contact> PeersTabView::contacts() const {
  const auto id = IdentityController::instance().activeId();
  return id ? MessagingStore::instance().contacts(*id) : QList<Contact>();
}

// Called once, at opening. If the stream cannot be had, the view works on without it: the timers
// still bring fresh data, and redraw() shows a line in place of the feed.
void PeersTabView::openStream() {
  try {
    m_subscription = peernet::events();
  } catch (const std::exception &e) {
    qDebug().noquote() << QStringLiteral("peers: activity stream unavailable: ") + errorText(e);
    m_streamAvailable = false;
    return;
  }
  // The listener holds a QPointer instead of the bare view, so an event delivered after the view
  // is gone is dropped.
  QPointer<PeersTabView> self = this;
  m_subscription->listen([self](const ambrel::NetEvent &event) {
    if (self)
      self->onEvent(event);
  });
}

// Newest first. With 20 entries held, the next event goes in front and the oldest falls off the
// end.
void PeersTabView::onEvent(const ambrel::NetEvent &event) {
  m_feed.prepend(event);
  while (m_feed.size() > kFeedLimit)
    m_feed.removeLast();
  scheduleRedraw();
  // A burst of events gives one read of the list.
  if (!m_eventReadTimer.isActive())
    m_eventReadTimer.start();
}

// The timer runs on while the application is in the background, but its ticks do nothing then.
// onFocus() makes up for the skipped ones.
void PeersTabView::onTickTimer() {
  if (AppFocus::instance().value())
    tick();
}

void PeersTabView::onPresenceTimer() {
  if (AppFocus::instance().value())
    refreshPresence();
}

// Losing the focus needs no action. On its return both jobs run at once, so the user does not look
// at old data for up to a full interval.
void PeersTabView::onFocus() {
  if (!AppFocus::instance().value())
    return;
  tick();
  refreshPresence();
}

// The steps run one after another: the connection is seen to first, so that the list read after it
// can already show the outcome. The flag covers the whole chain, waits included; with a 4 second
// interval, a chain that takes 10 seconds makes the ticks in between return at once.
QCoro::Task<void> PeersTabView::tick() {
  // A tick that comes while the previous one still waits is skipped.
  if (m_ticking)
    co_return;
  m_ticking = true;
  QPointer<PeersTabView> self = this;
  co_await maintainConnection();
  if (self)
    co_await refresh();
  if (self)
    co_await refreshFullPeers();
  if (self)
    m_ticking = false;
}

// Makes sure there is a connection and, if it then has no live link, asks the core to dial again.
// Without an active identity's folder or a bootstrap there is nothing to do. Failures are
// swallowed because the next tick tries again.
QCoro::Task<void> PeersTabView::maintainConnection() {
  const auto dir = IdentityController::instance().activeDir();
  QString bootstrap = bootstrapText();
  if (!dir || bootstrap.isEmpty())
    co_return;
  QPointer<PeersTabView> self = this;
  // Copied into the coroutine's own frame, so the value stays valid across the waits below
  // whatever happens to the active identity meanwhile.
  QString folder = *dir;
  bool connected = false;
  try {
    // While the last mailbox check failed the connection counts as down until a check gets
    // through, so this screen tries one itself rather than wait for a conversation to.
    const auto id = IdentityController::instance().activeId();
    if (ConnectionStatus::instance().checkFailing() && id) {
      // Named first: g++ 12 destroys an aggregate temporary of a co_await expression twice.
      const OwnerContext owner{folder, *id, bootstrap};
      // A negative result means the check did not get through; zero already counts as connected.
      connected = co_await Messaging::refresh(owner) >= 0;
    } else {
      connected = co_await Messaging::ensureConnected(folder, bootstrap);
    }
  } catch (const std::exception &) {
    connected = false;
  }
  // The view may have gone during the wait, so this test must come before m_peers is read.
  if (!self || !connected)
    co_return;
  // Uses the list from the previous read, because this tick's read comes later. On the first tick
  // the list is empty, so a successful connection is followed by a redial. The device's own node
  // has been filtered out, so a link to it alone does not count as one.
  const bool anyLink = std::any_of(m_peers.begin(), m_peers.end(),
                                   [](const ambrel::PeerInfo &p) { return p.connections > 0; });
  if (anyLink)
    co_return;
  try {
    co_await peernet::redial();
  } catch (const std::exception &) {
    // Only a hint to the core; the next tick asks again.
  }
}

// Called by the tick, the event timer and pull(), with no guard against overlap: when two reads
// run together, the one that ends last sets the list. A success clears an earlier error.
QCoro::Task<void> PeersTabView::refresh() {
  QPointer<PeersTabView> self = this;
  try {
    QList<ambrel::PeerInfo> answer = co_await peernet::peers();
    if (!self)
      co_return;
    m_peers = answer;
    // Filtered before anything can draw the list, since the core reports the device's own node as
    // well.
    dropOwnNodes();
    m_loaded = true;
    m_error.reset();
  } catch (const std::exception &e) {
    if (!self)
      co_return;
    // A failed read counts as loaded too, or the busy ring would turn for ever. The previous peers
    // are kept, so the page shows the error above the last known links.
    m_loaded = true;
    m_error = errorText(e);
  }
  scheduleRedraw();
}

// The answer replaces the whole set, so contacts that were removed or are no longer known as full
// peers drop out of it. Until the first answer each contact card says "Light".
QCoro::Task<void> PeersTabView::refreshFullPeers() {
  QStringList vlads;
  for (const auto &c : contacts())
    vlads.append(c.vladHex);
  QPointer<PeersTabView> self = this;
  QSet<QString> known = co_await PeerNodeController::instance().knownFullPeers(vlads);
  if (!self)
    co_return;
  m_fullPeers = known;
  scheduleRedraw();
}

// Two ids can belong to this device, the one its node reports and the one stored with the active
// identity. Empty ids are not added to the set, as they would match, and remove, any peer listed
// without an id.
void PeersTabView::dropOwnNodes() {
  QSet<QString> own;
  if (const auto &node = PeerNodeController::instance().info(); node && !node->peerId.isEmpty())
    own.insert(node->peerId);
  if (const auto active = IdentityController::instance().active(); active && !active->peerId.isEmpty())
    own.insert(active->peerId);
  m_peers.removeIf([&own](const ambrel::PeerInfo &p) { return own.contains(p.peerId); });
}

// Starts the lookup and does not wait for it. Results come back through PresenceController's
// changed signal, which queues a redraw. With no folder, no bootstrap or no contacts there is
// nobody to ask, so no lookup starts.
void PeersTabView::refreshPresence() {
  const auto dir = IdentityController::instance().activeDir();
  QString bootstrap = bootstrapText();
  QList<Contact> list = contacts();
  if (!dir || bootstrap.isEmpty() || list.isEmpty())
    return;
  QString folder = *dir;
  PresenceController::instance().refresh(bootstrap, list, folder);
}

// Independent of m_ticking, so a manual refresh works even while a slow tick is still waiting. The
// task ends once the peer list is read; presence may still be under way then.
QCoro::Task<void> PeersTabView::pull() {
  QPointer<PeersTabView> self = this;
  co_await refresh();
  if (self)
    refreshPresence();
}

// Gathers all requests made before control returns to the event loop into one rebuild. Ten changes
// in a row cost one redraw.
void PeersTabView::scheduleRedraw() {
  if (m_redrawQueued)
    return;
  m_redrawQueued = true;
  // With this view as the timer's context, Qt drops the call if the view is destroyed first. The
  // flag is cleared before the redraw, so a change signalled while drawing queues another one and
  // is not lost.
  QTimer::singleShot(0, this, [this] {
    m_redrawQueued = false;
    redraw();
  });
}

// Rebuilds the part above the node card and the part below it from the current state. Each is put
// together off screen and swapped in when complete. It starts no network work itself, so it can be
// called as often as needed.
void PeersTabView::redraw() {
  const QList<Contact> list = contacts();
  QStringList vlads;
  for (const auto &c : list)
    vlads.append(c.vladHex);
  auto &presence = PresenceController::instance();
  const bool chatsLoaded = MessagingStore::instance().loaded();

  auto *summaryPart = new QWidget;
  auto *summary = new QVBoxLayout(summaryPart);
  summary->setContentsMargins(0, 0, 0, 0);
  auto *head = new QHBoxLayout;
  auto *title = new QLabel(QStringLiteral("Network"));
  title->setObjectName(QStringLiteral("networkTitle"));
  setTextRole(title, TextRole::subheading, Tone::primary);
  head->addWidget(title, 1);
  // The chip, the links and their count all follow the one account of the connection.
  const ConnState conn = ConnectionStatus::instance().state();
  const PeerStyle connState = connStyle(conn);
  head->addWidget(new StatusDot(peerToneColor(connState.tone), 8));
  auto *connText = new QLabel(connState.label);
  connText->setObjectName(QStringLiteral("connStatus"));
  setTextRole(connText, TextRole::caption, Tone::secondary);
  head->addWidget(connText);
  summary->addLayout(head);
  auto *figures = new QHBoxLayout;
  // Counts peers with a link, not their connections: three peers with 2, 1 and 0 connections give
  // 2. When the connection is not up the figure is 0 even if the last list still has linked peers,
  // so it cannot contradict the status beside the title.
  const int links = conn != ConnState::connected
                        ? 0
                        : int(std::count_if(m_peers.begin(), m_peers.end(),
                                            [](const ambrel::PeerInfo &p) { return p.connections > 0; }));
  // The contacts' figures are not known before the chats are read.
  auto figure = [&](const QString &name, std::optional<int> value, const QString &label) {
    auto *cell = new StatCell(value ? QString::number(*value) : QStringLiteral("…"), label, true);
    cell->setObjectName(name);
    figures->addWidget(cell, 1);
  };
  const auto ifChats = [chatsLoaded](int value) {
    return chatsLoaded ? std::optional<int>(value) : std::nullopt;
  };
  figure(QStringLiteral("figureOnline"), ifChats(presence.onlineCount(vlads)), QStringLiteral("Online"));
  figure(QStringLiteral("figureKnown"), ifChats(int(list.size())), QStringLiteral("Known peers"));
  figure(QStringLiteral("figureLinks"), links, QStringLiteral("Live links"));
  m_nodeCard->setLinks(links);
  summary->addLayout(figures);
  swapIn(m_summary, summaryPart);

  auto *restPart = new QWidget;
  auto *rest = new QVBoxLayout(restPart);
  rest->setContentsMargins(0, 0, 0, 0);
  // Shown in addition to the peers, not instead of them, because the list from the last good read
  // is still there.
  if (m_error) {
    auto *line = new QLabel(QStringLiteral("Could not read peers: ") + *m_error);
    line->setObjectName(QStringLiteral("peersError"));
    // The error text comes from elsewhere and must appear as written, not be taken for markup.
    line->setTextFormat(Qt::PlainText);
    line->setWordWrap(true);
    setTextRole(line, TextRole::body, Tone::danger);
    rest->addWidget(line);
  }
  if (!m_peers.isEmpty()) {
    rest->addWidget(caption(QStringLiteral("Network link")));
    for (const auto &p : m_peers)
      rest->addWidget(new PeerCard(p, conn));
  }
  // Three cases: chats not read yet gives a loading line, chats read with contacts gives their
  // cards, and chats read without contacts leaves the section out altogether.
  if (!chatsLoaded) {
    rest->addWidget(caption(QStringLiteral("Known peers")));
    auto *line = new QLabel(QStringLiteral("Loading chats…"));
    line->setObjectName(QStringLiteral("chatsLoading"));
    setTextRole(line, TextRole::body, Tone::secondary);
    rest->addWidget(line);
  } else if (!list.isEmpty()) {
    rest->addWidget(caption(QStringLiteral("Known peers")));
    for (const auto &c : list) {
      // The tap handler keeps its own copy of the contact, because the list is local to this call
      // and the tap comes long after.
      const Contact contact = c;
      rest->addWidget(new ContactPeerCard(contact, presence.presenceOf(contact.vladHex),
                                          m_fullPeers.contains(contact.vladHex), [this, contact] {
                                            if (m_onOpenContact)
                                              m_onOpenContact(contact);
                                          }));
    }
  }
  if (m_loaded) {
    // The empty state waits for both the peer read and the chats. With the chats still unread, an
    // empty contact list proves nothing, and "No peers yet" could flash up for a user who has
    // contacts.
    if (chatsLoaded && m_peers.isEmpty() && list.isEmpty()) {
      auto *empty = new EmptyState(
          IconKind::people, QStringLiteral("No peers yet"),
          QStringLiteral(
              "Add a contact from the Messages tab (paste or scan their VLAD) or set a bootstrap peer in "
              "Settings → Advanced. Known peers appear here with their live reachability."));
      empty->setObjectName(QStringLiteral("peersEmpty"));
      rest->addWidget(empty);
    }
  } else {
    auto *ring = new BusyIndicator(24, Tone::accent);
    ring->setObjectName(QStringLiteral("peersLoading"));
    rest->addWidget(ring, 0, Qt::AlignHCenter);
  }
  // With no events yet and a working stream nothing is shown here; the notice below appears only
  // when the stream could not be opened.
  if (!m_feed.isEmpty()) {
    rest->addWidget(caption(QStringLiteral("Recent activity")));
    auto *feed = new QWidget;
    feed->setObjectName(QStringLiteral("activityFeed"));
    auto *grid = new QGridLayout(feed);
    grid->setContentsMargins(0, 0, 0, 0);
    int row = 0;
    for (const auto &e : m_feed) {
      auto *label = new QLabel(e.label);
      label->setObjectName(QStringLiteral("feedLabel"));
      label->setTextFormat(Qt::PlainText);
      // A fixed width lines up the details of all rows. The detail label in turn gives up its
      // width hint, so a long text cannot stretch the page sideways.
      label->setFixedWidth(120);
      setTextRole(label, TextRole::bodyStrong, Tone::primary);
      auto *detail = new QLabel(e.detail);
      detail->setObjectName(QStringLiteral("feedDetail"));
      detail->setTextFormat(Qt::PlainText);
      detail->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
      setTextRole(detail, TextRole::body, Tone::secondary);
      grid->addWidget(label, row, 0);
      grid->addWidget(detail, row, 1);
      ++row;
    }
    rest->addWidget(feed);
  } else if (!m_streamAvailable) {
    auto *line = new QLabel(
        QStringLiteral("Live activity feed unavailable — the list still refreshes every few seconds."));
    line->setObjectName(QStringLiteral("feedUnavailable"));
    line->setWordWrap(true);
    setTextRole(line, TextRole::body, Tone::secondary);
    rest->addWidget(line);
  }
  swapIn(m_rest, restPart);
}

} // namespace tallowmark
