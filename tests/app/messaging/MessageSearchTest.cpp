/*
 * Checks the message search twice over: the word matching by itself, then the store's search as
 * messages come and go. The store tests write a small set of chats, drop the store's state and
 * load it again, so that the index is built from what was saved. From there they search at
 * different moments, before the index is ready, after it, and after additions and removals, and
 * expect the same rules each time. Store and clock are shared by the whole process, so each test
 * resets them before and after.
 */
#include "tests/platform/ClockTestSupport.h"

#include "Waits.h"

#include "messaging/MessageSearchIndex.h"
#include "messaging/MessagingStore.h"

#include "platform/Clock.h"
#include "platform/Preferences.h"

#include <QSignalSpy>
#include <QStringList>

#include <gtest/gtest.h>

using namespace tallowmark;
using tallowmark::testing::run;
using testsupport::runUntil;

namespace {

// Alice and Carol own messages here, Bob and Dan are the other side. Both owners have a chat with
// Bob under the same thread key, so only the owner keeps their hits apart.
const QString kAlice = QStringLiteral("a1a1a1a1a1a1a1a1");
const QString kCarol = QStringLiteral("c4c4c4c4c4c4c4c4");
const QString kBob = QStringLiteral("b2b2b2b2b2b2b2b2");
const QString kDan = QStringLiteral("d3d3d3d3d3d3d3d3");
const QString kGroupId = QStringLiteral("0123456789abcdef0123456789abcdef");

// The parse result is used without a check, so the text must be a valid time.
LocalTime at(const char *text) {
  return *LocalTime::parse(std::string_view(text));
}

MessageRecord msg(const QString &owner, const QString &thread, const QString &body, const char *time) {
  return MessageRecord{owner, thread, body, false, at(time), true, QString(), false, QString(), false};
}

MessagingStore &store() {
  return MessagingStore::instance();
}

// Keeps the order of the hits, so comparing the lists also checks the sorting.
QStringList bodies(const QList<MessagingStore::MessageHit> &hits) {
  QStringList out;
  for (const auto &h : hits)
    out << h.record.body;
  return out;
}

bool words(const char *text, const char *query) {
  return MessageSearchIndex::matches(text, MessageSearchIndex::queryWords(QString::fromUtf8(query)));
}

// The query is split like the text, and each of its words must begin some word of the text, in any
// order. "STAT tom" finds "Station tomorrow", but "ation" does not. An apostrophe or hyphen
// separates words, so "école" is found in "l'ÉCOLE". Case is ignored beyond ASCII as well, while
// accents count: "cafe" does not find "café".
TEST(MessageSearchWords, WordsAreCaseFoldedPrefixesAndAllCount) {
  struct Case {
    const char *text, *query;
    bool found;
  } cases[] = {
      {"See you at the Station tomorrow", "station", true},
      {"See you at the Station tomorrow", "STAT tom", true},
      {"See you at the Station tomorrow", "tomorrow station", true},
      {"See you at the Station tomorrow", "ation", false},         // only beginnings of words
      {"See you at the Station tomorrow", "station train", false}, // every word counts
      {"well-known, isn't it?", "known", true},
      {"Grüße aus MÜNCHEN", "münchen", true},
      {"Réunion à l'ÉCOLE", "école réu", true},
      {"café", "cafe", false},
      {"Tickets 2026", "202", true},
      {"anything", "  ,;  ", false}, // no words: nothing is looked for
  };
  for (const Case &c : cases)
    EXPECT_EQ(words(c.text, c.query), c.found) << c.text << " / " << c.query;
}

class MessageSearchTest : public ::testing::Test {
protected:
  void SetUp() override {
    tallowmark::testing::clearPrefs();
    store().resetForTesting();
    // Stands shortly after the stored messages, so the results do not depend on the day the tests
    // run.
    Clock::instance().setNowForTesting(at("2026-12-16T10:00:00.000"));
  }
  void TearDown() override {
    store().resetForTesting();
    Clock::instance().clearNowForTesting();
  }

  // Two owners, a one-to-one chat and a group of Alice's, written and read back so the index is
  // built from the stored text (with its escapes) behind the load.
  static void storedChats() {
    run(store().load());
    run(store().addOrUpdateContact(Contact{kAlice, kBob, QStringLiteral("Bob"), true, true, true}));
    run(store().addOrUpdateContact(Contact{kAlice, kDan, QStringLiteral("Dan"), true, true, true}));
    run(store().putGroup(GroupChat{kAlice,
                                   kGroupId,
                                   QStringLiteral("Team"),
                                   kBob,
                                   {kBob, kDan},
                                   at("2026-12-10T08:00:00.000"),
                                   false,
                                   true}));
    run(store().addMessage(
        msg(kAlice, kBob, QStringLiteral("Lunch at the \"Harbour\" café?"), "2026-12-16T09:00:00.000")));
    run(store().addMessage(
        msg(kAlice, kDan, QStringLiteral("The harbour is closed today"), "2026-12-16T09:10:00.000")));
    MessageRecord inGroup = msg(kAlice, groupThreadKey(kGroupId),
                                QStringLiteral("Meet at the harbour at noon"), "2026-12-16T09:20:00.000");
    // The thread of a group message names the group, so the writer has to be kept in a field of
    // its own.
    inGroup.sender = kDan;
    run(store().addMessage(inGroup));
    // Has "station" but not "harbour", so a search for both words must find nothing, although each
    // occurs in Alice's messages.
    run(store().addMessage(msg(kAlice, kBob, QStringLiteral("Or the station"), "2026-12-16T09:30:00.000")));
    run(store().addMessage(msg(kCarol, kBob, QStringLiteral("harbour is mine"), "2026-12-16T09:40:00.000")));
    // The flush has to come before the reset, since the second load can only read what was
    // written. If it fails, only this helper returns, and the test goes on without the reloaded
    // chats.
    ASSERT_TRUE(store().flush());
    store().resetForTesting();
    run(store().load());
  }
  static bool indexed() {
    return runUntil([] { return store().searchIndexReady(); }, 30000);
  }
};

TEST_F(MessageSearchTest, FindsAcrossChatsAndGroupsOfTheOwnerNewestFirst) {
  // Set up before the chats are stored, so a build that finishes early is counted too. There may
  // be more than one, as storedChats() loads twice.
  QSignalSpy built(&store(), &MessagingStore::searchIndexBuilt);
  storedChats();
  // Asked before the index is there, the newest messages themselves are read: the same answer.
  const QStringList early = bodies(store().searchMessages(kAlice, QStringLiteral("harb"), 10));
  ASSERT_TRUE(indexed());
  EXPECT_GE(built.count(), 1);
  const auto hits = store().searchMessages(kAlice, QStringLiteral("harb"), 10);
  // The times are 09:20, 09:10 and 09:00, so the newest comes first, across the group and both
  // chats. Carol's message at 09:40 is newer than all of them and must not appear.
  EXPECT_EQ(bodies(hits), (QStringList{QStringLiteral("Meet at the harbour at noon"),
                                       QStringLiteral("The harbour is closed today"),
                                       QStringLiteral("Lunch at the \"Harbour\" café?")}));
  EXPECT_EQ(early, bodies(hits));
  EXPECT_EQ(hits[0].threadKey, groupThreadKey(kGroupId));
  EXPECT_EQ(hits[0].record.sender, kDan);
  EXPECT_EQ(bodies(store().searchMessages(kCarol, QStringLiteral("harbour"), 10)),
            QStringList{QStringLiteral("harbour is mine")});
  // Three messages match, so the limit is what makes it two.
  EXPECT_EQ(store().searchMessages(kAlice, QStringLiteral("harbour"), 2).size(), 2);
  EXPECT_EQ(bodies(store().searchMessages(kAlice, QStringLiteral("harbour café"), 10)),
            QStringList{QStringLiteral("Lunch at the \"Harbour\" café?")});
  // An empty query finds nothing; it does not stand for every message.
  EXPECT_TRUE(store().searchMessages(kAlice, QStringLiteral("harbour station"), 10).isEmpty());
  EXPECT_TRUE(store().searchMessages(kAlice, QString(), 10).isEmpty());
}

TEST_F(MessageSearchTest, HitsOpenAtTheirRowInTheThread) {
  storedChats();
  ASSERT_TRUE(indexed());
  // An older message comes in after the newer ones: rows count in time order.
  run(store().addMessage(msg(kAlice, kBob, QStringLiteral("Harbour first?"), "2026-12-16T08:00:00.000")));
  for (const auto &hit : store().searchMessages(kAlice, QStringLiteral("harbour"), 10)) {
    // The row is looked up from the hit only now, because the message that came in late has
    // changed the order of Bob's chat. A negative row ends the test before messageAt() is asked
    // for it.
    const int row = store().rowOf(kAlice, hit);
    ASSERT_GE(row, 0) << hit.record.body.toStdString();
    EXPECT_EQ(store().messageAt(kAlice, hit.threadKey, row).body, hit.record.body);
  }
}

TEST_F(MessageSearchTest, FollowsArrivalsAndRemovals) {
  storedChats();
  // One message comes while the index may still be built, one after.
  run(store().addMessage(msg(kAlice, kDan, QStringLiteral("ferry instead"), "2026-12-16T09:50:00.000")));
  ASSERT_TRUE(indexed());
  run(store().addMessage(msg(kAlice, kBob, QStringLiteral("Ferry at six"), "2026-12-16T09:55:00.000")));
  EXPECT_EQ(bodies(store().searchMessages(kAlice, QStringLiteral("ferry"), 10)),
            (QStringList{QStringLiteral("Ferry at six"), QStringLiteral("ferry instead")}));

  // Dan's chat goes with its messages, both "ferry instead" and "The harbour is closed today".
  // With the group's message removed below, one of Alice's three harbour hits is left.
  run(store().removeFromChatList(kAlice, kDan));
  EXPECT_EQ(bodies(store().searchMessages(kAlice, QStringLiteral("ferry"), 10)),
            QStringList{QStringLiteral("Ferry at six")});
  run(store().removeGroup(kAlice, kGroupId));
  const auto hits = store().searchMessages(kAlice, QStringLiteral("harbour"), 10);
  EXPECT_EQ(bodies(hits), QStringList{QStringLiteral("Lunch at the \"Harbour\" café?")});
  // The messages left moved up in the store: the hits still point at them.
  ASSERT_EQ(hits.size(), 1);
  EXPECT_EQ(store().messageAt(kAlice, kBob, store().rowOf(kAlice, hits[0])).body, hits[0].record.body);
  run(store().removeOwner(kCarol));
  EXPECT_TRUE(store().searchMessages(kCarol, QStringLiteral("harbour"), 10).isEmpty());
  // A message added after the removals lands where the index expects it.
  run(store().addMessage(msg(kAlice, kBob, QStringLiteral("harbour again"), "2026-12-16T10:00:00.000")));
  EXPECT_EQ(store().searchMessages(kAlice, QStringLiteral("harbour"), 10).size(), 2);
}

// The chat is removed right after the load, when the index may still be under construction from
// messages read earlier. The finished index must not bring them back: "closed" finds nothing, and
// of three harbour messages two remain.
TEST_F(MessageSearchTest, ARemovalWhileTheIndexIsBuiltIsNotFound) {
  storedChats();
  run(store().removeFromChatList(kAlice, kDan));
  ASSERT_TRUE(indexed());
  EXPECT_EQ(bodies(store().searchMessages(kAlice, QStringLiteral("closed"), 10)), QStringList());
  EXPECT_EQ(store().searchMessages(kAlice, QStringLiteral("harbour"), 10).size(), 2);
}

} // namespace

int main(int argc, char **argv) {
  return tallowmark::testing::runAllTests(argc, argv);
}
