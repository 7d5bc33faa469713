#include "DashboardView.h"

#include "DashboardTiles.h"

#include "base/TextHelpers.h"
#include "identity/IdentityController.h"
#include "identity/ui/KeyringBar.h"
#include "messaging/Messaging.h"
#include "peers/PresenceController.h"
#include "platform/AppFocus.h"
#include "ui/Icons.h"
#include "ui/MessageBarHost.h"
#include "ui/Style.h"
#include "ui/WidgetSwap.h"
#include "ui/widgets/BusyIndicator.h"
#include "ui/widgets/EmptyState.h"
#include "ui/widgets/ResultBanner.h"
#include "ui/widgets/SectionLabel.h"

#include <QApplication>
#include <QClipboard>
#include <QHBoxLayout>
#include <QLabel>
#include <QScrollArea>
#include <QScrollBar>
#include <QSet>
#include <QSpacerItem>
#include <QStyle>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>

namespace tallowmark {

DashboardView::DashboardView(QString ownerId, QString ownerDir, QString bootstrap, int authPendingCount,
                             int signPendingCount, DashboardActions actions, QWidget *parent)
    : QWidget(parent), m_ownerId(std::move(ownerId)), m_ownerDir(std::move(ownerDir)),
      m_bootstrap(std::move(bootstrap)), m_authPending(authPendingCount), m_signPending(signPendingCount),
      m_actions(std::move(actions)) {
  setObjectName(QStringLiteral("dashboardView"));
  auto *outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  outer->setSpacing(0);
  // Above the figures: an identity that looks active cannot sign or read while this shows.
  const QString consequence = QStringLiteral("Until then this identity can't sign, read or send.");
  outer->addWidget(new KeyringBar(consequence, this));
  m_scroll = new QScrollArea(this);
  setScrollsWithFocus(m_scroll);
  m_scroll->setObjectName(QStringLiteral("dashboardScroll"));
  m_scroll->setWidgetResizable(true);
  m_scroll->setFrameShape(QFrame::NoFrame);
  outer->addWidget(m_scroll);
  // The page's own background shows through, in either palette.
  m_scroll->viewport()->setAutoFillBackground(false);

  connect(&MessagingStore::instance(), &MessagingStore::changed, this, [this](const MessagingChanges &c) {
    // The chats were read after the window came: their contacts are checked now.
    if (!m_chatsLoaded && MessagingStore::instance().loaded()) {
      m_chatsLoaded = true;
      refreshPresence();
    }
    onStoreChange(c);
  });
  connect(&PresenceController::instance(), &PresenceController::changed, this,
          &DashboardView::onPresenceChange);
  connect(&IdentityController::instance(), &IdentityController::changed, this, &DashboardView::onChange);
  connect(&AppFocus::instance(), &AppFocus::changed, this, &DashboardView::onFocus);
  // After the first frame.
  QTimer::singleShot(0, this, &DashboardView::refreshPresence);
  m_timer.setInterval(kPresenceIntervalMs);
  connect(&m_timer, &QTimer::timeout, this, &DashboardView::onPresenceTimer);
  m_timer.start();
  rebuild();
}

DashboardView::~DashboardView() {
  m_timer.stop();
}

void DashboardView::onChange() {
  // A hidden view is built again when it shows.
  if (isVisible())
    rebuild();
  else
    m_rebuildWaits = true;
}

void DashboardView::onStoreChange(const MessagingChanges &changes) {
  // The unread figure and the contacts, newest conversation first, are the owner's.
  if (!changes.touches(m_ownerId))
    return;
  // Messages that came or were read change the figure and the order, not the rows.
  const bool arrivals = !changes.anyContactOf(m_ownerId) && changes.removed.isEmpty();
  if (!isVisible() || m_rebuildWaits || !m_content) {
    onChange();
    return;
  }
  // The summary above the online list shows nothing of the chats but the unread figure.
  if (arrivals && m_chatsLoaded)
    showArrivals();
  else
    showChats();
}

QWidget *DashboardView::unreadCard() const {
  const std::optional<int> unread =
      m_ownerId.isEmpty() ? 0
      : m_chatsLoaded     ? std::optional<int>(MessagingStore::instance().totalUnread(m_ownerId))
                          : std::nullopt;
  return new DashboardStatCard(IconKind::chatBubbleOutline, unread, QStringLiteral("New messages"),
                               m_actions.onOpenMessages, QStringLiteral("cardMessages"));
}

void DashboardView::showArrivals() {
  swapIn(m_unreadCard, unreadCard());
  const QList<Contact> contacts = MessagingStore::instance().chatContacts(m_ownerId);
  if (contacts.size() != m_contacts.size() || m_tiles.isEmpty()) {
    showChats();
    return;
  }
  QSet<QString> listed;
  for (const Contact &c : m_contacts)
    listed.insert(c.vladHex);
  for (const Contact &c : contacts)
    if (!listed.contains(c.vladHex)) {
      showChats();
      return;
    }
  // Only the rows whose place changed move (an arrival moves one to the top); the built rows stay
  // the first ones of the order, and one that was still to come is built where it now stands.
  int made = 0;
  for (qsizetype i = 0; i < m_tiles.size(); ++i) {
    const QString &vlad = contacts[i].vladHex;
    if (m_tiles[i].first == vlad)
      continue;
    qsizetype j = i + 1;
    while (j < m_tiles.size() && m_tiles[j].first != vlad)
      ++j;
    if (j < m_tiles.size()) {
      DashboardPeerTile *tile = m_tiles[j].second;
      m_list->removeWidget(tile);
      m_tiles.move(j, i);
      m_list->insertWidget(m_firstTile + int(i), tile);
    } else {
      DashboardPeerTile *tile = peerTile(contacts[i]);
      m_tiles.move(m_tiles.size() - 1, i);
      m_list->insertWidget(m_firstTile + int(i), tile);
      ++made;
    }
  }
  m_contacts = contacts;
  if (made > 0 && m_tilesToCome) {
    const int left = int(m_contacts.size() - m_tiles.size());
    m_tilesToCome->changeSize(0, left * m_tileHeight, QSizePolicy::Minimum, QSizePolicy::Fixed);
    m_list->invalidate();
  }
}

void DashboardView::onPresenceChange() {
  // A refresh changes the presence once per contact answered, each in its own pass of the event
  // loop: the rows take the answers in place, and several in one pass are shown once.
  if (m_presenceQueued)
    return;
  m_presenceQueued = true;
  QTimer::singleShot(0, this, [this] {
    m_presenceQueued = false;
    // A rebuild still to come reads the presence itself.
    if (m_rebuildWaits)
      return;
    if (isVisible())
      showPresence();
    else
      m_presenceWaits = true;
  });
}

void DashboardView::showEvent(QShowEvent *event) {
  QWidget::showEvent(event);
  const bool tilesWait = std::exchange(m_tilesWait, false);
  if (m_rebuildWaits) {
    rebuild();
    return;
  }
  if (m_presenceWaits)
    showPresence();
  if (tilesWait)
    addTilesLater();
}

void DashboardView::onFocus() {
  if (AppFocus::instance().value())
    refreshPresence();
}

void DashboardView::onPresenceTimer() {
  if (AppFocus::instance().value())
    refreshPresence();
}

void DashboardView::refreshPresence() {
  if (m_ownerId.isEmpty())
    return;
  QList<Contact> contacts = MessagingStore::instance().chatContacts(m_ownerId);
  if (contacts.isEmpty())
    return;
  QString bootstrap = m_bootstrap;
  QString dir = m_ownerDir;
  PresenceController::instance().refresh(bootstrap, contacts, dir);
}

void DashboardView::copyVlad(const QString &nickname, const QString &vladHex) {
  QApplication::clipboard()->setText(vladHex);
  const QString who = nickname.isEmpty() ? QStringLiteral("VLAD") : nickname + QStringLiteral("’s VLAD");
  showMessageBar(this, who + QStringLiteral(" copied — paste it into \"Add contact\""));
}

void DashboardView::rebuild() {
  // The rows are built into a fresh content widget outside the window and swapped in whole: a
  // widget taken out of a window or put into one walks the window's focus chain, so moving the
  // rows one by one cost time in the square of their number. The old content goes out of the
  // tree at once, so nothing finds it, and is freed once its events ran (a row's click may be
  // what rebuilds).
  m_rebuildWaits = false;
  m_presenceWaits = false;
  const int scrolled = m_scroll->verticalScrollBar()->value();
  if (QWidget *old = m_scroll->takeWidget())
    discardLater(old);
  m_content = new QWidget;
  auto *list = new QVBoxLayout(m_content);
  list->setContentsMargins(16, 16, 16, 24);
  list->setSpacing(0);
  // Without an identity there are no chats to wait for.
  m_chatsLoaded = MessagingStore::instance().loaded() || m_ownerId.isEmpty();

  list->addWidget(new SectionLabel(QStringLiteral("Summary")));
  list->addSpacing(10);
  auto *cards = new QWidget;
  auto *row = new QHBoxLayout(cards);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(10);
  row->addWidget(new DashboardStatCard(IconKind::pen, m_signPending, QStringLiteral("Signature requests"),
                                       m_actions.onOpenSign, QStringLiteral("cardSign")),
                 1);
  row->addWidget(new DashboardStatCard(IconKind::verifiedUser, m_authPending,
                                       QStringLiteral("Sign-in requests"), m_actions.onOpenAuth,
                                       QStringLiteral("cardAuth")),
                 1);
  m_unreadCard = unreadCard();
  row->addWidget(m_unreadCard, 1);
  list->addWidget(cards);

  list->addSpacing(28);
  list->addWidget(new SectionLabel(QStringLiteral("My VLADs")));
  list->addSpacing(4);
  auto *hint =
      new QLabel(QStringLiteral("Tap to copy. Paste a copied VLAD into someone else’s \"Add contact\" so "
                                "they can reach you."));
  hint->setObjectName(QStringLiteral("vladHint"));
  hint->setWordWrap(true);
  setTextRole(hint, TextRole::caption, Tone::secondary);
  list->addWidget(hint);
  list->addSpacing(8);
  const auto &ic = IdentityController::instance();
  const QString activeId = ic.activeId().value_or(QString());
  int tiles = 0;
  for (const auto &record : ic.identities()) {
    if (record.vladHex.isEmpty())
      continue;
    const QString nickname = record.nickname;
    const QString vladHex = record.vladHex;
    list->addWidget(new VladTile(record, record.id == activeId,
                                 [this, nickname, vladHex] { copyVlad(nickname, vladHex); }));
    ++tiles;
  }
  if (tiles == 0) {
    auto *empty = new EmptyState(IconKind::person, QStringLiteral("No VLADs yet"),
                                 QStringLiteral("Create an identity to get your first VLAD to share."),
                                 QMargins(8, 16, 8, 8), 44);
    empty->setObjectName(QStringLiteral("noVlads"));
    list->addWidget(empty);
  }

  list->addSpacing(28);
  // Where the list will start is not known yet: as if what is above it took no room.
  m_peers = peersSection(scrolled + viewHeight());
  list->addWidget(m_peers);
  list->addStretch(1);
  m_scroll->setWidget(m_content);
  // After setWidget, which turns the background on.
  m_content->setAutoFillBackground(false);
  m_scroll->verticalScrollBar()->setValue(scrolled);
}

void DashboardView::showChats() {
  m_chatsLoaded = MessagingStore::instance().loaded() || m_ownerId.isEmpty();
  swapIn(m_unreadCard, unreadCard());
  // The list starts where the one it replaces starts: the parts above it stay.
  swapIn(m_peers, peersSection(m_scroll->verticalScrollBar()->value() + viewHeight() - m_peers->y()));
}

int DashboardView::viewHeight() const {
  return std::max(window()->height(), m_scroll->viewport()->height());
}

QWidget *DashboardView::peersSection(int reach) {
  auto *section = new QWidget;
  section->setObjectName(QStringLiteral("peersSection"));
  auto *list = new QVBoxLayout(section);
  m_list = list;
  list->setContentsMargins(0, 0, 0, 0);
  list->setSpacing(0);
  m_tiles.clear();
  m_contacts = m_ownerId.isEmpty() || !m_chatsLoaded ? QList<Contact>()
                                                     : MessagingStore::instance().chatContacts(m_ownerId);
  if (!m_chatsLoaded) {
    m_presenceHeader = nullptr;
    list->addWidget(new SectionLabel(QStringLiteral("Online peers")));
    list->addSpacing(4);
    auto *loading = new QLabel(QStringLiteral("Loading chats…"));
    loading->setObjectName(QStringLiteral("chatsLoading"));
    setTextRole(loading, TextRole::caption, Tone::secondary);
    list->addWidget(loading);
  } else {
    m_presenceHeader = presenceHeader(m_contacts);
    list->addWidget(m_presenceHeader);
  }
  list->addSpacing(4);
  ++m_build;
  m_firstTile = list->count();
  m_tilesToCome = nullptr;
  // Only the rows that can be in view are built now, the others after the frame that shows these.
  int height = 0;
  for (const Contact &c : m_contacts) {
    if (!m_tiles.isEmpty() && height > reach)
      break;
    DashboardPeerTile *tile = peerTile(c);
    list->addWidget(tile);
    m_tileHeight = std::max(1, tile->sizeHint().height());
    height += m_tileHeight;
  }
  if (m_tiles.size() < m_contacts.size()) {
    m_tilesToCome = new QSpacerItem(0, int(m_contacts.size() - m_tiles.size()) * m_tileHeight,
                                    QSizePolicy::Minimum, QSizePolicy::Fixed);
    list->addItem(m_tilesToCome);
    // They come once the list was drawn, and not while nothing of it shows.
    section->installEventFilter(this);
  }
  if (m_chatsLoaded && m_contacts.isEmpty()) {
    auto *empty =
        new EmptyState(IconKind::people, QStringLiteral("No peers yet"),
                       QStringLiteral("Add a contact from the Messages tab to see who is online here."),
                       QMargins(8, 24, 8, 8), 44);
    empty->setObjectName(QStringLiteral("noPeers"));
    list->addWidget(empty);
  }
  return section;
}

DashboardPeerTile *DashboardView::peerTile(const Contact &contact) {
  auto *tile = new DashboardPeerTile(contact, PresenceController::instance().presenceOf(contact.vladHex),
                                     [this, contact] {
                                       if (m_actions.onOpenContact)
                                         m_actions.onOpenContact(contact);
                                     });
  m_tiles.append({contact.vladHex, tile});
  return tile;
}

bool DashboardView::eventFilter(QObject *watched, QEvent *event) {
  if (event->type() == QEvent::Paint && watched == m_peers) {
    m_peers->removeEventFilter(this);
    addTilesLater();
  }
  return QWidget::eventFilter(watched, event);
}

void DashboardView::addTilesLater() {
  QTimer::singleShot(0, this, [this, build = m_build] {
    if (build != m_build || !m_tilesToCome)
      return;
    // A hidden view does not build rows nobody sees: the section shown instead would pay for them.
    if (!isVisible()) {
      m_tilesWait = true;
      return;
    }
    const qsizetype end = std::min(m_tiles.size() + kTilesPerPass, m_contacts.size());
    while (m_tiles.size() < end)
      m_list->insertWidget(m_firstTile + int(m_tiles.size()), peerTile(m_contacts.at(m_tiles.size())));
    const int left = int(m_contacts.size() - m_tiles.size());
    if (left > 0) {
      m_tilesToCome->changeSize(0, left * m_tileHeight, QSizePolicy::Minimum, QSizePolicy::Fixed);
      m_list->invalidate();
      addTilesLater();
      return;
    }
    m_list->removeItem(m_tilesToCome);
    delete m_tilesToCome;
    m_tilesToCome = nullptr;
  });
}

// The heading of the online list with its figure, spinner or refresh button, and the banner
// when the network cannot be asked.
QWidget *DashboardView::presenceHeader(const QList<Contact> &contacts) {
  auto &presence = PresenceController::instance();
  QStringList vlads;
  for (const auto &c : contacts)
    vlads.append(c.vladHex);
  auto *holder = new QWidget;
  auto *col = new QVBoxLayout(holder);
  col->setContentsMargins(0, 0, 0, 0);
  col->setSpacing(0);
  auto *header = new QWidget;
  auto *hrow = new QHBoxLayout(header);
  hrow->setContentsMargins(0, 0, 0, 0);
  hrow->addWidget(new SectionLabel(QStringLiteral("Online peers")), 1);
  auto *count = new QLabel(QString::number(presence.onlineCount(vlads)) + QStringLiteral(" online"));
  count->setObjectName(QStringLiteral("onlineCount"));
  setTextRole(count, TextRole::caption, Tone::secondary);
  hrow->addWidget(count);
  auto *refresh = new QToolButton;
  refresh->setObjectName(QStringLiteral("presenceRefresh"));
  refresh->setToolTip(QStringLiteral("Check who's online"));
  refresh->setAccessibleName(refresh->toolTip());
  refresh->setAutoRaise(true);
  refresh->setIconSize(QSize(20, 20));
  refresh->setMinimumSize(32, 32);
  refresh->setEnabled(!presence.refreshing());
  if (presence.refreshing()) {
    // The disabled button holds the turning circle in place of its icon.
    auto *inside = new QHBoxLayout(refresh);
    inside->setContentsMargins(0, 0, 0, 0);
    auto *spinner = new BusyIndicator(16, Tone::accent, refresh, 2);
    spinner->setObjectName(QStringLiteral("presenceSpinner"));
    inside->addWidget(spinner, 0, Qt::AlignCenter);
  } else {
    refresh->setIcon(glyphIcon(IconKind::refresh, Tone::secondary, 20));
  }
  connect(refresh, &QToolButton::clicked, this, &DashboardView::refreshPresence);
  hrow->addWidget(refresh);
  col->addWidget(header);
  if (presence.networkNote() && !contacts.isEmpty()) {
    auto *banner = new ResultBanner(ResultKind::error, *presence.networkNote());
    banner->setObjectName(QStringLiteral("networkBanner"));
    col->addWidget(banner);
    col->addSpacing(8);
  }
  return holder;
}

void DashboardView::showPresence() {
  m_presenceWaits = false;
  if (!m_presenceHeader || !m_content)
    return;
  // The heading is a handful of widgets: a fresh one replaces the old whole.
  swapIn(m_presenceHeader, presenceHeader(m_contacts));
  auto &presence = PresenceController::instance();
  for (const auto &[vlad, tile] : m_tiles)
    tile->setPresence(presence.presenceOf(vlad));
}

} // namespace tallowmark
