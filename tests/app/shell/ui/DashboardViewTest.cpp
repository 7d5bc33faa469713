// The Home section offscreen against the scripted core: summary cards, VLAD tiles and their copy
// bars, the online list with its banner and refresh button, and the focus-gated timer.
#include "tests/app/peers/PeersTestFixture.h"

#include "messaging/Messaging.h"
#include "shell/ui/DashboardTiles.h"
#include "shell/ui/DashboardView.h"
#include "ui/MessageBarHost.h"
#include "ui/Palette.h"
#include "ui/widgets/EmptyState.h"
#include "ui/widgets/ResultBanner.h"

#include <QAccessible>
#include <QClipboard>
#include <QGuiApplication>
#include <QHash>
#include <QLayout>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

#include <algorithm>

#include <memory>

using namespace tallowmark;
using namespace tmtest;

namespace {

class DashboardViewTest : public PeersFixture {
protected:
  QString boot() const { return QStringLiteral("/ip4/127.0.0.1/udp/4000/quic-v1"); }

  // Contacts "Peer 00", "Peer 01", … added by the user, in that order.
  void addPeers(int count) {
    for (int i = 0; i < count; ++i) {
      Contact c;
      c.ownerId = identities.id();
      c.vladHex = QStringLiteral("%1").arg(i + 1, 98, 16, QLatin1Char('0'));
      c.nickname = QStringLiteral("Peer %1").arg(i, 2, 10, QLatin1Char('0'));
      c.added = true;
      run(store().addOrUpdateContact(c));
    }
  }

  // The view inside a window with a message bar, as the main window holds it.
  DashboardView *open(const QString &bootstrap, int auth = 0, int sign = 0) {
    window = std::make_unique<QWidget>();
    window->resize(900, 700);
    new MessageBarHost(window.get());
    const auto &ic = IdentityController::instance();
    auto *view = new DashboardView(ic.activeId().value_or(QString()), ic.activeDir().value_or(QString()),
                                   bootstrap, auth, sign, actions, window.get());
    view->resize(900, 700);
    window->show();
    return view;
  }
  void settle(DashboardView *) {
    runUntil([] { return !PresenceController::instance().refreshing(); }, 3000);
    runFor(20);
  }

  DashboardActions actions;
  std::unique_ptr<QWidget> window;
};

TEST_F(DashboardViewTest, NoIdentityShowsNothingToCheck) {
  auto *view = open(boot());
  settle(view);
  EXPECT_NE(view->findChild<EmptyState *>(QStringLiteral("noPeers")), nullptr);
  EXPECT_NE(view->findChild<EmptyState *>(QStringLiteral("noVlads")), nullptr);
  auto *messages = view->findChild<QWidget *>(QStringLiteral("cardMessages"));
  ASSERT_NE(messages, nullptr);
  EXPECT_EQ(textOf(messages, QStringLiteral("statValue")), QStringLiteral("0"));
  EXPECT_EQ(net->connectCalls, 0);
  EXPECT_EQ(net->resolveCalls, 0);
}

TEST_F(DashboardViewTest, SummaryCardsLeadToTheirSections) {
  identities.activate();
  int signOpened = 0;
  actions.onOpenSign = [&] { ++signOpened; };
  auto *view = open(boot(), 0, 1);
  auto *sign = view->findChild<DashboardStatCard *>(QStringLiteral("cardSign"));
  auto *auth = view->findChild<DashboardStatCard *>(QStringLiteral("cardAuth"));
  ASSERT_TRUE(sign && auth);
  EXPECT_EQ(textOf(sign, QStringLiteral("statValue")), QStringLiteral("1"));
  EXPECT_EQ(textOf(sign, QStringLiteral("statLabel")), QStringLiteral("Signature requests"));
  EXPECT_EQ(sign->icon()->color(), QColor::fromRgba(0xFF2C6BED));
  EXPECT_EQ(auth->icon()->color(), TmColors::textSecondary());
  // A tile is a button to the keyboard and to assistive technology alike.
  EXPECT_EQ(sign->focusPolicy(), Qt::StrongFocus);
  QTest::keyClick(sign, Qt::Key_Return);
  EXPECT_EQ(signOpened, 1);
  QAccessibleInterface *a11y = QAccessible::queryAccessibleInterface(sign);
  ASSERT_NE(a11y, nullptr);
  EXPECT_EQ(a11y->role(), QAccessible::Button);
  EXPECT_EQ(a11y->text(QAccessible::Name), QStringLiteral("Signature requests: 1"));
  ASSERT_NE(a11y->actionInterface(), nullptr);
  a11y->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
  EXPECT_EQ(signOpened, 2);
}

TEST_F(DashboardViewTest, VladTilesCopyWithTheirBar) {
  identities.activate();
  auto &ic = IdentityController::instance();
  // The active identity is "me"; one without nickname, and one whose VLAD is not known yet.
  const auto bare = run(ic.addIdentity(QString(), QStringLiteral("personal"), false, QString()));
  IdentityChanges changes;
  changes.vladHex = vlad('c');
  run(ic.updateIdentity(bare.id, changes));
  run(ic.addIdentity(QStringLiteral("Pending"), QStringLiteral("personal"), false, QString()));
  auto *view = open(boot());
  settle(view);
  auto tiles = view->findChildren<VladTile *>(QStringLiteral("vladTile"));
  ASSERT_EQ(tiles.size(), 2);
  EXPECT_EQ(textOf(tiles[0], QStringLiteral("vladName")), QStringLiteral("me"));
  EXPECT_NE(tiles[0]->findChild<QLabel *>(QStringLiteral("activeBadge")), nullptr);
  EXPECT_EQ(tiles[1]->findChild<QLabel *>(QStringLiteral("activeBadge")), nullptr);
  auto *host = MessageBarHost::of(view);
  ASSERT_NE(host, nullptr);

  tiles[0]->tap();
  EXPECT_EQ(QGuiApplication::clipboard()->text(), identities.vladHex());
  EXPECT_EQ(host->barText(), QStringLiteral("me’s VLAD copied — paste it into \"Add contact\""));
  QTest::keyClick(tiles[1], Qt::Key_Space);
  EXPECT_EQ(QGuiApplication::clipboard()->text(), vlad('c'));
  EXPECT_EQ(host->barText(), QStringLiteral("VLAD copied — paste it into \"Add contact\""));
}

TEST_F(DashboardViewTest, OnlineAndOfflineRows) {
  identities.activate();
  const auto a = addContact(QStringLiteral("Ann"), 'a', true);
  const auto b = addContact(QStringLiteral("Bob"), 'b');
  net->resolve.insert(a.vladHex, found(true));
  net->holdLookups = true;
  QList<Contact> opened;
  actions.onOpenContact = [&](const Contact &c) { opened.append(c); };
  auto *view = open(boot());
  // The first refresh starts after the first frame; while its lookups wait both rows check.
  ASSERT_TRUE(runUntil([] { return PresenceController::instance().refreshing(); }, 2000));
  runFor(10);
  EXPECT_EQ(textsOf(view, QStringLiteral("peerPresence")),
            (QStringList{QStringLiteral("Checking…"), QStringLiteral("Checking…")}));
  auto *button = view->findChild<QToolButton *>(QStringLiteral("presenceRefresh"));
  ASSERT_NE(button, nullptr);
  EXPECT_FALSE(button->isEnabled());
  EXPECT_NE(view->findChild<QWidget *>(QStringLiteral("presenceSpinner")), nullptr);

  net->holdLookups = false;
  settle(view);
  EXPECT_EQ(net->maxResolvesInFlight, 1);
  EXPECT_EQ(textsOf(view, QStringLiteral("peerPresence")),
            (QStringList{QStringLiteral("Online"), QStringLiteral("Offline")}));
  EXPECT_EQ(textOf(view, QStringLiteral("onlineCount")), QStringLiteral("1 online"));
  EXPECT_NE(view->findChildren<QWidget *>(QStringLiteral("peerTile"))[0]->findChild<QWidget *>(
                QStringLiteral("verifiedMark")),
            nullptr);
  button = view->findChild<QToolButton *>(QStringLiteral("presenceRefresh"));
  EXPECT_TRUE(button->isEnabled());
  EXPECT_EQ(view->findChild<ResultBanner *>(QStringLiteral("networkBanner")), nullptr);
  auto *bobTile = view->findChildren<DashboardPeerTile *>(QStringLiteral("peerTile"))[1];
  EXPECT_EQ(bobTile->accessibleName(), QStringLiteral("Bob, Offline"));
  QTest::keyClick(bobTile, Qt::Key_Return);
  ASSERT_EQ(opened.size(), 1);
  EXPECT_EQ(opened[0].vladHex, b.vladHex);
}

// Answers come one per pass of the event loop and are shown in the rows in place; a whole burst
// in one pass (the network cannot be asked) and a contact added in the middle of a refresh
// still end with the last answer of each contact on screen.
TEST_F(DashboardViewTest, RowsShowTheLastAnswerOfEachRefresh) {
  identities.activate();
  const auto ann = addContact(QStringLiteral("Ann"), 'a');
  const auto bob = addContact(QStringLiteral("Bob"), 'b');
  net->resolve.insert(ann.vladHex, found(true));
  auto *view = open(boot());
  settle(view);
  EXPECT_EQ(textsOf(view, QStringLiteral("peerPresence")),
            (QStringList{QStringLiteral("Online"), QStringLiteral("Offline")}));
  EXPECT_EQ(textOf(view, QStringLiteral("onlineCount")), QStringLiteral("1 online"));

  // The next refresh: the answers turn round, and a contact comes while the first is asked.
  net->resolve.insert(ann.vladHex, found(false));
  net->resolve.insert(bob.vladHex, found(true));
  net->holdLookups = true;
  Clock::instance().advanceForTesting(20'000'000);
  view->firePresenceTimerForTesting();
  ASSERT_TRUE(runUntil([this] { return net->resolvesInFlight == 1; }, 2000));
  addContact(QStringLiteral("Cy"), 'c');
  net->resolve.insert(vlad('c'), found(true));
  net->holdLookups = false;
  settle(view);
  EXPECT_EQ(textsOf(view, QStringLiteral("peerName")),
            (QStringList{QStringLiteral("Ann"), QStringLiteral("Bob"), QStringLiteral("Cy")}));
  // Cy was not among the contacts of the running refresh: not asked yet.
  EXPECT_EQ(
      textsOf(view, QStringLiteral("peerPresence")),
      (QStringList{QStringLiteral("Offline"), QStringLiteral("Online"), QStringLiteral("Not checked yet")}));
  EXPECT_EQ(textOf(view, QStringLiteral("onlineCount")), QStringLiteral("1 online"));
  EXPECT_TRUE(view->findChild<QToolButton *>(QStringLiteral("presenceRefresh"))->isEnabled());
  EXPECT_EQ(view->findChild<QWidget *>(QStringLiteral("presenceSpinner")), nullptr);

  // Only answers since the last rebuild: the rows stay and take them.
  const auto kept = view->findChildren<DashboardPeerTile *>(QStringLiteral("peerTile"));
  Clock::instance().advanceForTesting(20'000'000);
  net->connectError = QStringLiteral("unreachable");
  Messaging::markDisconnected();
  view->firePresenceTimerForTesting();
  settle(view);
  EXPECT_EQ(view->findChildren<DashboardPeerTile *>(QStringLiteral("peerTile")), kept);
  EXPECT_EQ(textsOf(view, QStringLiteral("peerPresence")),
            (QStringList{QStringLiteral("Not checked yet"), QStringLiteral("Not checked yet"),
                         QStringLiteral("Not checked yet")}));
  EXPECT_EQ(textOf(view, QStringLiteral("onlineCount")), QStringLiteral("0 online"));
  auto *banner = view->findChild<ResultBanner *>(QStringLiteral("networkBanner"));
  ASSERT_NE(banner, nullptr);
  EXPECT_EQ(banner->message(), QStringLiteral("Could not reach the network."));
}

// A Home that is not shown (another section, a page over it) is brought up to date when it
// shows again, with the last of what changed meanwhile.
TEST_F(DashboardViewTest, HiddenHomeCatchesUpWhenShown) {
  identities.activate();
  const auto ann = addContact(QStringLiteral("Ann"), 'a');
  auto *view = open(boot());
  settle(view);
  EXPECT_EQ(textsOf(view, QStringLiteral("peerPresence")), QStringList{QStringLiteral("Offline")});
  view->hide();
  net->resolve.insert(ann.vladHex, found(true));
  Clock::instance().advanceForTesting(20'000'000);
  view->firePresenceTimerForTesting();
  settle(view);
  view->show();
  EXPECT_EQ(textsOf(view, QStringLiteral("peerPresence")), QStringList{QStringLiteral("Online")});
  EXPECT_EQ(textOf(view, QStringLiteral("onlineCount")), QStringLiteral("1 online"));

  view->hide();
  addContact(QStringLiteral("Bob"), 'b');
  runFor(20);
  view->show();
  EXPECT_EQ(textsOf(view, QStringLiteral("peerName")),
            (QStringList{QStringLiteral("Ann"), QStringLiteral("Bob")}));
  EXPECT_EQ(textsOf(view, QStringLiteral("peerPresence")),
            (QStringList{QStringLiteral("Online"), QStringLiteral("Not checked yet")}));
}

// The chats are read after the window's first frame: until then Home says they are loading
// instead of showing no peers and no new messages, and asks nobody; once read it shows them and
// checks their presence.
// A message that comes while Home shows counts and moves its contact up; the rows stay.
TEST_F(DashboardViewTest, ArrivalsCountAndReorderTheRowsInPlace) {
  identities.activate();
  const auto ann = addContact(QStringLiteral("Ann"), 'a');
  const auto bob = addContact(QStringLiteral("Bob"), 'b');
  auto *view = open(boot());
  settle(view);
  // The names as the screen shows them, top to bottom.
  const auto shownNames = [view] {
    auto tiles = view->findChildren<DashboardPeerTile *>(QStringLiteral("peerTile"));
    std::sort(tiles.begin(), tiles.end(), [view](QWidget *a, QWidget *b) {
      return a->mapTo(view, QPoint()).y() < b->mapTo(view, QPoint()).y();
    });
    QStringList out;
    for (auto *t : tiles)
      out << textOf(t, QStringLiteral("peerName"));
    return out;
  };
  const QStringList before = shownNames();
  ASSERT_EQ(before.size(), 2);
  const Contact &last = before.last() == QStringLiteral("Ann") ? ann : bob;
  const auto tiles = view->findChildren<DashboardPeerTile *>(QStringLiteral("peerTile"));
  const MessageRecord hi{identities.id(),
                         last.vladHex,
                         QStringLiteral("hi"),
                         false,
                         Clock::instance().stamp(),
                         true,
                         QString(),
                         false,
                         QString(),
                         false};
  run(store().addMessage(hi));
  runFor(1);
  EXPECT_EQ(shownNames(), (QStringList{before.last(), before.first()}));
  EXPECT_EQ(textOf(view->findChild<QWidget *>(QStringLiteral("cardMessages")), QStringLiteral("statValue")),
            QStringLiteral("1"));
  EXPECT_EQ(view->findChildren<DashboardPeerTile *>(QStringLiteral("peerTile")), tiles) << "the same rows";
  run(store().markThreadRead(identities.id(), last.vladHex));
  runFor(1);
  EXPECT_EQ(textOf(view->findChild<QWidget *>(QStringLiteral("cardMessages")), QStringLiteral("statValue")),
            QStringLiteral("0"));
}

// An arrival moves the one row whose place changed; the other rows stay in the list as they are.
TEST_F(DashboardViewTest, AnArrivalMovesOnlyItsRow) {
  identities.activate();
  addPeers(5);
  auto *view = open(boot());
  settle(view);
  auto *list = view->findChild<QWidget *>(QStringLiteral("peersSection"))->layout();
  ASSERT_NE(list, nullptr);
  // Each row's item in the list: taken out and put back, a row gets a new one.
  const auto items = [view, list] {
    QHash<QString, QLayoutItem *> out;
    for (auto *t : view->findChildren<DashboardPeerTile *>(QStringLiteral("peerTile")))
      out.insert(textOf(t, QStringLiteral("peerName")), list->itemAt(list->indexOf(t)));
    return out;
  };
  const auto order = [this] {
    QStringList out;
    for (const Contact &c : store().chatContacts(identities.id()))
      out << c.nickname;
    return out;
  };
  const auto arrive = [this](const QString &vladHex) {
    run(store().addMessage(MessageRecord{identities.id(), vladHex, QStringLiteral("hi"), false,
                                         Clock::instance().stamp(), true, QString(), false, QString(),
                                         false}));
    runFor(1);
  };
  const QHash<QString, QLayoutItem *> before = items();
  ASSERT_EQ(before.size(), 5);
  const Contact last = store().chatContacts(identities.id()).last();
  arrive(last.vladHex);
  ASSERT_EQ(order().first(), last.nickname);
  const QHash<QString, QLayoutItem *> after = items();
  for (auto it = before.cbegin(); it != before.cend(); ++it)
    if (it.key() != last.nickname) {
      EXPECT_EQ(after.value(it.key()), it.value()) << it.key().toStdString() << " stays where it is";
    }
  // The row on top gets the next one too: nothing moves.
  arrive(last.vladHex);
  EXPECT_EQ(items(), after);
}

TEST_F(DashboardViewTest, ChatsNotReadYetShowAsLoading) {
  identities.activate();
  addContact(QStringLiteral("Ann"), 'a');
  ASSERT_TRUE(store().flush());
  store().resetForTesting();
  auto *view = open(boot());
  runFor(20);
  EXPECT_NE(view->findChild<QLabel *>(QStringLiteral("chatsLoading")), nullptr);
  EXPECT_EQ(view->findChild<EmptyState *>(QStringLiteral("noPeers")), nullptr);
  EXPECT_TRUE(view->findChildren<DashboardPeerTile *>(QStringLiteral("peerTile")).isEmpty());
  EXPECT_EQ(textOf(view->findChild<QWidget *>(QStringLiteral("cardMessages")), QStringLiteral("statValue")),
            QStringLiteral("…"));
  EXPECT_EQ(net->resolveCalls, 0);

  run(store().load());
  settle(view);
  EXPECT_EQ(view->findChild<QLabel *>(QStringLiteral("chatsLoading")), nullptr);
  EXPECT_EQ(textsOf(view, QStringLiteral("peerName")), QStringList{QStringLiteral("Ann")});
  EXPECT_EQ(textOf(view->findChild<QWidget *>(QStringLiteral("cardMessages")), QStringLiteral("statValue")),
            QStringLiteral("0"));
  EXPECT_EQ(net->resolveCalls, 1);
}

// A long online list: the frame that shows the chats has every row that is in view, the room of
// the others is kept from then on, and every row comes, in the list's order, also when a message
// reorders them while they come.
TEST_F(DashboardViewTest, ALongListShowsTheRowsInViewAtOnceAndThenEveryRow) {
  identities.activate();
  constexpr int kPeers = 60;
  addPeers(kPeers);
  ASSERT_TRUE(store().flush());
  store().resetForTesting();
  auto *view = open(boot());
  runFor(20);
  auto *scroll = view->findChild<QScrollArea *>(QStringLiteral("dashboardScroll"));
  ASSERT_NE(scroll, nullptr);
  auto tilesByPlace = [view] {
    auto tiles = view->findChildren<DashboardPeerTile *>(QStringLiteral("peerTile"));
    std::sort(tiles.begin(), tiles.end(), [view](QWidget *a, QWidget *b) {
      return a->mapTo(view, QPoint()).y() < b->mapTo(view, QPoint()).y();
    });
    return tiles;
  };

  // What the first paint after the read finds: the lowest row's bottom, and the scroll range.
  struct FirstPaint : QObject {
    std::function<void()> seen;
    bool eventFilter(QObject *, QEvent *e) override {
      if (e->type() == QEvent::Paint && seen)
        std::exchange(seen, nullptr)();
      return false;
    }
  } firstPaint;
  int lowest = -1, rangeThen = -1;
  firstPaint.seen = [&] {
    const auto tiles = tilesByPlace();
    lowest =
        tiles.isEmpty() ? -1 : tiles.last()->mapTo(scroll->viewport(), QPoint(0, tiles.last()->height())).y();
    rangeThen = scroll->verticalScrollBar()->maximum();
  };
  run(store().load());
  scroll->viewport()->installEventFilter(&firstPaint);
  ASSERT_TRUE(runUntil([&] { return lowest >= 0; }));
  EXPECT_GE(lowest, scroll->viewport()->height()) << "no room without rows in view";

  // The one that sent last goes first.
  const QString lastOne = store().chatContacts(identities.id()).last().vladHex;
  run(store().addMessage(MessageRecord{identities.id(), lastOne, QStringLiteral("hi"), false,
                                       Clock::instance().stamp(), true, QString(), false, QString(), false}));
  ASSERT_TRUE(runUntil([&] { return tilesByPlace().size() == kPeers; }));
  settle(view);
  QStringList expected, shown;
  for (const Contact &c : store().chatContacts(identities.id()))
    expected << c.nickname;
  for (auto *t : tilesByPlace())
    shown << textOf(t, QStringLiteral("peerName"));
  EXPECT_EQ(shown, expected);
  EXPECT_EQ(shown.first(), QStringLiteral("Peer %1").arg(kPeers - 1, 2, 10, QLatin1Char('0')));
  EXPECT_NEAR(scroll->verticalScrollBar()->maximum(), rangeThen, tilesByPlace().first()->height())
      << "the rows still to come had their room";
}

// The rows still to come are not built while Home is hidden (the section shown instead would pay
// for them); they come once it shows again.
TEST_F(DashboardViewTest, RowsStillToComeWaitWhileHomeIsHidden) {
  identities.activate();
  constexpr int kPeers = 150;
  addPeers(kPeers);
  auto *view = open(boot());
  auto tiles = [view] { return view->findChildren<DashboardPeerTile *>(QStringLiteral("peerTile")).size(); };
  ASSERT_TRUE(runUntil([&] { return tiles() > 0; }));
  const qsizetype inView = tiles();
  // Hidden once the rows after the first frame started coming.
  ASSERT_TRUE(runUntil([&] { return tiles() > inView; }));
  view->hide();
  const qsizetype hidden = tiles();
  ASSERT_LT(hidden, kPeers);
  runFor(50);
  EXPECT_EQ(tiles(), hidden);
  view->show();
  ASSERT_TRUE(runUntil([&] { return tiles() == kPeers; }));
}

TEST_F(DashboardViewTest, NetworkBanners) {
  identities.activate();
  addContact(QStringLiteral("Ann"), 'a');
  {
    auto *view = open(QString());
    settle(view);
    auto *banner = view->findChild<ResultBanner *>(QStringLiteral("networkBanner"));
    ASSERT_NE(banner, nullptr);
    EXPECT_EQ(banner->message(), QStringLiteral("No bootstrap peer configured — running offline."));
    EXPECT_EQ(banner->kind(), ResultKind::error);
    EXPECT_EQ(net->connectCalls, 0);
    EXPECT_EQ(net->resolveCalls, 0);
    EXPECT_EQ(textsOf(view, QStringLiteral("peerPresence")), QStringList{QStringLiteral("Not checked yet")});
  }
  net->connectError = QStringLiteral("unreachable");
  auto *view = open(boot());
  settle(view);
  auto *banner = view->findChild<ResultBanner *>(QStringLiteral("networkBanner"));
  ASSERT_NE(banner, nullptr);
  EXPECT_EQ(banner->message(), QStringLiteral("Could not reach the network."));
}

TEST_F(DashboardViewTest, TimerWaitsForFocus) {
  identities.activate();
  addContact(QStringLiteral("Ann"), 'a');
  auto *view = open(boot());
  settle(view);
  EXPECT_EQ(net->resolveCalls, 1);
  EXPECT_EQ(view->presenceTimer().interval(), 20'000);
  EXPECT_TRUE(view->presenceTimer().isActive());

  AppFocus::instance().forceForTesting(false);
  for (int i = 0; i < 3; ++i) {
    Clock::instance().advanceForTesting(20'000'000);
    view->firePresenceTimerForTesting();
  }
  settle(view);
  EXPECT_EQ(net->resolveCalls, 1);
  // Back in front: a refresh at once.
  AppFocus::instance().forceForTesting(true);
  settle(view);
  EXPECT_EQ(net->resolveCalls, 2);
  Clock::instance().advanceForTesting(20'000'000);
  view->firePresenceTimerForTesting();
  settle(view);
  EXPECT_EQ(net->resolveCalls, 3);
}

} // namespace
