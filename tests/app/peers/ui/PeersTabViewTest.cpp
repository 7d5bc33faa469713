// The peers screen offscreen against the scripted core: texts of the helpers, the cards and
// chips, the ticks (redial, focus, no overlap), the list's errors and the activity feed.
#include "tests/app/peers/PeersTestFixture.h"

#include "messaging/ChatTransport.h"
#include "messaging/ui/ConnChip.h"
#include "messaging/ui/LiveConversationView.h"
#include "peers/PeersFormat.h"
#include "peers/ui/PeerCards.h"
#include "peers/ui/PeersTabView.h"
#include "settings/SettingsController.h"

#include <QMouseEvent>

#include <gtest/gtest.h>

#include <memory>

using namespace tallowmark;
using namespace tmtest;
using ambrel::NetEvent;
using ambrel::PeerInfo;

namespace {

TEST(PeersFormatTest, Durations) {
  // At most two units are shown and a zero second unit is dropped: 75 is "1m 15s" but 60 is "1m".
  // From an hour on the seconds are cut, so 3725 (1 h, 2 min, 5 s) reads "1h 2m". There is no unit
  // above hours: 90000 is "25h".
  const std::pair<quint64, const char *> cases[] = {
      {0, "0s"},         {59, "59s"},  {60, "1m"},      {75, "1m 15s"},  {120, "2m"},
      {3599, "59m 59s"}, {3600, "1h"}, {3725, "1h 2m"}, {7260, "2h 1m"}, {90000, "25h"},
  };
  for (const auto &[secs, text] : cases)
    EXPECT_EQ(fmtDuration(secs), QString::fromUtf8(text)) << secs;
}

TEST(PeersFormatTest, ModeHealthAndIds) {
  EXPECT_EQ(modeStyle(QStringLiteral("Connected")).tone, PeerTone::online);
  EXPECT_EQ(modeStyle(QStringLiteral("Bootstrapping")).tone, PeerTone::warning);
  EXPECT_EQ(modeStyle(QStringLiteral("LocalOnly")).label, QStringLiteral("Local only"));
  EXPECT_EQ(modeStyle(QStringLiteral("Stopped")).tone, PeerTone::textSecondary);
  // A mode the table doesn't know is shown under its own name in the divider tone, so a new mode
  // from the core still reads sensibly.
  EXPECT_EQ(modeStyle(QStringLiteral("Relaying")).label, QStringLiteral("Relaying"));
  EXPECT_EQ(modeStyle(QStringLiteral("Relaying")).tone, PeerTone::divider);
  EXPECT_EQ(healthStyle(QStringLiteral("healthy")).label, QStringLiteral("Connected"));
  EXPECT_EQ(healthStyle(QStringLiteral("degraded")).tone, PeerTone::warning);
  // An unknown health text is passed through in the same way.
  EXPECT_EQ(healthStyle(QStringLiteral("dialing")).label, QStringLiteral("dialing"));
  // Long ids keep the first eight and last six characters. The 16 characters of the next id are
  // short enough to be shown whole.
  EXPECT_EQ(shortPeerId(QStringLiteral("12D3KooWAbCdEfGhIjKlMn")), QStringLiteral("12D3KooW…IjKlMn"));
  EXPECT_EQ(shortPeerId(QStringLiteral("0123456789abcdef")), QStringLiteral("0123456789abcdef"));
}

class PeersTabViewTest : public PeersFixture {
protected:
  // The screen goes first, while the core and the controllers it uses are still set up, and the
  // event loop gets a moment to finish what it left behind. The base then waits for the refreshes
  // and resets the singletons.
  void TearDown() override {
    view.reset();
    runFor(10);
    PeersFixture::TearDown();
  }
  // Shows the screen and collects the contacts it asks to open in opened. The new view is built
  // before the old one is destroyed, so a test that opens twice should reset view first.
  PeersTabView *open() {
    view = std::make_unique<PeersTabView>([this](const Contact &c) { opened.append(c); });
    view->resize(800, 900);
    view->show();
    return view.get();
  }
  // Waits until neither the list tick nor a presence refresh is running, then 50 ms more for work
  // posted at their end. It follows view without a check, so open() must come first.
  void settle() {
    runUntil([this] { return !view->ticking() && !PresenceController::instance().refreshing(); }, 3000);
    runFor(50);
  }
  // The defaults describe a healthy light-weight case: in the DHT, not a bootstrap peer, and with
  // zero times, for which the card shows no chip.
  static PeerInfo peer(const QString &id, quint32 conns, quint64 secs = 0, quint64 dial = 0,
                       bool boot = false, bool dht = true) {
    PeerInfo p;
    p.peerId = id;
    p.address = QStringLiteral("/ip4/127.0.0.1/udp/4001/quic-v1");
    p.bootstrap = boot;
    p.inDht = dht;
    p.connections = conns;
    p.connectedSecs = secs;
    p.dialMs = dial;
    p.health = QStringLiteral("healthy");
    return p;
  }
  static inline const QString kBootstrap = QStringLiteral("/ip4/127.0.0.1/udp/4000/quic-v1");
  // For tests that need the network to be tried: with an empty bootstrap address a presence
  // refresh stops before it connects.
  void activateWithBootstrap() { identities.activate(kBootstrap); }

  std::unique_ptr<PeersTabView> view;
  QList<Contact> opened;
};

TEST_F(PeersTabViewTest, ChipsOfEachPeer) {
  // The cases cover the choices one by one. A bootstrap peer or one in the DHT is a "Full peer",
  // and only a peer that is neither (e) is "Light". One connection reads "1 conn", two read "2
  // conns", and none leaves out both that chip and the uptime. The dial time appears only when it
  // isn't zero.
  const struct {
    PeerInfo peer;
    QStringList chips;
  } cases[] = {
      {peer(QStringLiteral("a"), 1, 59), {"Full peer", "In DHT", "1 conn", "up 59s"}},
      {peer(QStringLiteral("b"), 2, 7260), {"Full peer", "In DHT", "2 conns", "up 2h 1m"}},
      {peer(QStringLiteral("c"), 0, 0, 35), {"Full peer", "In DHT", "dial 35ms"}},
      {peer(QStringLiteral("d"), 0, 0, 0, true, false), {"Full peer", "Bootstrap", "Not in DHT"}},
      {peer(QStringLiteral("e"), 0, 0, 0, false, false), {"Light", "Not in DHT"}},
  };
  for (const auto &c : cases) {
    // The card is built straight from the data, so no screen, tick or core call plays a part.
    PeerCard card(c.peer, ConnState::connected);
    EXPECT_EQ(card.chips(), c.chips) << c.peer.peerId.toStdString();
  }
  PeerInfo unknown = peer(QStringLiteral("f"), 0);
  unknown.address.clear();
  PeerCard card(unknown, ConnState::connected);
  EXPECT_EQ(textOf(&card, QStringLiteral("peerAddress")), QStringLiteral("address unknown"));
}

TEST_F(PeersTabViewTest, NodeCardWithTheFullPeerStopped) {
  identities.activate();
  open();
  settle();
  auto *card = view->findChild<ThisPeerCard *>(QStringLiteral("thisPeerCard"));
  ASSERT_NE(card, nullptr);
  EXPECT_EQ(textOf(card, QStringLiteral("nodeMode")), QStringLiteral("Full peer · Stopped"));
  // Comparing the whole list also proves that a stopped node shows no rows besides the account.
  EXPECT_EQ(textsOf(card, QStringLiteral("kvLabel")), QStringList{QStringLiteral("Account")});
  EXPECT_EQ(textsOf(card, QStringLiteral("kvValue")),
            QStringList{QStringLiteral("me · ") + shortId(identities.vladHex())});
}

TEST_F(PeersTabViewTest, RedialsOnlyWhileNoPeerIsLinked) {
  activateWithBootstrap();
  open();
  settle();
  // Connected and no list read yet: the first tick redials.
  EXPECT_EQ(net->redialCalls, 1);
  EXPECT_EQ(net->peersCalls, 1);
  EXPECT_TRUE(view->loaded());
  // The peer is scripted only now, so the list the screen holds is still the empty one from the
  // first read.
  net->peerList = {peer(QStringLiteral("12D3KooWAbCdEfGhIjKlMn"), 1, 10)};
  view->fireTickTimerForTesting();
  settle();
  // The second tick redials too, because it decides by the list read before it, which was empty.
  // The same tick then reads the one linked peer.
  EXPECT_EQ(net->redialCalls, 2);
  view->fireTickTimerForTesting();
  settle();
  // The third tick finds a linked peer in the list it holds and leaves the network alone, but
  // still reads the list, hence three reads.
  EXPECT_EQ(net->redialCalls, 2);
  EXPECT_EQ(net->peersCalls, 3);
  EXPECT_EQ(view->error().value_or(QString()), QString());
  EXPECT_EQ(view->peers().size(), 1);
  EXPECT_EQ(view->findChildren<PeerCard *>().size(), 1);
  EXPECT_EQ(textOf(view.get(), QStringLiteral("peerId")), QStringLiteral("12D3KooW…IjKlMn"));
}

TEST_F(PeersTabViewTest, ThisDevicesOwnNodeIsNoNetworkLink) {
  activateWithBootstrap();
  PeerNodeInfo node;
  node.peerId = QStringLiteral("12D3KooWOwnNode0000000");
  net->nodeInfo = node;
  // The controller must know the node's id before the screen opens, since that id is what tells
  // the own entry in the list from a real peer.
  run(PeerNodeController::instance().refresh());
  // Two linked entries, of which the first is this device's own: one card and a link count of 1
  // must remain.
  net->peerList = {peer(node.peerId, 1, 10), peer(QStringLiteral("12D3KooWAbCdEfGhIjKlMn"), 1, 10)};
  open();
  settle();
  EXPECT_EQ(textsOf(view.get(), QStringLiteral("peerId")), QStringList{QStringLiteral("12D3KooW…IjKlMn")});
  EXPECT_EQ(textOf(view->findChild<QWidget *>(QStringLiteral("figureLinks")), QStringLiteral("statValue")),
            QStringLiteral("1"));
}

// The node's own count takes in this program's light connection to it; the card counts as the
// figure does, the other nodes only.
TEST_F(PeersTabViewTest, NodeCardAndFigureCountTheSameLinks) {
  activateWithBootstrap();
  PeerNodeInfo node;
  node.peerId = QStringLiteral("12D3KooWOwnNode0000000");
  node.mode = QStringLiteral("Connected");
  node.running = true;
  for (int others : {1, 5}) {
    SCOPED_TRACE(others);
    // One more than the others, for the program's own connection: with 1 other the node reports 2
    // and the card must say "1 peer", with 5 it reports 6 and the card says "5 peers".
    node.connectedPeers = quint32(others + 1);
    net->nodeInfo = node;
    run(PeerNodeController::instance().refresh());
    net->peerList = {peer(node.peerId, 1, 10)};
    // The number is padded with zeros to nine digits, so the ids differ at their end and have the
    // same length.
    for (int i = 0; i < others; ++i)
      net->peerList.append(peer(QStringLiteral("12D3KooWOther%1").arg(i, 9, 10, QChar(u'0')), 1, 10));
    open();
    settle();
    // Both rounds are needed for the wording as well: one takes the singular, five the plural.
    const QString expected = others == 1 ? QStringLiteral("1 peer") : QString::number(others) + " peers";
    EXPECT_EQ(
        textOf(view->findChild<ThisPeerCard *>(QStringLiteral("thisPeerCard")), QStringLiteral("nodePeers")),
        expected);
    EXPECT_EQ(textOf(view->findChild<QWidget *>(QStringLiteral("figureLinks")), QStringLiteral("statValue")),
              QString::number(others));
    EXPECT_EQ(view->findChildren<PeerCard *>().size(), others);
    // Closed before the next round, because open() would otherwise create the second screen while
    // this one is alive and listening.
    view.reset();
    runFor(10);
  }
}

// The network goes and comes back: the conversation's chip and strip and the peers screen's chip
// and links tell the same story after one refresh. Ticks run on the test clock.
TEST_F(PeersTabViewTest, ChipStripAndLinksChangeTogether) {
  activateWithBootstrap();
  const Contact bob = addContact(QStringLiteral("Bob"), 'b', true);
  net->peerList = {peer(QStringLiteral("12D3KooWAbCdEfGhIjKlMn"), 1, 10)};
  // Switches the timers to the test clock for this test only; the destructor switches them back on
  // every way out. It is declared before chat, so the conversation is destroyed first, with its
  // timers still on the clock they were started on.
  struct ClockTimers {
    ClockTimers() { Clock::instance().useTimersForTesting(true); }
    ~ClockTimers() { Clock::instance().useTimersForTesting(false); }
  } onTheClock;
  const OwnerContext owner{identities.folder(), identities.id(), kBootstrap};
  auto chat = std::make_unique<LiveConversationView>(ChatTransport::messaging(), owner, bob);
  chat->resize(500, 600);
  chat->show();
  open();
  // Takes one snapshot of what the user reads: chip and strip of the conversation, then status,
  // peer health and link count of the peers screen. Once chat is reset the first two drop out, so
  // the expected lists shrink from five texts to three.
  const auto said = [&] {
    QStringList out;
    if (chat) {
      out << chat->findChild<ConnChip *>()->text()
          << (chat->findChild<QLabel *>(QStringLiteral("offlineStrip"))->isVisible() ? "strip" : "no strip");
    }
    return out << textOf(view.get(), QStringLiteral("connStatus"))
               << textOf(view.get(), QStringLiteral("peerHealth"))
               << textOf(view->findChild<QWidget *>(QStringLiteral("figureLinks")),
                         QStringLiteral("statValue"));
  };
  // Moves the test clock by one refresh period of the conversation, which makes its timer fire,
  // and then waits for the peers screen to come to rest.
  const auto conversationTick = [this] {
    Clock::instance().advanceTimersForTesting(std::chrono::milliseconds(ChatThreadView::kRefreshMs));
    settle();
  };
  settle();
  EXPECT_EQ(said(), (QStringList{"Connected", "no strip", "Connected", "Connected", "1"}));

  // Only the check fails from here; connecting still works and the scripted list still holds its
  // linked peer. The "0" and "Offline" below therefore come from the failed check, not from an
  // empty list.
  net->checkError = QStringLiteral("network unreachable");
  conversationTick();
  EXPECT_EQ(said(), (QStringList{"Offline", "strip", "Offline", "Offline", "0"}));
  // This tick connects without trouble, yet the screens must stay offline, or they would flicker
  // between the two states while the network is down.
  view->fireTickTimerForTesting();
  settle();
  EXPECT_EQ(said(), (QStringList{"Offline", "strip", "Offline", "Offline", "0"}))
      << "a connect that succeeds is no check that gets through";

  net->checkError.reset();
  conversationTick();
  EXPECT_EQ(said(), (QStringList{"Connected", "no strip", "Connected", "Connected", "1"}));

  // With no conversation open, the peers screen's own tick finds the network back.
  net->checkError = QStringLiteral("network unreachable");
  conversationTick();
  // The conversation is closed while the network is still down, so the recovery below can come
  // only from the tick of the peers screen.
  chat.reset();
  EXPECT_EQ(said(), (QStringList{"Offline", "Offline", "0"}));
  net->checkError.reset();
  view->fireTickTimerForTesting();
  settle();
  EXPECT_EQ(said(), (QStringList{"Connected", "Connected", "1"}));
}

TEST_F(PeersTabViewTest, NothingWithoutFocusThenBothAtOnce) {
  activateWithBootstrap();
  addContact(QStringLiteral("Ann"), 'a');
  open();
  settle();
  // Counted after the screen has settled, so the comparisons below leave out the calls made by
  // opening it.
  const int peers = net->peersCalls;
  const int resolves = net->resolveCalls;
  AppFocus::instance().forceForTesting(false);
  // Fifteen rounds of 4 s make one minute, with the presence timer fired in every fifth round,
  // that is every 20 s. That minute also ages Ann's answer past the 20 s of reuse, so the refresh
  // after the focus returns must ask again.
  for (int i = 0; i < 15; ++i) {
    Clock::instance().advanceForTesting(4'000'000);
    view->fireTickTimerForTesting();
    if (i % 5 == 4)
      view->firePresenceTimerForTesting();
  }
  settle();
  EXPECT_EQ(net->peersCalls, peers);
  EXPECT_EQ(net->resolveCalls, resolves);
  // No timer is fired by hand here: getting the focus back must itself start the list read and the
  // presence check. Each happens once, so the ticks missed meanwhile are not made up for.
  AppFocus::instance().forceForTesting(true);
  settle();
  EXPECT_EQ(net->peersCalls, peers + 1);
  EXPECT_EQ(net->resolveCalls, resolves + 1);
}

TEST_F(PeersTabViewTest, OverlappingTicksAreSkipped) {
  identities.activate();
  // Each read takes 60 ms, long enough for the two ticks fired right after opening to fall into
  // the first one.
  net->peersDelayMs = 60;
  open();
  EXPECT_TRUE(view->ticking());
  view->fireTickTimerForTesting();
  view->fireTickTimerForTesting();
  settle();
  // Still one read after settling: the two ticks were dropped, not put off until the first had
  // ended.
  EXPECT_EQ(net->peersCalls, 1);
  // A later tick must work again, which shows that the guard is released when a read ends.
  view->fireTickTimerForTesting();
  settle();
  EXPECT_EQ(net->peersCalls, 2);
}

TEST_F(PeersTabViewTest, FailedReadKeepsTheOldList) {
  identities.activate();
  net->peerList = {peer(QStringLiteral("p1"), 1)};
  open();
  settle();
  net->peersError = QStringLiteral("not connected");
  view->fireTickTimerForTesting();
  settle();
  EXPECT_EQ(textOf(view.get(), QStringLiteral("peersError")),
            QStringLiteral("Could not read peers: not connected"));
  // The error is shown beside the last good list, so a single failed read doesn't empty the
  // screen.
  EXPECT_EQ(view->peers().size(), 1);
  EXPECT_EQ(view->findChildren<PeerCard *>(QStringLiteral("peerCard")).size(), 1);
  net->peersError.reset();
  view->fireTickTimerForTesting();
  settle();
  // The next good read takes the label away altogether; findChild would still find one that was
  // merely hidden or blank.
  EXPECT_EQ(view->findChild<QLabel *>(QStringLiteral("peersError")), nullptr);
}

TEST_F(PeersTabViewTest, EmptyStateAndContacts) {
  identities.activate();
  // The slow read leaves time to see the loading state, which would otherwise be gone before the
  // first check.
  net->peersDelayMs = 50;
  open();
  EXPECT_NE(view->findChild<QWidget *>(QStringLiteral("peersLoading")), nullptr);
  settle();
  EXPECT_NE(view->findChild<QWidget *>(QStringLiteral("peersEmpty")), nullptr);
  EXPECT_EQ(view->findChild<QWidget *>(QStringLiteral("peersLoading")), nullptr);

  // A contact without a nickname, to see what stands in for the name.
  const auto bare = addContact(QString(), 'b');
  addContact(QStringLiteral("Ann"), 'a');
  // Marks Ann alone as a full peer. The peer list stays empty, so the one "Full peer" chip counted
  // below can only be on her card.
  net->fullPeers = {vlad('a')};
  view->fireTickTimerForTesting();
  settle();
  // Contacts are content too: the empty state goes away although no peer is linked, while the link
  // figure stays at 0.
  EXPECT_EQ(view->findChild<QWidget *>(QStringLiteral("peersEmpty")), nullptr);
  auto cards = view->findChildren<ContactPeerCard *>(QStringLiteral("contactPeerCard"));
  ASSERT_EQ(cards.size(), 2);
  QStringList names = textsOf(view.get(), QStringLiteral("contactName"));
  EXPECT_TRUE(names.contains(shortId(bare.vladHex)));
  // The short id gets a line of its own only under a nickname. The other contact already shows it
  // as the name, so only Ann's is listed here.
  EXPECT_EQ(textsOf(view.get(), QStringLiteral("contactId")), QStringList{shortId(vlad('a'))});
  // Polled, since the figure may follow the cards a little later.
  EXPECT_TRUE(runUntil([this] {
    return textOf(view->findChild<QWidget *>(QStringLiteral("figureKnown")), QStringLiteral("statValue")) ==
           QStringLiteral("2");
  }));
  EXPECT_EQ(textOf(view->findChild<QWidget *>(QStringLiteral("figureLinks")), QStringLiteral("statValue")),
            QStringLiteral("0"));
  EXPECT_EQ(textsOf(view.get(), QStringLiteral("chip")).count(QStringLiteral("Full peer")), 1);
  // A tap opens the contact's conversation.
  QMouseEvent press(QEvent::MouseButtonRelease, QPointF(5, 5), QPointF(5, 5), Qt::LeftButton, Qt::LeftButton,
                    Qt::NoModifier);
  // The release alone counts as the tap, at a point inside the card. Either card will do, as only
  // the number of opened contacts is compared.
  QCoreApplication::sendEvent(cards[0], &press);
  EXPECT_EQ(opened.size(), 1);
}

// Before the chats are read the contacts are said to be loading, not shown as none; once read
// they are listed and their presence is checked.
TEST_F(PeersTabViewTest, ContactsLoadingUntilTheChatsAreRead) {
  activateWithBootstrap();
  addContact(QStringLiteral("Ann"), 'a');
  // Ann has to be on disk before the store forgets what it holds in memory, or the later load
  // would bring nothing back.
  ASSERT_TRUE(store().flush());
  store().resetForTesting();
  open();
  settle();
  EXPECT_NE(view->findChild<QWidget *>(QStringLiteral("chatsLoading")), nullptr);
  EXPECT_EQ(view->findChild<QWidget *>(QStringLiteral("peersEmpty")), nullptr);
  // The figure shows "…" and not 0, since the number isn't known yet; for the same reason no
  // lookup is made.
  EXPECT_EQ(textOf(view->findChild<QWidget *>(QStringLiteral("figureKnown")), QStringLiteral("statValue")),
            QStringLiteral("…"));
  EXPECT_EQ(net->resolveCalls, 0);

  // No tick is fired after the load: the screen has to notice by itself that the chats are there
  // and then check Ann once.
  run(store().load());
  settle();
  EXPECT_EQ(view->findChild<QWidget *>(QStringLiteral("chatsLoading")), nullptr);
  EXPECT_EQ(textsOf(view.get(), QStringLiteral("contactName")), QStringList{QStringLiteral("Ann")});
  EXPECT_EQ(textOf(view->findChild<QWidget *>(QStringLiteral("figureKnown")), QStringLiteral("statValue")),
            QStringLiteral("1"));
  EXPECT_EQ(net->resolveCalls, 1);
}

TEST_F(PeersTabViewTest, FeedKeepsTwentyAndCoalescesReads) {
  identities.activate();
  open();
  settle();
  // One stream for one opened screen. This is an ASSERT because the lines below index into the
  // list.
  ASSERT_EQ(net->netStreams.size(), 1u);
  const int before = net->peersCalls;
  // One event more than the feed holds. The newest goes to the front, so event 21 comes first,
  // event 1 falls out and event 2 is the last.
  for (int i = 1; i <= 21; ++i)
    net->netStreams[0]->add(NetEvent{QStringLiteral("dial"), QStringLiteral("event %1").arg(i)});
  runFor(30);
  // Stops the test on a wrong size, since front() and back() must not be called on an empty feed.
  ASSERT_EQ(view->feed().size(), 20);
  EXPECT_EQ(view->feed().front().detail, QStringLiteral("event 21"));
  EXPECT_EQ(view->feed().back().detail, QStringLiteral("event 2"));
  EXPECT_EQ(view->findChildren<QLabel *>(QStringLiteral("feedDetail")).size(), 20);
  // 21 events in a burst: one read of the list, and no second one within the coalescing time.
  ASSERT_TRUE(runUntil([&] { return net->peersCalls > before; }));
  // Waits 50 ms beyond the coalescing time, so a second read caused by the same burst would have
  // been counted by now.
  runFor(PeersTabView::kEventReadMs + 50);
  EXPECT_EQ(net->peersCalls, before + 1);

  // Closing the screen closes the stream.
  bool released = false;
  // The scripted core keeps its own pointer to the stream, so closing the screen doesn't destroy
  // it; the hook is what tells that the screen let go.
  net->netStreams[0]->setOnRelease([&released] { released = true; });
  view.reset();
  EXPECT_TRUE(released);
}

TEST_F(PeersTabViewTest, FeedUnavailable) {
  identities.activate();
  // Set before the screen opens, because the core throws when the stream is asked for. The screen
  // must survive that, log it and say so in place of the feed.
  net->streamError = QStringLiteral("no network");
  open();
  settle();
  EXPECT_FALSE(view->streamAvailable());
  EXPECT_TRUE(log.contains(QStringLiteral("peers: activity stream unavailable: no network")));
  EXPECT_EQ(textOf(view.get(), QStringLiteral("feedUnavailable")),
            QStringLiteral("Live activity feed unavailable — the list still refreshes every few seconds."));
}

} // namespace
