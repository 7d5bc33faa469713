// Group messaging against a scripted core: the apply rules of incoming records, the pending
// texts, fan-out with its skip reasons and order, and the operations with their user texts.
#include "GroupTestSupport.h"

#include "base/TextHelpers.h"
#include "messaging/GroupFanOut.h"
#include "messaging/IdentityLookup.h"
#include "messaging/Messaging.h"
#include "platform/AtomicFile.h"
#include "platform/Clock.h"

#include <QElapsedTimer>
#include <QHash>

#include <gtest/gtest.h>

#include <atomic>
#include <optional>

using namespace tallowmark;
using namespace tmtest;
using ambrel::IncomingMessage;

namespace {

// Adds nothing to the fixture base; it only gives the tests of this suite their own name.
class GroupMessagingTest : public GroupFixture {};

// The order matters, because member lists are compared as ordered lists: the admin comes first and
// my own VLAD last. Expect.members defaults to this list too.
const QStringList kThree{kAdmin, kBob, kMe};

// What a group looks like after a drain, without its creation time.
struct Expect {
  // The table below fills these fields by position, so reordering them would silently change what
  // the cases mean. {} stands for the untouched verified group, and {false} for no group at all,
  // in which case the remaining fields are not looked at.
  bool exists = true;
  QStringList members = kThree;
  QString admin = kAdmin;
  bool left = false;
  bool adminVerified = true;
  QString name = QStringLiteral("Team");
};

struct ApplyCase {
  const char *name;
  // Without a value the case starts with no stored group, so whatever exists afterwards was made
  // by the incoming records.
  std::optional<GroupChat> before; // ownerId is filled in
  QList<IncomingMessage> incoming;
  // What ingest returns: the number of group texts newly stored. Rosters and leaves count nothing,
  // so a case may change the group and still expect 0.
  int count;
  Expect after;
  // body, sender, verified of each stored message, oldest first
  QList<std::tuple<QString, QString, bool>> thread;
};

// Each case puts one starting group in place, ingests one batch as a single drain, and compares
// the stored group and the messages added to the thread with the table.
TEST_F(GroupMessagingTest, ApplyRules) {
  const GroupChat known{QString(), kGid, QStringLiteral("Team"), kAdmin, kThree, {}, false, true};
  // In copyWith a nullopt keeps the present value; the fourth argument sets left and the fifth
  // adminVerified. The members are always passed in full.
  const GroupChat unverifiedInvite = known.copyWith(kThree, std::nullopt, std::nullopt, std::nullopt, false);
  const GroupChat leftGroup = known.copyWith({kAdmin, kBob}, std::nullopt, std::nullopt, true);
  const QString hi = QStringLiteral("hi");
  // Some outcomes are easy to misread. The roster {kBob, kMe, kBob} ends as {kAdmin, kBob, kMe},
  // so the admin is in it and the duplicate is gone. A blank name gives "Group" for a new group,
  // while an empty name in a later roster leaves "Team" standing. Of three rosters in one drain,
  // unverified, verified, unverified, the second lifts the mark and the third cannot bring it
  // back.
  const ApplyCase cases[] = {
      {"a roster naming me makes the group",
       std::nullopt,
       {rosterFrom(kAdmin, kAdmin, {kBob, kMe, kBob}, QStringLiteral("  Team  "))},
       0,
       {true, {kAdmin, kBob, kMe}},
       {}},
      {"a long name is cut to what a user may type",
       std::nullopt,
       {rosterFrom(kAdmin, kAdmin, kThree, QString(100, QLatin1Char('n')))},
       0,
       {true, kThree, kAdmin, false, true, QString(60, QLatin1Char('n'))},
       {}},
      {"a roster not naming me is ignored",
       std::nullopt,
       {rosterFrom(kAdmin, kAdmin, {kAdmin, kBob})},
       0,
       {false},
       {}},
      {"an empty name becomes Group",
       std::nullopt,
       {rosterFrom(kAdmin, kAdmin, kThree, QStringLiteral("  "))},
       0,
       {true, kThree, kAdmin, false, true, QStringLiteral("Group")},
       {}},
      {"a roster from a sender other than its admin is ignored",
       std::nullopt,
       {rosterFrom(kBob, kAdmin, kThree)},
       0,
       {false},
       {}},
      {"a roster from a member who is not the admin is ignored",
       known,
       {rosterFrom(kBob, kBob, {kBob, kMe}, QStringLiteral("Mine now"))},
       0,
       {},
       {}},
      {"a roster that drops me leaves the group",
       known,
       {rosterFrom(kAdmin, kAdmin, {kAdmin, kBob})},
       0,
       {true, {kAdmin, kBob}, kAdmin, true},
       {}},
      {"a later roster naming me again brings me back",
       leftGroup,
       {rosterFrom(kAdmin, kAdmin, {kAdmin, kBob, kMe, kDan}, QString())},
       0,
       {true, {kAdmin, kBob, kMe, kDan}},
       {}},
      {"an unverified roster cannot change a verified group",
       known,
       {rosterFrom(kAdmin, kAdmin, {kAdmin, kMe}, QStringLiteral("Team"), false)},
       0,
       {},
       {}},
      {"an unverified invite is marked and a verified roster clears it",
       std::nullopt,
       {rosterFrom(kAdmin, kAdmin, kThree, QStringLiteral("Team"), false), rosterFrom(kAdmin, kAdmin, kThree),
        rosterFrom(kAdmin, kAdmin, kThree, QStringLiteral("Team"), false)},
       0,
       {},
       {}},
      {"an unverified roster keeps an invite unverified",
       std::nullopt,
       {rosterFrom(kAdmin, kAdmin, kThree, QStringLiteral("Team"), false)},
       0,
       {true, kThree, kAdmin, false, false},
       {}},
      {"a text from a member is stored", known, {textFrom(kBob, hi)}, 1, {}, {{hi, kBob, true}}},
      {"a text from a non-member is ignored", known, {textFrom(kDan, hi)}, 0, {}, {}},
      {"a text to a left group is ignored",
       leftGroup,
       {textFrom(kBob, hi)},
       0,
       {true, {kAdmin, kBob}, kAdmin, true},
       {}},
      {"an unverified text in a verified group is refused", known, {textFrom(kBob, hi, false)}, 0, {}, {}},
      {"an unverified text in an unverified invite is stored as unverified",
       unverifiedInvite,
       {textFrom(kBob, hi, false)},
       1,
       {true, kThree, kAdmin, false, false},
       {{hi, kBob, false}}},
      {"roster and text of one drain: the roster first",
       std::nullopt,
       {textFrom(kBob, hi), rosterFrom(kAdmin, kAdmin, kThree)},
       1,
       {},
       {{hi, kBob, true}}},
      {"sender VLADs are compared in lower case",
       known,
       {textFrom(kBob.toUpper(), hi)},
       1,
       {},
       {{hi, kBob, true}}},
      {"a member leaves",
       known,
       {groupMessage(kBob, GroupWire::leaveRecord(kGid, QString()))},
       0,
       {true, {kAdmin, kMe}},
       {}},
      {"the admin leaves naming a member",
       known,
       {groupMessage(kAdmin, GroupWire::leaveRecord(kGid, kMe))},
       0,
       {true, {kBob, kMe}, kMe},
       {}},
      {"the admin leaves naming a non-member: the first remaining member",
       known,
       {groupMessage(kAdmin, GroupWire::leaveRecord(kGid, kDan))},
       0,
       {true, {kBob, kMe}, kBob},
       {}},
      {"a leave from a non-member is ignored",
       known,
       {groupMessage(kDan, GroupWire::leaveRecord(kGid, QString()))},
       0,
       {},
       {}},
      {"an unverified leave cannot change a verified group",
       known,
       {groupMessage(kBob, GroupWire::leaveRecord(kGid, QString()), false)},
       0,
       {},
       {}},
  };
  for (const auto &c : cases) {
    // The cases share one test body, so the trace is what tells which of them a failed check
    // belongs to.
    SCOPED_TRACE(c.name);
    run(store().removeGroup(owner, kGid));
    // GroupMessaging holds waiting texts between drains, outside the store. Removing the group
    // does not stand in for this reset, which keeps one case's state from leaking into the next.
    GroupMessaging::resetForTesting();
    if (c.before) {
      GroupChat g = *c.before;
      g.ownerId = owner;
      putGroup(g);
    }
    // The thread is measured before the drain and only what lies beyond this size is compared
    // later. The check therefore holds whether or not removing the group also cleared messages of
    // earlier cases.
    const QList<MessageRecord> before = thread();
    EXPECT_EQ(ingest(c.incoming), c.count);
    const auto g = store().group(owner, kGid);
    // An ASSERT returns from the whole test body, so a mismatch here also keeps the cases after
    // this one from running.
    ASSERT_EQ(g.has_value(), c.after.exists);
    if (g) {
      EXPECT_EQ(g->members, c.after.members);
      EXPECT_EQ(g->adminVladHex, c.after.admin);
      EXPECT_EQ(g->left, c.after.left);
      EXPECT_EQ(g->adminVerified, c.after.adminVerified);
      EXPECT_EQ(g->name, c.after.name);
    }
    QList<std::tuple<QString, QString, bool>> stored;
    for (const auto &m : thread().mid(before.size())) {
      // These texts came in live from somebody else, so they are neither mine nor shared history,
      // whatever their verified flag says.
      EXPECT_FALSE(m.mine);
      EXPECT_FALSE(m.forwarded);
      stored.append({m.body, m.sender, m.verified});
    }
    EXPECT_EQ(stored, c.thread);
  }
}

TEST_F(GroupMessagingTest, HistoryRules) {
  putGroup(group(kThree));
  const LocalTime t1 = *LocalTime::parse(std::string_view("2026-03-14T08:00:00Z"));
  const LocalTime t2 = *LocalTime::parse(std::string_view("2026-03-14T08:05:00.000250Z"));
  // The first and third items agree in sender, text and time, which makes them the same message.
  // The second claims my own VLAD as its writer.
  const QList<GroupHistoryItem> items{{kBob, QStringLiteral("old one"), t1},
                                      {kMe, QStringLiteral("said by me?"), t2},
                                      {kBob, QStringLiteral("old one"), t1}};
  const QString record = GroupWire::historyRecord(kGid, items);
  // Taken before anything is ingested, so the later comparison shows that shared history leaves
  // the unread number alone.
  const int unreadBefore = store().unreadWith(owner, groupThreadKey(kGid));

  EXPECT_EQ(ingest({groupMessage(kBob, record)}), 0) << "from a non-admin";
  EXPECT_TRUE(thread().isEmpty());
  EXPECT_EQ(ingest({groupMessage(kAdmin, record, false)}), 0) << "unverified in a verified group";
  EXPECT_TRUE(thread().isEmpty());

  // The record comes twice in one drain and repeats an item inside itself, so six items are
  // offered and two are stored. The result is 0 because history is not reported as new text.
  EXPECT_EQ(ingest({groupMessage(kAdmin, record), groupMessage(kAdmin, record)}), 0);
  const auto stored = thread();
  ASSERT_EQ(stored.size(), 2) << "a duplicate item is stored once";
  EXPECT_EQ(stored.at(0).body, QStringLiteral("old one"));
  EXPECT_EQ(stored.at(0).time, t1);
  EXPECT_TRUE(stored.at(0).forwarded);
  // The sender that was verified is the admin who passed the item on, not Bob who is said to have
  // written it, so the item does not inherit the verified flag.
  EXPECT_FALSE(stored.at(0).verified);
  // An admin cannot put words in my mouth: an item under my VLAD is shared, not mine.
  EXPECT_EQ(stored.at(1).sender, kMe);
  EXPECT_FALSE(stored.at(1).mine);
  EXPECT_TRUE(stored.at(1).forwarded);
  EXPECT_EQ(store().unreadWith(owner, groupThreadKey(kGid)), unreadBefore);
  EXPECT_FALSE(
      GroupMessaging::historyChunksFor(group(kThree)).join(QString()).contains(QStringLiteral("said by me")));

  // Same group id, now marked as left. The item below is new and comes from the verified admin, so
  // leaving is the one reason for refusing it.
  putGroup(group(kThree, kAdmin, true));
  const QString later = GroupWire::historyRecord(kGid, {{kBob, QStringLiteral("new"), t2}});
  EXPECT_EQ(ingest({groupMessage(kAdmin, later)}), 0);
  EXPECT_EQ(thread().size(), 2) << "a left group takes no history";
}

// Each device stores a text at the time it arrived there; a history names a message by its
// writer's own time, so the new member recognises what it already holds.
TEST_F(GroupMessagingTest, HistoryKnowsMessagesByTheirWritersTime) {
  // Covers both directions: recognising messages already held when a history arrives, and handing
  // them on under a time that other devices can recognise in turn.
  putGroup(group(kThree));
  reachable({kAdmin, kBob});
  // The 250 microseconds have to survive the trip through the record, since sentAt is compared for
  // equality. A format that rounds to seconds or milliseconds would make a known message look new.
  const LocalTime bobWrote = *LocalTime::parse(std::string_view("2026-03-14T08:00:00.000250Z"));
  const LocalTime bobLater = *LocalTime::parse(std::string_view("2026-03-14T08:10:00Z"));
  ingest({groupMessage(kBob, GroupWire::textRecord(kGid, QStringLiteral("from Bob"), bobWrote)),
          textFrom(kBob, QStringLiteral("from an older Bob"))});
  ASSERT_TRUE(run(GroupMessaging::send(ownerContext(), group(kThree), kMe, QStringLiteral("from me")))
                  .failed.isEmpty());
  // The thread by body: how many, and the one stored last.
  const auto byBody = [this] {
    QHash<QString, std::pair<int, MessageRecord>> out;
    for (const MessageRecord &m : thread()) {
      auto &[count, record] = out[m.body];
      ++count;
      record = m;
    }
    return out;
  };
  const auto before = byBody();
  ASSERT_EQ(before.size(), 3);
  const MessageRecord fromBob = before.value(QStringLiteral("from Bob")).second;
  EXPECT_EQ(fromBob.sentAt, bobWrote);
  EXPECT_NE(fromBob.time, bobWrote) << "stored at its arrival here";
  EXPECT_EQ(before.value(QStringLiteral("from an older Bob")).second.sentAt, std::nullopt)
      << "an older writer sends no time";
  // For my own message the stored time is also the writer's time, so the history item below names
  // it by fromMe.time and not by an arrival time.
  const MessageRecord fromMe = before.value(QStringLiteral("from me")).second;

  // As the admin hands them over: what I hold already, the same words written another time,
  // and a text I missed.
  const QList<GroupHistoryItem> items{{kBob, QStringLiteral("from Bob"), bobWrote},
                                      {kMe, QStringLiteral("from me"), fromMe.time},
                                      {kBob, QStringLiteral("from Bob"), bobLater},
                                      {kBob, QStringLiteral("missed"), bobLater}};
  EXPECT_EQ(ingest({groupMessage(kAdmin, GroupWire::historyRecord(kGid, items))}), 0);
  const auto after = byBody();
  EXPECT_EQ(thread().size(), 5);
  EXPECT_EQ(after.value(QStringLiteral("from me")).first, 1);
  // My own copy has to stay as it was; the admin's version of it neither replaces it nor marks it
  // as shared.
  EXPECT_FALSE(after.value(QStringLiteral("from me")).second.forwarded);
  EXPECT_EQ(after.value(QStringLiteral("from Bob")).first, 2);
  EXPECT_EQ(after.value(QStringLiteral("missed")).first, 1);
  int forwarded = 0;
  for (const MessageRecord &m : thread())
    if (m.forwarded) {
      ++forwarded;
      // A shared message is stored at its writer's time and not at its arrival, so both added rows
      // carry bobLater.
      EXPECT_EQ(m.time, bobLater) << m.body.toStdString();
    }
  EXPECT_EQ(forwarded, 2);

  // Passed on, each message keeps its writer's time.
  QHash<QString, LocalTime> handedOn;
  for (const QString &chunk : GroupMessaging::historyChunksFor(group(kThree))) {
    // The parsed record is kept in a local so that it outlives the loop over its history; looping
    // directly over the member of a temporary would leave the loop with a dangling list.
    const auto record = GroupWire::read(chunk);
    for (const GroupHistoryItem &item : record->history)
      if (item.time != bobLater)
        handedOn.insert(item.body, item.time);
  }
  EXPECT_EQ(handedOn.value(QStringLiteral("from Bob")), bobWrote);
  // This message came without a writer's time, so its arrival time here is the best there is and
  // is what gets passed on.
  EXPECT_EQ(handedOn.value(QStringLiteral("from an older Bob")),
            before.value(QStringLiteral("from an older Bob")).second.time);
  EXPECT_EQ(handedOn.value(QStringLiteral("from me")), fromMe.time);
}

// Texts that arrive before their group is known wait in a bounded queue shared by the groups. A
// roster releases those of its own group, and members' texts are then stored while others are
// discarded.
TEST_F(GroupMessagingTest, TextsOfAnUnknownGroupWaitForItsRoster) {
  const QString other = QStringLiteral("abcdef");
  EXPECT_EQ(ingest({textFrom(kBob, QStringLiteral("early")), textFrom(kDan, QStringLiteral("stranger"))}), 0);
  // Two texts already wait for kGid, so 199 more make 201 offered against a limit of 200. The
  // texts for the other group fill the same queue.
  for (int i = 0; i < 199; ++i)
    ingest({textFrom(kBob, QStringLiteral("other %1").arg(i), true, other)});
  EXPECT_EQ(GroupMessaging::pendingCount(), 200);
  ingest({textFrom(kBob, QStringLiteral("one too many"), true, other)});
  EXPECT_EQ(GroupMessaging::pendingCount(), 200) << "the 201st waiting text is dropped";

  // A later drain brings the roster: the waiting text of a member counts as the roster's.
  EXPECT_EQ(ingest({rosterFrom(kAdmin, kAdmin, kThree)}), 1);
  ASSERT_EQ(thread().size(), 1);
  EXPECT_EQ(thread().at(0).body, QStringLiteral("early"));
  EXPECT_EQ(GroupMessaging::pendingCount(), 198);
}

// Goes through Messaging::refresh and not straight to ingest, which shows that the registered
// handler gets the group records and that its count reaches the caller.
TEST_F(GroupMessagingTest, HandlerNeedsTheOwnVladAndRunsThroughTheTransport) {
  GroupMessaging::registerHandler();
  core->mailbox = {rosterFrom(kAdmin, kAdmin, kThree), textFrom(kBob, QStringLiteral("hello"))};
  // Two records were waiting, but only the text counts; the roster makes the group and adds
  // nothing.
  EXPECT_EQ(run(Messaging::refresh(ownerContext())), 1);
  ASSERT_TRUE(store().group(owner, kGid));
  EXPECT_EQ(thread().size(), 1);
  EXPECT_TRUE(store().contacts(owner).isEmpty()) << "group records make no contacts";

  EXPECT_EQ(IdentityLookup::selfVlad(owner), kMe);
  // An owner without a VLAD cannot be matched against a roster, so the drain below stores no group
  // text for it and reports 0.
  EXPECT_EQ(IdentityLookup::selfVlad(QStringLiteral("nobody")), std::nullopt);
  core->mailbox = {textFrom(kBob, QStringLiteral("lost"))};
  EXPECT_EQ(run(Messaging::refresh(OwnerContext{folder(), QStringLiteral("nobody"), kGroupBoot})), 0);
}

// The main window notifies exactly what a drain reports as stored, so group texts must be in it:
// the replayed waiting one included, shared history and roster changes not.
TEST_F(GroupMessagingTest, ADrainReportsTheGroupTextsItStored) {
  GroupMessaging::registerHandler();
  core->mailbox = {textFrom(kBob, QStringLiteral("early"))};
  // The group is unknown at this point, so the text goes into the waiting queue. It must not be
  // reported until it is stored, which happens in the second drain.
  const DrainResult first = run(Messaging::refreshRecords(ownerContext()));
  EXPECT_EQ(first.count, 0);
  EXPECT_TRUE(first.stored.isEmpty()) << "a waiting text is not stored yet";

  const GroupHistoryItem old{kAdmin, QStringLiteral("shared"), Clock::instance().nowPrecise()};
  // A plain text in the same mailbox as the group records shows that both kinds end up in one
  // result.
  const ambrel::IncomingMessage direct{kDan, QStringLiteral("direct"), QStringLiteral("text/plain"), true,
                                       QString()};
  // The roster stands behind the records that depend on it, so the drain has to apply it first.
  // Three texts are then reported: the waiting "early", "hello" and the direct one. The shared
  // item and the text of the non-member are not.
  core->mailbox = {textFrom(kBob, QStringLiteral("hello")),
                   groupMessage(kAdmin, GroupWire::historyRecord(kGid, {old})), direct,
                   rosterFrom(kAdmin, kAdmin, kThree), textFrom(kDan, QStringLiteral("not a member"))};
  const DrainResult second = run(Messaging::refreshRecords(ownerContext()));
  EXPECT_EQ(second.count, 3);
  QStringList got;
  // Each record becomes body|sender|thread. A direct message has an empty sender, hence the two
  // bars in "direct||".
  for (const MessageRecord &m : second.stored)
    got << m.body + QLatin1Char('|') + m.sender + QLatin1Char('|') +
               (m.peerVladHex == groupThreadKey(kGid) ? QStringLiteral("group") : m.peerVladHex);
  // Sorted because the test is about which messages are reported, not about their order.
  got.sort();
  EXPECT_EQ(got, (QStringList{QStringLiteral("direct||") + kDan, QStringLiteral("early|") + kBob + "|group",
                              QStringLiteral("hello|") + kBob + "|group"}));
}

TEST_F(GroupMessagingTest, SendReachesTheOthersAndReportsWhoItMissed) {
  putGroup(group(kThree));
  reachable({kAdmin});
  unknown({kBob});
  // One member reached is enough for success: error stays empty, the missed member is listed in
  // failed, and the text is trimmed before it is sent and stored.
  const GroupSendResult r =
      run(GroupMessaging::send(ownerContext(), group(kThree), kMe, QStringLiteral("  hello  ")));
  EXPECT_EQ(r.error, std::nullopt);
  EXPECT_EQ(r.failed, QStringList{kBob});
  ASSERT_EQ(core->sealed.size(), 1u);
  EXPECT_EQ(core->sealed[0].recipient, kAdmin);
  EXPECT_EQ(core->sealed[0].contentType, QStringLiteral("application/vnd.tallowmark.group+json"));
  EXPECT_EQ(core->sealed[0].secret, primarySecret());
  EXPECT_TRUE(log.contains(QStringLiteral("Groups: skip ") + shortMiddle(kBob, 6, 4) +
                           QStringLiteral(": not found on the network")));
  ASSERT_EQ(thread().size(), 1);
  const MessageRecord mine = thread().at(0);
  EXPECT_TRUE(mine.mine);
  EXPECT_TRUE(mine.verified);
  EXPECT_EQ(mine.sender, kMe);
  EXPECT_EQ(mine.body, QStringLiteral("hello"));
  // The record carries the time my copy is stored at: the message's name on every device.
  EXPECT_EQ(core->sealed[0].body, GroupWire::textRecord(kGid, QStringLiteral("hello"), mine.time));

  // Emptied together with making the admin unknown, so that no key still held for the admin lets
  // the second send succeed.
  core->heldKeys.clear();
  unknown({kAdmin});
  const GroupSendResult none =
      run(GroupMessaging::send(ownerContext(), group(kThree), kMe, QStringLiteral("again")));
  EXPECT_EQ(none.error, QStringLiteral("Couldn't reach any group member."));
  // When nobody is reached the result carries both an error and the full list of missed members,
  // in roster order.
  EXPECT_EQ(none.failed, (QStringList{kAdmin, kBob}));
  EXPECT_EQ(thread().size(), 1) << "nothing stored when nobody was reached";
}

// A group message is on disk, waiting, before anything leaves; a write the disk refuses refuses
// the send in plain words with nothing sealed, and the next send once the disk takes it again
// goes out once.
TEST_F(GroupMessagingTest, SendRecordsTheMessageBeforeAnythingLeaves) {
  putGroup(group(kThree));
  reachable({kAdmin, kBob});
  std::optional<MessageRecord> atFirstSeal;
  // This and the next start at values that fail the checks below, so a callback that never ran
  // cannot pass for a good result.
  bool unsavedAtSeal = true;
  qsizetype leftoverAtSeal = -1;
  core->onSealedSend = [&](const QString &) {
    // The optional also serves as the sign that the first seal was seen, so later seals do not
    // overwrite it. If nothing were recorded yet, the return leaves it empty and the ASSERT_TRUE
    // below fails, and last() is not called on an empty list.
    if (atFirstSeal || thread().isEmpty())
      return;
    atFirstSeal = thread().last();
    unsavedAtSeal = store().hasUnsavedChanges();
    // The message is pending at this moment, yet leftoverSends must not return it: settling it as
    // not sent in the middle of its own fan-out would be wrong.
    leftoverAtSeal = GroupMessaging::leftoverSends(store().pendingSends(owner)).size();
  };
  EXPECT_EQ(run(GroupMessaging::send(ownerContext(), group(kThree), kMe, QStringLiteral("recorded"))).error,
            std::nullopt);
  // The callback refers to locals of this test, so it is detached once its send is over.
  core->onSealedSend = nullptr;
  ASSERT_TRUE(atFirstSeal);
  EXPECT_EQ(atFirstSeal->body, QStringLiteral("recorded"));
  EXPECT_TRUE(atFirstSeal->isPending());
  EXPECT_FALSE(unsavedAtSeal) << "on disk before it leaves";
  EXPECT_EQ(leftoverAtSeal, 0) << "a send under way is no leftover";
  ASSERT_EQ(thread().size(), 1);
  EXPECT_FALSE(thread().last().isPending()) << "sent";

  // Atomic, so the hook may read it on another thread than the one that changes it here.
  std::atomic<bool> full{true};
  store().setWriteHookForTesting([&](const QString &, size_t) {
    if (full)
      throw platform::IoError(
          "cannot write /somewhere/tm.tm_messaging_v1.value.tmp: No space left on device");
  });
  core->sealed.clear();
  const GroupSendResult refused =
      run(GroupMessaging::send(ownerContext(), group(kThree), kMe, QStringLiteral("refused")));
  // The user's text names the cause and the consequence, but not the path that the thrown error
  // contains.
  EXPECT_EQ(refused.error, QStringLiteral("The disk is full — your message was not saved."));
  EXPECT_TRUE(core->sealed.empty()) << "nothing left";
  EXPECT_EQ(thread().size(), 1);

  full = false;
  // The flush has to succeed first, which shows that the store recovers from refused writes. The
  // send after it then meets a working disk.
  ASSERT_TRUE(store().flush());
  EXPECT_EQ(run(GroupMessaging::send(ownerContext(), group(kThree), kMe, QStringLiteral("after"))).error,
            std::nullopt);
  // Two seals for two other members. If the refused message were still queued and went out as
  // well, there would be more.
  EXPECT_EQ(core->sealed.size(), 2u) << "once to each other member";
  ASSERT_EQ(thread().size(), 2);
  EXPECT_EQ(thread().last().body, QStringLiteral("after"));
  // The hook holds a reference to full, which ends with this test, so it must not remain in the
  // store.
  store().setWriteHookForTesting(nullptr);
}

// A group message an earlier process left waiting (it stopped during the fan-out) is settled as
// not sent by the first retry after connecting.
TEST_F(GroupMessagingTest, AGroupSendAnEarlierProcessLeftIsShownAsNotSent) {
  MessageRecord left{owner,
                     groupThreadKey(kGid),
                     QStringLiteral("cut short"),
                     true,
                     Clock::instance().stamp(),
                     true,
                     QString(),
                     false,
                     kMe,
                     false};
  // A pending mark written by hand, with no send running in this process, is how a message cut off
  // by a stopped program looks to the next one.
  left.pending = QStringLiteral("group-5eed");
  run(store().addMessage(left));
  run(Messaging::refresh(ownerContext()));
  ASSERT_EQ(thread().size(), 1);
  EXPECT_TRUE(thread().at(0).notSent());
  EXPECT_EQ(
      thread().at(0).error,
      QStringLiteral("the message was not sent: the program stopped before it went out to every member"));
  EXPECT_TRUE(store().pendingSends(owner).isEmpty());
}

// A member can be missed while being looked up, logged as "skip", or while the sealed message is
// handed over, logged as "deliver to". In both cases the send goes on to the others.
TEST_F(GroupMessagingTest, SkipReasonsAreLoggedPerMember) {
  const QString unverified = QStringLiteral("ee05ee05ee05ee05");
  const QString broken = QStringLiteral("ff06ff06ff06ff06");
  const QString refused = QStringLiteral("ab07ab07ab07ab07");
  const QString fresh = QStringLiteral("ac08ac08ac08ac08");
  // Of the three results only this one has false in its fifth field, and it is the member whose
  // log is reported as failing verification. The other two resolve, and one of them then fails at
  // delivery.
  core->resolve.insert(unverified, ambrel::ResolveResult{true, 0, 0, QString(), false, QString()});
  core->resolve.insert(fresh, ambrel::ResolveResult{true, 0, 0, QString(), true, QString()});
  core->resolve.insert(refused, ambrel::ResolveResult{true, 0, 0, QString(), true, QString()});
  core->sealedErrors.insert(refused, QStringLiteral("mailbox full"));
  core->resolveDelays.insert(broken, 1);
  const QStringList members{kMe, unverified, refused, fresh};
  putGroup(group(members, kMe));
  GroupSendResult r =
      run(GroupMessaging::send(ownerContext(), group(members, kMe), kMe, QStringLiteral("x")));
  EXPECT_EQ(r.failed, (QStringList{unverified, refused}));
  EXPECT_TRUE(log.contains(QStringLiteral("Groups: skip ") + shortMiddle(unverified, 6, 4) +
                           QStringLiteral(": their log failed verification")));
  EXPECT_TRUE(log.contains(QStringLiteral("Groups: deliver to ") + shortMiddle(refused, 6, 4) +
                           QStringLiteral(" failed: mailbox full")));
  // This error is not tied to one member, so it is set only after the first send is finished. The
  // second group has a single other member for it to hit.
  core->resolveError = QStringLiteral("timed out");
  const QStringList two{kMe, broken};
  putGroup(group(two, kMe));
  r = run(GroupMessaging::send(ownerContext(), group(two, kMe), kMe, QStringLiteral("x")));
  EXPECT_TRUE(log.contains(QStringLiteral("Groups: skip ") + shortMiddle(broken, 6, 4) +
                           QStringLiteral(": resolve failed: timed out")));
}

// The lookups finish out of roster order on purpose, so failures that were reported as they come
// in would show up in the wrong order.
TEST_F(GroupMessagingTest, FanOutRunsEightAtATimeAndReportsInRosterOrder) {
  QStringList members{kMe};
  for (int i = 0; i < 20; ++i) {
    // Sixteen hex digits with leading zeros; i = 0 gives 0000000000000010.
    const QString v = QStringLiteral("%1").arg(i + 0x10, 16, 16, QLatin1Char('0'));
    members.append(v);
    // The later a member comes in the roster, the sooner its resolve ends.
    core->resolveDelays.insert(v, 10 + (20 - i) * 15);
    // Odd numbers can be resolved; the ten even ones have no entry and are therefore missed.
    if (i % 2)
      core->resolve.insert(v, ambrel::ResolveResult{true, 0, 0, QString(), true, QString()});
  }
  putGroup(group(members, kMe));
  const GroupSendResult r =
      run(GroupMessaging::send(ownerContext(), group(members, kMe), kMe, QStringLiteral("all")));
  // Checked for equality, not as an upper bound: with 20 members to look up, the fan-out must
  // reach its limit and must not go beyond it.
  EXPECT_EQ(core->resolvesAtOnce, groupfanout::kParallel);
  QStringList expected;
  for (int i = 0; i < 20; i += 2)
    expected.append(members.at(i + 1));
  EXPECT_EQ(r.failed, expected);
  EXPECT_EQ(r.error, std::nullopt);
  QStringList skipped;
  for (const QString &line : log.lines())
    if (line.startsWith(QStringLiteral("Groups: skip ")))
      skipped.append(line);
  ASSERT_EQ(skipped.size(), 10);
  // The log lines keep roster order as well, so they too must be written from the ordered results.
  for (int i = 0; i < 10; ++i)
    EXPECT_TRUE(skipped.at(i).contains(shortMiddle(expected.at(i), 6, 4))) << i;
}

TEST_F(GroupMessagingTest, SendTexts) {
  struct Case {
    const char *name;
    GroupChat group;
    QString own;
    QString text;
    QString error;
  };
  const Case cases[] = {
      {"blank text", group(kThree), kMe, QStringLiteral("   "), QStringLiteral("Type a message first.")},
      {"no own VLAD", group(kThree), QString(), QStringLiteral("x"), QStringLiteral("No active identity.")},
      {"left", group(kThree, kAdmin, true), kMe, QStringLiteral("x"),
       QStringLiteral("You're no longer in this group.")},
      {"alone", group({kMe}, kMe), kMe, QStringLiteral("x"),
       QStringLiteral("Everyone else has left this group.")},
  };
  // None of these groups is put in the store; the refusal follows from the GroupChat, the own VLAD
  // and the text handed in. Nothing may be sealed or stored on the way, which is checked once at
  // the end.
  for (const auto &c : cases) {
    const GroupSendResult r = run(GroupMessaging::send(ownerContext(), c.group, c.own, c.text));
    EXPECT_EQ(r.error, c.error) << c.name;
  }
  // Not connected: the text of the transport.
  const GroupSendResult offline =
      run(GroupMessaging::send(ownerContext(QString()), group(kThree), kMe, QStringLiteral("x")));
  EXPECT_EQ(offline.error, QStringLiteral("Not connected — check your network and try again."));
  EXPECT_TRUE(thread().isEmpty());
  EXPECT_TRUE(core->sealed.empty());
}

TEST_F(GroupMessagingTest, CreateMakesARandomIdAndStoresOnlyWhenSomebodyWasReached) {
  using Created = std::pair<std::optional<GroupChat>, GroupSendResult>;
  Created c = run(GroupMessaging::create(ownerContext(), {kBob}, QStringLiteral("   "), kMe));
  EXPECT_EQ(c.second.error, QStringLiteral("Give the group a name."));
  // The only invited person is myself in upper case, so after lower-casing and removing my own
  // VLAD nobody is left.
  c = run(GroupMessaging::create(ownerContext(), {kMe.toUpper()}, QStringLiteral("Team"), kMe));
  EXPECT_EQ(c.second.error, QStringLiteral("Add at least one person."));
  unknown({kBob, kDan});
  c = run(GroupMessaging::create(ownerContext(), {kBob, kDan}, QStringLiteral("Team"), kMe));
  EXPECT_EQ(c.second.error, QStringLiteral("Couldn't reach any group member."));
  EXPECT_FALSE(c.first);
  EXPECT_TRUE(store().groups(owner).isEmpty());

  reachable({kBob});
  // The list holds Bob twice in different case, and me. It comes out as {kMe, kBob, kDan}: the
  // creator first, the others once each in the order given. kDan is still unknown to the network
  // and stays a member although the roster missed them.
  c = run(GroupMessaging::create(ownerContext(), {kBob.toUpper(), kDan, kBob, kMe}, QStringLiteral(" Team "),
                                 kMe));
  ASSERT_TRUE(c.first);
  EXPECT_EQ(c.second.failed, QStringList{kDan});
  const GroupChat g = *c.first;
  EXPECT_TRUE(GroupWire::isValidGroupId(g.groupId));
  EXPECT_EQ(g.groupId.size(), 32);
  EXPECT_EQ(g.name, QStringLiteral("Team"));
  EXPECT_EQ(g.adminVladHex, kMe);
  EXPECT_EQ(g.members, (QStringList{kMe, kBob, kDan}));
  EXPECT_TRUE(g.adminVerified);
  EXPECT_EQ(store().group(owner, g.groupId), g);
  // One seal in total, so the failed attempts above sent nothing.
  ASSERT_EQ(core->sealed.size(), 1u);
  EXPECT_EQ(core->sealed[0].body, GroupWire::rosterRecord(kMe, g.groupId, g.members, g.name));

  const auto again = run(GroupMessaging::create(ownerContext(), {kBob}, QStringLiteral("Team"), kMe));
  // The same name and the same person give a different id, so the id is not derived from the
  // input.
  EXPECT_NE(again.first->groupId, g.groupId);
}

TEST_F(GroupMessagingTest, AddMembersSendsTheRosterAndTheNewestHistory) {
  const QStringList mine{kMe, kBob};
  putGroup(group(mine, kMe));
  reachable({kBob, kDan});
  const GroupChat g = group(mine, kMe);

  // The two refused groups get ids of their own so that they are not mixed up with the stored kGid
  // group.
  GroupChat notMine = group(kThree);
  notMine.groupId = QStringLiteral("abcdef");
  EXPECT_EQ(run(GroupMessaging::addMembers(ownerContext(), notMine, {kDan}, kMe, false)).error,
            QStringLiteral("Only the group admin can add people."));
  // My VLAD is still the admin here, so being admin is not enough: having left also rules out
  // adding people.
  GroupChat wasMine = g.copyWith(mine, std::nullopt, std::nullopt, true);
  wasMine.groupId = QStringLiteral("abcdef01");
  EXPECT_EQ(run(GroupMessaging::addMembers(ownerContext(), wasMine, {kDan}, kMe, false)).error,
            QStringLiteral("Only the group admin can add people."))
      << "not after leaving";
  EXPECT_EQ(run(GroupMessaging::addMembers(ownerContext(), g, {kBob, kMe}, kMe, false)).error,
            QStringLiteral("Pick someone who isn't in the group."));

  // 600 eligible messages, each large enough that the 500 newest need several records.
  for (int i = 0; i < 600; ++i) {
    MessageRecord m{owner,
                    groupThreadKey(kGid),
                    QStringLiteral("m%1 ").arg(i, 3, 10, QLatin1Char('0')) + QString(200, QLatin1Char('x')),
                    i % 2 == 0,
                    Clock::instance().stamp(),
                    true,
                    QString(),
                    true,
                    i % 2 == 0 ? kMe : kBob,
                    false};
    run(store().addMessage(m));
  }
  // The newest record of the thread carries an error. If it counted among the newest 500, the
  // history would start at m101 and end with this one.
  MessageRecord failed{owner,
                       groupThreadKey(kGid),
                       QStringLiteral("unreadable"),
                       false,
                       Clock::instance().stamp(),
                       false,
                       QStringLiteral("bad signature"),
                       true,
                       kBob,
                       false};
  run(store().addMessage(failed));

  const GroupSendResult r = run(GroupMessaging::addMembers(ownerContext(), g, {kDan.toUpper()}, kMe, true));
  EXPECT_EQ(r.error, std::nullopt);
  EXPECT_TRUE(r.failed.isEmpty());
  EXPECT_EQ(store().group(owner, kGid)->members, (QStringList{kMe, kBob, kDan}));

  QStringList toDan;
  for (const auto &s : core->sealed)
    if (s.recipient == kDan)
      toDan.append(s.body);
  // At least one roster and two history records, otherwise the splitting would not be tested.
  ASSERT_GT(toDan.size(), 2);
  EXPECT_EQ(toDan.at(0), GroupWire::rosterRecord(kMe, kGid, {kMe, kBob, kDan}, QStringLiteral("Team")));
  const QStringList chunks = toDan.mid(1);
  // The order matters to the receiver: the roster goes first, since history needs a group to
  // belong to, and the chunks follow oldest first.
  EXPECT_EQ(chunks, GroupMessaging::historyChunksFor(g));
  for (const auto &s : core->sealed) {
    if (s.recipient == kBob) {
      EXPECT_EQ(s.body, toDan.at(0)) << "old members get the roster only";
    }
  }

  QList<GroupHistoryItem> items;
  for (const QString &chunk : chunks) {
    // The limit is on the UTF-8 bytes of the finished record, not on the number of characters.
    EXPECT_LE(chunk.toUtf8().size(), GroupWire::kMaxHistoryRecordBytes);
    items += GroupWire::read(chunk)->history;
  }
  ASSERT_EQ(items.size(), 500);
  // 600 usable messages less the newest 500 leaves out m000 to m099. Since 100 is even, the first
  // item is mine and the next one Bob's.
  EXPECT_TRUE(items.first().body.startsWith(QStringLiteral("m100 ")));
  EXPECT_TRUE(items.last().body.startsWith(QStringLiteral("m599 ")));
  EXPECT_EQ(items.first().sender, kMe);
  EXPECT_EQ(items.at(1).sender, kBob);

  // Dan's side: the roster and the chunks arrive; the history is shared, not new.
  const QString danOwner = QStringLiteral("22222222-2222-4222-8222-222222222222");
  QList<IncomingMessage> incoming;
  for (const QString &body : toDan)
    incoming.append(groupMessage(kMe, body));
  EXPECT_EQ(run(GroupMessaging::ingest(incoming, OwnerContext{folder(), danOwner, QString()}, kDan)), 0);
  const auto danThread = store().messagesWith(danOwner, groupThreadKey(kGid));
  ASSERT_EQ(danThread.size(), 500);
  for (const auto &m : danThread)
    EXPECT_TRUE(m.forwarded && !m.mine);
  EXPECT_EQ(store().unreadWith(danOwner, groupThreadKey(kGid)), 0);
  // The thread holds 601 rows and the unreadable one is last, so index 599 is m599, the newest
  // message shared. Its time must arrive unchanged.
  EXPECT_EQ(danThread.last().time, thread().at(599).time);
}

TEST_F(GroupMessagingTest, AHistoryChunkThatMissesANewMemberIsReported) {
  putGroup(group({kMe, kBob}, kMe));
  reachable({kBob, kDan});
  MessageRecord m{owner,
                  groupThreadKey(kGid),
                  QStringLiteral("x"),
                  true,
                  Clock::instance().stamp(),
                  true,
                  QString(),
                  true,
                  kMe,
                  false};
  run(store().addMessage(m));
  // The error applies to each sealed send to kDan, the roster as well as the history, yet kDan is
  // named once in the result. Bob is reached, so the whole is no error.
  core->sealedErrors.insert(kDan, QStringLiteral("gone"));
  const GroupSendResult r =
      run(GroupMessaging::addMembers(ownerContext(), group({kMe, kBob}, kMe), {kDan}, kMe, true));
  EXPECT_EQ(r.error, std::nullopt);
  EXPECT_EQ(r.failed, QStringList{kDan});
}

// Leaving is stored after the others were told. Otherwise a failed attempt would leave me outside
// the group here and still a member everywhere else.
TEST_F(GroupMessagingTest, LeaveHandsTheAdminRoleOnAndStoresOnlyAfterTelling) {
  putGroup(group({kMe, kBob, kDan}, kMe));
  reachable({kBob, kDan});
  GroupSendResult r = run(GroupMessaging::leave(ownerContext(QString()), group({kMe, kBob, kDan}, kMe), kMe));
  EXPECT_EQ(r.error, QStringLiteral("Not connected — check your network and try again."));
  EXPECT_FALSE(store().group(owner, kGid)->left);

  r = run(GroupMessaging::leave(ownerContext(), group({kMe, kBob, kDan}, kMe), kMe));
  EXPECT_EQ(r.error, std::nullopt);
  ASSERT_EQ(core->sealed.size(), 2u);
  // The leaving admin names the first remaining member, here kBob, and the stored group below
  // shows the same successor, so both sides agree.
  EXPECT_EQ(core->sealed[0].body, GroupWire::leaveRecord(kGid, kBob));
  const GroupChat after = *store().group(owner, kGid);
  EXPECT_TRUE(after.left);
  EXPECT_EQ(after.members, (QStringList{kBob, kDan}));
  EXPECT_EQ(after.adminVladHex, kBob);

  r = run(GroupMessaging::leave(ownerContext(), after, kMe));
  // Leaving twice is harmless: the result equals a default one, with no error and nobody missed.
  EXPECT_EQ(r, GroupSendResult{});
  EXPECT_EQ(core->sealed.size(), 2u) << "leaving a left group tells nobody";

  // A member leaving names no new admin.
  const QString other = QStringLiteral("abcdef");
  GroupChat g = group(kThree);
  // A second group under another id, because the first one is already marked as left.
  g.groupId = other;
  putGroup(g);
  reachable({kAdmin});
  run(GroupMessaging::leave(ownerContext(), g, kMe));
  EXPECT_EQ(core->sealed.back().body, GroupWire::leaveRecord(other, QString()));
  EXPECT_EQ(store().group(owner, other)->adminVladHex, kAdmin);
}

TEST_F(GroupMessagingTest, HistoryChunksLeaveOutFailedMessagesAndOversizedOnes) {
  putGroup(group(kThree));
  // Parameters are only what decides whether a message is shared: its text, error, direction and
  // sender.
  const auto add = [&](const QString &body, const QString &error, bool mine, const QString &sender) {
    MessageRecord m{
        owner, groupThreadKey(kGid), body, mine, Clock::instance().stamp(), true, error, true, sender, false};
    run(store().addMessage(m));
  };
  add(QStringLiteral("kept"), QString(), false, kBob);
  // The body alone uses up the whole limit, so with the rest of the record around it no chunk can
  // hold it. It is left out entirely, not cut, and must not hold back the messages after it.
  add(QString(GroupWire::kMaxHistoryRecordBytes, QLatin1Char('y')), QString(), false, kBob);
  add(QStringLiteral("broken"), QStringLiteral("bad"), false, kBob);
  add(QStringLiteral("no sender"), QString(), false, QString());
  add(QStringLiteral("mine"), QString(), true, QString());
  QList<GroupHistoryItem> items;
  for (const QString &chunk : GroupMessaging::historyChunksFor(group(kThree)))
    items += GroupWire::read(chunk)->history;
  // Five are stored and two go out. An empty sender excludes somebody else's message but not my
  // own, for which my VLAD is filled in.
  ASSERT_EQ(items.size(), 2);
  EXPECT_EQ(items.at(0).body, QStringLiteral("kept"));
  EXPECT_EQ(items.at(1).sender, kMe) << "my messages go out under my VLAD";
}

} // namespace
