// The one-to-one transport against a scripted core: connection, drains and their ingest rules,
// control messages, sending, contacts and typing marks.
#include "FakeCore.h"
#include "MessagingTestSupport.h"

#include "base/store/StoreJournal.h"
#include "messaging/ControlMessageCodec.h"
#include "messaging/Messaging.h"
#include "messaging/MessagingStore.h"
#include "messaging/TypingMarks.h"
#include "platform/AtomicFile.h"
#include "platform/Clock.h"
#include "settings/SettingsController.h"

#include <QCoro/QCoroTimer>
#include <QSignalSpy>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <optional>
#include <vector>

using namespace tallowmark;
using namespace tmtest;
using ambrel::IncomingMessage;

namespace {

// The tests need this to be non-empty, because an empty bootstrap is answered as offline before
// the core is called.
const QString kBoot = QStringLiteral("/ip4/127.0.0.1/udp/1984/quic-v1");
const QString kOwner = QStringLiteral("11111111-1111-4111-8111-111111111111");
// Already in the normal form the store looks contacts up by: lower case, no blanks around it, an
// even number of hex digits. Tests that feed other spellings expect to find the result under this
// one.
const QString kPeer = QStringLiteral("abcd01");

// The signature counts as checked unless a test passes false. The last member stays empty here; it
// carries the core's reason when a message could not be opened.
IncomingMessage plain(const QString &sender, const QString &body, bool verified = true) {
  return IncomingMessage{sender, body, QStringLiteral("text/plain"), verified, QString()};
}

class MessagingTest : public MessagingFixture {
protected:
  // Passing an empty bootstrap gives an owner who has keys but cannot connect, which is how the
  // tests reach the offline answers of refresh, send and addContact.
  OwnerContext owner(const QString &bootstrap = kBoot) const { return {folder(), kOwner, bootstrap}; }
};

// ---- connection ----

TEST_F(MessagingTest, ConnectsOnceAndRemembersTheFolder) {
  EXPECT_EQ(Messaging::connection(), ConnState::offline);
  QList<ConnState> seen;
  // Declared after the list, so it is destroyed first and takes the connection with it; the lambda
  // holds the list by reference and must not run once that is gone.
  QObject context;
  QObject::connect(&Messaging::notifier(), &Messaging::connectionChanged, &context,
                   [&](ConnState s) { seen.append(s); });
  EXPECT_TRUE(run(Messaging::ensureConnected(folder(), kBoot)));
  // The second call has to be answered from the remembered connection. Another dial would raise
  // connectCalls to 2, and another announcement would make the list longer than one connecting and
  // connected pair.
  EXPECT_TRUE(run(Messaging::ensureConnected(folder(), kBoot)));
  EXPECT_EQ(core->connectCalls, 1);
  EXPECT_EQ(seen, (QList<ConnState>{ConnState::connecting, ConnState::connected}));

  Messaging::markDisconnected();
  EXPECT_EQ(Messaging::connection(), ConnState::offline);
  EXPECT_TRUE(run(Messaging::ensureConnected(folder(), kBoot)));
  EXPECT_EQ(core->connectCalls, 2);
}

TEST_F(MessagingTest, DisconnectClosesAndForgetsTheConnection) {
  struct Case {
    const char *name;
    std::optional<QString> coreError;
  };
  // Both turns share one core and one log. The closed case has to come first: it checks that the
  // failure line is absent, and a refused turn before it would have left that line behind.
  for (const Case &c : {Case{"closed", std::nullopt}, Case{"refused", QStringLiteral("busy")}}) {
    SCOPED_TRACE(c.name);
    core->disconnectError = c.coreError;
    ASSERT_TRUE(run(Messaging::ensureConnected(folder(), kBoot)));
    // Read after ensureConnected, because only the first turn dials there. The second turn starts
    // with the connection that the first one opened at its end, so absolute counts would differ
    // between the turns.
    const int dials = core->connectCalls;
    const int closes = core->disconnectCalls;
    Messaging::disconnect();
    // Forgotten at once, whatever the core answers later.
    EXPECT_EQ(Messaging::connection(), ConnState::offline);
    // disconnect() gives nothing to wait on, so the test runs the event loop until the core has
    // seen the call, and only then looks at the log.
    ASSERT_TRUE(runUntil([&] { return core->disconnectCalls == closes + 1; }));
    const QString failed = QStringLiteral("Messaging: disconnect failed: busy");
    if (c.coreError)
      EXPECT_TRUE(runUntil([&] { return log.contains(failed); }));
    else
      EXPECT_FALSE(log.contains(failed));
    EXPECT_TRUE(run(Messaging::ensureConnected(folder(), kBoot)));
    EXPECT_EQ(core->connectCalls, dials + 1);
  }
}

TEST_F(MessagingTest, EmptyBootstrapIsOfflineWithoutACall) {
  EXPECT_FALSE(run(Messaging::ensureConnected(folder(), QString())));
  EXPECT_EQ(core->connectCalls, 0);
  EXPECT_EQ(Messaging::connection(), ConnState::offline);
}

// A failed dial has to end in offline, not stay in connecting, and the core's own text must follow
// the fixed prefix in the log.
TEST_F(MessagingTest, FailedConnectIsLoggedAndOffline) {
  core->connectError = QStringLiteral("no route");
  EXPECT_FALSE(run(Messaging::ensureConnected(folder(), kBoot)));
  EXPECT_EQ(Messaging::connection(), ConnState::offline);
  EXPECT_TRUE(log.contains(QStringLiteral("Messaging: connect failed: no route")));
}

TEST_F(MessagingTest, ConcurrentConnectsShareOneDial) {
  // The delay keeps the first dial open while the other calls start. Without it the later calls
  // could find a finished connection, and the test would no longer show that waiting callers share
  // one dial.
  core->connectDelayMs = 50;
  // A QCoro task starts running when it is created, not when it is awaited, so all three calls are
  // under way before the first run().
  auto a = Messaging::ensureConnected(folder(), kBoot);
  auto b = Messaging::ensureConnected(folder(), kBoot);
  auto c = Messaging::ensureConnected(folder(), kBoot);
  EXPECT_TRUE(run(std::move(a)));
  EXPECT_TRUE(run(std::move(b)));
  EXPECT_TRUE(run(std::move(c)));
  EXPECT_EQ(core->connectCalls, 1);

  // Another bootstrap is another connection.
  Messaging::markDisconnected();
  auto f = Messaging::ensureConnected(folder(), kBoot);
  // The two calls overlap and differ only in bootstrap, so the count goes from 1 to 3. If waiting
  // callers were matched by folder alone, this one would be answered by the dial to the other
  // address and the count would stop at 2.
  auto g = Messaging::ensureConnected(folder(), QStringLiteral("/ip4/127.0.0.1/udp/1985"));
  EXPECT_TRUE(run(std::move(f)));
  EXPECT_TRUE(run(std::move(g)));
  EXPECT_EQ(core->connectCalls, 3);

  // A failure reaches every caller that waited for it.
  Messaging::markDisconnected();
  core->connectError = QStringLiteral("down");
  auto d = Messaging::ensureConnected(folder(), kBoot);
  auto e = Messaging::ensureConnected(folder(), kBoot);
  EXPECT_FALSE(run(std::move(d)));
  EXPECT_FALSE(run(std::move(e)));
  EXPECT_EQ(core->connectCalls, 4);
}

// ---- ingest ----

TEST_F(MessagingTest, PlainMessageCreatesContactAndIsStored) {
  // Sent as unverified, so that the false on both the contact and the record shows the flag being
  // carried over from the message. The drain answers with the number of messages it took in.
  core->mailbox = {plain(kPeer, QStringLiteral("hello"), false)};
  EXPECT_EQ(run(Messaging::refresh(owner())), 1);

  const auto contact = store().contact(kOwner, kPeer);
  ASSERT_TRUE(contact);
  EXPECT_EQ(contact->nickname, QString());
  EXPECT_FALSE(contact->verified);
  EXPECT_TRUE(contact->inChatList);
  EXPECT_FALSE(contact->added);

  const auto messages = store().messagesWith(kOwner, kPeer);
  ASSERT_EQ(messages.size(), 1);
  const auto &m = messages.first();
  EXPECT_EQ(m.ownerId, kOwner);
  EXPECT_EQ(m.body, QStringLiteral("hello"));
  EXPECT_FALSE(m.mine);
  EXPECT_FALSE(m.verified);
  EXPECT_FALSE(m.read);
  // A one-to-one record names no sender of its own; the peer is the thread it is filed under, and
  // mine tells the two directions apart.
  EXPECT_TRUE(m.sender.isEmpty());
  EXPECT_FALSE(m.forwarded);
}

// A signed message from a stranger makes a contact whose signature checked, but not one the user
// added: it is not trusted until the user adds or saves it.
TEST_F(MessagingTest, AStrangersSignedMessageMakesNoTrustedContact) {
  core->mailbox = {plain(kPeer, QStringLiteral("hello"), true)};
  EXPECT_EQ(run(Messaging::refresh(owner())), 1);
  auto contact = store().contact(kOwner, kPeer);
  ASSERT_TRUE(contact);
  EXPECT_TRUE(contact->verified);
  EXPECT_FALSE(contact->added);
  EXPECT_FALSE(contact->trusted());

  // The first flag says the identity was found and the fifth that its log verified. Both must hold
  // before resolveContact marks the contact as added.
  core->resolve.insert(kPeer, ambrel::ResolveResult{true, 0, 0, {}, true, {}});
  EXPECT_EQ(run(Messaging::resolveContact(owner(), QStringLiteral("Ann"), kPeer)), std::nullopt);
  contact = store().contact(kOwner, kPeer);
  EXPECT_TRUE(contact->added);
  EXPECT_TRUE(contact->trusted());
  // A later message keeps the contact the user's.
  core->mailbox = {plain(kPeer, QStringLiteral("again"), true)};
  EXPECT_EQ(run(Messaging::refresh(owner())), 1);
  EXPECT_TRUE(store().contact(kOwner, kPeer)->trusted());
}

TEST_F(MessagingTest, SenderCaseAndBlanksMakeOneContact) {
  // The sender is trimmed and lower-cased before the lookup, so " ABCD01 " becomes "abcd01" and
  // joins the second message. Otherwise one peer would get two contacts and a split thread.
  core->mailbox = {plain(QStringLiteral(" ABCD01 "), QStringLiteral("one")),
                   plain(kPeer, QStringLiteral("two"))};
  EXPECT_EQ(run(Messaging::refresh(owner())), 2);
  EXPECT_EQ(store().contacts(kOwner).size(), 1);
  EXPECT_EQ(store().messagesWith(kOwner, kPeer).size(), 2);
}

// What the core could not open names no sender: never stored, but journalled with the count of
// each reason, so that a message sealed to a key this identity no longer holds leaves a trace.
TEST_F(MessagingTest, EmptySenderIsNeitherStoredNorCountedButJournalled) {
  const QString noKey = QStringLiteral("the message does not open with this identity's encryption keys");
  // Four of the five are dropped. The empty and the blank sender carry no reason and count as "no
  // sender", two share the key reason, and the last is stored. That gives the journal's 4 = 2 + 2
  // and the drain's answer of 1.
  core->mailbox = {plain(QString(), QStringLiteral("ghost")),
                   plain(QStringLiteral("  "), QStringLiteral("ghost")),
                   IncomingMessage{QString(), QString(), QStringLiteral("text/plain"), false, noKey},
                   IncomingMessage{QString(), QString(), QStringLiteral("text/plain"), false, noKey},
                   plain(kPeer, QStringLiteral("readable"))};
  EXPECT_EQ(run(Messaging::refresh(owner())), 1);
  EXPECT_EQ(store().contacts(kOwner).size(), 1);
  EXPECT_TRUE(log.contains(QStringLiteral("Messaging: 4 received item(s) could not be opened and were "
                                          "dropped (2: no sender; 2: ") +
                           noKey + QStringLiteral(")")))
      << log.lines().join(QLatin1Char('\n')).toStdString();
}

TEST_F(MessagingTest, MessageRefreshesTheContact) {
  // The contact starts out named and with a checked signature, then leaves the chat list. An
  // unsigned message must bring it back into the list and lower the signature mark, because that
  // mark follows the latest message, but it must not touch the nickname.
  run(store().addOrUpdateContact(Contact{kOwner, kPeer, QStringLiteral("Ann"), true, true}));
  run(store().removeFromChatList(kOwner, kPeer));
  core->mailbox = {plain(kPeer, QStringLiteral("back"), false)};
  EXPECT_EQ(run(Messaging::refresh(owner())), 1);
  const auto contact = store().contact(kOwner, kPeer);
  ASSERT_TRUE(contact);
  EXPECT_EQ(contact->nickname, QStringLiteral("Ann"));
  EXPECT_FALSE(contact->verified);
  EXPECT_TRUE(contact->inChatList);
}

TEST_F(MessagingTest, OneDrainWritesAndNotifiesOnce) {
  core->mailbox = {plain(kPeer, QStringLiteral("a")), plain(QStringLiteral("ef02"), QStringLiteral("b")),
                   plain(kPeer, QStringLiteral("c"))};
  // Attached before the drain, so it counts every signal the drain causes. Three messages from two
  // senders still give one signal, which means the batch is applied to the store as a whole and
  // not message by message.
  QSignalSpy spy(&store(), &MessagingStore::changed);
  EXPECT_EQ(run(Messaging::refresh(owner())), 3);
  EXPECT_EQ(spy.count(), 1);
  // Arrival order survives in the thread.
  const auto thread = store().messagesWith(kOwner, kPeer);
  ASSERT_EQ(thread.size(), 2);
  EXPECT_EQ(thread.at(0).body, QStringLiteral("a"));
  EXPECT_EQ(thread.at(1).body, QStringLiteral("c"));
}

TEST_F(MessagingTest, ContentHandlersGetTheirTypesGroupedInFirstOrder) {
  QStringList calls;
  // The body never suspends, so it finishes inside the call. A handler that did wait would have to
  // make sure that its captures and its reference parameters are still alive when it resumes.
  auto handler = [&](const QList<IncomingMessage> &incoming, const OwnerContext &owner,
                     QList<MessageRecord> &) -> QCoro::Task<int> {
    EXPECT_EQ(owner.dir, folder());
    EXPECT_EQ(owner.id, kOwner);
    QStringList bodies;
    for (const auto &m : incoming)
      bodies.append(m.body);
    calls.append(incoming.first().contentType + QLatin1Char(':') + bodies.join(QLatin1Char(',')));
    co_return int(incoming.size());
  };
  Messaging::contentHandlers().insert(QStringLiteral("x/b"), handler);
  Messaging::contentHandlers().insert(QStringLiteral("x/a"), handler);
  core->mailbox = {
      IncomingMessage{kPeer, QStringLiteral("1"), QStringLiteral("x/b"), true, {}},
      plain(kPeer, QStringLiteral("plain")),
      IncomingMessage{kPeer, QStringLiteral("2"), QStringLiteral("x/a"), true, {}},
      IncomingMessage{kPeer, QStringLiteral("3"), QStringLiteral("x/b"), true, {}},
  };
  // The count adds what each handler returns to the plain messages stored: 2 for x/b, 1 for x/a
  // and 1 plain make 4. x/b runs first because its first message arrived first, although x/a sorts
  // before it, and message 3 joins message 1 in a single call.
  EXPECT_EQ(run(Messaging::refresh(owner())), 4);
  EXPECT_EQ(calls, (QStringList{QStringLiteral("x/b:1,3"), QStringLiteral("x/a:2")}));
  // Only the plain text reaches the thread from here. Typed messages are left to their handler,
  // and this one adds no records.
  ASSERT_EQ(store().messagesWith(kOwner, kPeer).size(), 1);
}

// ---- control messages ----

struct ControlCase {
  const char *name;
  // The whole message body as it travels, including the marker and the blank it starts with.
  const char *body;
  bool verified;
  // The user's own setting. With it off, a peer's receipt is still recognised as a control message
  // but changes nothing.
  bool readReceipts;
  bool expectRead;
};

class MessagingReadReceiptTest : public MessagingTest, public ::testing::WithParamInterface<ControlCase> {};

TEST_P(MessagingReadReceiptTest, ReadReceipt) {
  const auto c = GetParam();
  SettingsController::instance().mutate([&](SettingsController &s) { s.readReceipts = c.readReceipts; });
  core->mailbox = {};
  // Gives the receipt something to mark. With an empty thread, a receipt that was obeyed and one
  // that was ignored would look the same.
  run(Messaging::send(owner(), kPeer, QStringLiteral("mine")));
  core->mailbox = {plain(kPeer, QString::fromUtf8(c.body), c.verified)};
  // Zero in every case, obeyed or not, since control messages are not counted as received.
  EXPECT_EQ(run(Messaging::refresh(owner())), 0);
  const auto thread = store().messagesWith(kOwner, kPeer);
  ASSERT_EQ(thread.size(), 1) << "a control message is never stored";
  EXPECT_EQ(thread.first().read, c.expectRead);
}

// A message becomes read only when the type is known, the sender is verified and the setting is
// on; three of the cases each break one of these. Extra members beside "t" do no harm, and an
// unknown type is swallowed rather than shown as text.
INSTANTIATE_TEST_SUITE_P(
    Cases, MessagingReadReceiptTest,
    ::testing::Values(ControlCase{"on", " tmctrl {\"t\":\"read\"}", true, true, true},
                      ControlCase{"off", " tmctrl {\"t\":\"read\"}", true, false, false},
                      ControlCase{"unverified", " tmctrl {\"t\":\"read\"}", false, true, false},
                      ControlCase{"extraMembers", " tmctrl {\"x\":1,\"t\":\"read\"}", true, true, true},
                      ControlCase{"unknownType", " tmctrl {\"t\":\"wave\"}", true, true, false}),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(MessagingTest, NotControlMessagesAreStoredWithTheMarker) {
  // Each body misses the format in one way: no JSON, a "t" that is a number, an array in place of
  // an object, a missing closing brace, and no blank before the marker. All five must reach the
  // thread unchanged, leading blank included, so that no text is lost.
  const QStringList bodies{QStringLiteral(" tmctrl read"), QStringLiteral(" tmctrl {\"t\":1}"),
                           QStringLiteral(" tmctrl [\"t\"]"), QStringLiteral(" tmctrl {\"t\":\"read\""),
                           QStringLiteral("tmctrl {\"t\":\"read\"}")};
  for (const auto &b : bodies)
    core->mailbox.append(plain(kPeer, b));
  EXPECT_EQ(run(Messaging::refresh(owner())), int(bodies.size()));
  QStringList stored;
  for (const auto &m : store().messagesWith(kOwner, kPeer))
    stored.append(m.body);
  EXPECT_EQ(stored, bodies);
}

TEST_F(MessagingTest, ControlCodec) {
  // The leading blank belongs to the marker. send() trims what the user types, so typed text that
  // imitates a control message loses the blank and arrives as ordinary text.
  EXPECT_EQ(ControlMessageCodec::encode(QStringLiteral("read")), QStringLiteral(" tmctrl {\"t\":\"read\"}"));
  EXPECT_EQ(ControlMessageCodec::encode(QStringLiteral("typing")),
            QStringLiteral(" tmctrl {\"t\":\"typing\"}"));
  EXPECT_EQ(ControlMessageCodec::decode(QStringLiteral(" tmctrl {\"t\":\"typing\"}")),
            QStringLiteral("typing"));
  // A well-formed object without "t" is no control message either. The decoder gives no value for
  // it, the same answer as for plain text.
  EXPECT_EQ(ControlMessageCodec::decode(QStringLiteral(" tmctrl {}")), std::nullopt);
  EXPECT_EQ(ControlMessageCodec::decode(QStringLiteral("hello")), std::nullopt);
}

TEST_F(MessagingTest, TypingMarks) {
  const ClockTimers timers;
  // Needed for any mark to appear: the test after this one leaves the setting alone and gets none.
  SettingsController::instance().mutate([](SettingsController &s) { s.typingIndicators = true; });
  const QString typing = QStringLiteral(" tmctrl {\"t\":\"typing\"}");

  // An unverified sender cannot raise a mark.
  core->mailbox = {plain(kPeer, typing, false)};
  run(Messaging::refresh(owner()));
  EXPECT_FALSE(Messaging::typing().isPeerTyping(kOwner, kPeer));

  // The counter goes up by one whenever a mark appears or ends. It is read after the unverified
  // attempt and compared relative to that, so the test does not depend on where it starts.
  const int tick = Messaging::typing().tick();
  core->mailbox = {plain(kPeer, typing)};
  run(Messaging::refresh(owner()));
  EXPECT_TRUE(Messaging::typing().isPeerTyping(kOwner, kPeer));
  // Marks are kept per owner and peer together, so the same peer typing to another identity does
  // not show here.
  EXPECT_FALSE(Messaging::typing().isPeerTyping(QStringLiteral("other-owner"), kPeer));
  EXPECT_EQ(Messaging::typing().tick(), tick + 1);

  // A message from the peer ends the mark at once.
  core->mailbox = {plain(kPeer, QStringLiteral("done typing"))};
  run(Messaging::refresh(owner()));
  EXPECT_FALSE(Messaging::typing().isPeerTyping(kOwner, kPeer));
  EXPECT_EQ(Messaging::typing().tick(), tick + 2);

  // Otherwise it ends 6 s after the last mark; the sweep notices within a second.
  core->mailbox = {plain(kPeer, typing)};
  run(Messaging::refresh(owner()));
  const int marked = Messaging::typing().tick();
  // At 5.9 s the mark is still inside its 6 s. The 1.2 s added below make 7.1 s, which is past the
  // expiry and past the sweep that follows within a second.
  Clock::instance().advanceTimersForTesting(std::chrono::milliseconds(5900));
  EXPECT_TRUE(Messaging::typing().isPeerTyping(kOwner, kPeer));
  EXPECT_EQ(Messaging::typing().tick(), marked);
  Clock::instance().advanceTimersForTesting(std::chrono::milliseconds(1200));
  // Checked before isPeerTyping is asked, so the rise comes from the sweep alone and not from the
  // question.
  EXPECT_EQ(Messaging::typing().tick(), marked + 1);
  EXPECT_FALSE(Messaging::typing().isPeerTyping(kOwner, kPeer));
}

TEST_F(MessagingTest, TypingIgnoredWhenTheSettingIsOff) {
  core->mailbox = {plain(kPeer, QStringLiteral(" tmctrl {\"t\":\"typing\"}"))};
  // Off means ignored, not treated as text: the message is neither counted nor stored, and no mark
  // is raised.
  EXPECT_EQ(run(Messaging::refresh(owner())), 0);
  EXPECT_FALSE(Messaging::typing().isPeerTyping(kOwner, kPeer));
  EXPECT_TRUE(store().messagesWith(kOwner, kPeer).isEmpty());
}

// ---- drains ----

TEST_F(MessagingTest, RefreshFailures) {
  // A failed drain answers -1, so callers can tell it from 0, which means nothing new. Without a
  // connection the mailbox is not asked at all.
  EXPECT_EQ(run(Messaging::refresh(owner(QString()))), -1);
  EXPECT_EQ(core->checkCalls, 0);

  core->checkError = QStringLiteral("mailbox gone");
  EXPECT_EQ(run(Messaging::refresh(owner())), -1);
  EXPECT_TRUE(log.contains(QStringLiteral("Messaging: drain failed: mailbox gone")));

  core->checkError.reset();
  core->mailbox = {plain(kPeer, QStringLiteral("still there"))};
  // The failure must not leave the drain marked as running, or this call would be turned away with
  // 0, as a second caller is while a drain runs.
  EXPECT_EQ(run(Messaging::refresh(owner())), 1);
}

TEST_F(MessagingTest, SecondRefreshWhileOneRunsAnswersZero) {
  core->checkDelayMs = 50;
  core->mailbox = {plain(kPeer, QStringLiteral("x"))};
  auto first = Messaging::refresh(owner());
  auto second = Messaging::refresh(owner());
  // The second caller does not wait and does not cause another check. Its 0 is no failure; the
  // message is counted by the call that is still running.
  EXPECT_EQ(run(std::move(second)), 0);
  EXPECT_EQ(run(std::move(first)), 1);
  EXPECT_EQ(core->checkCalls, 1);
}

TEST_F(MessagingTest, DirectDrainRunsAgainForLateCallers) {
  core->checkDelayMs = 50;
  core->directStore = {plain(kPeer, QStringLiteral("first"))};
  // Unlike refresh, a late call here is remembered: the running drain goes round again before it
  // ends, so a message that came in after its fetch is not left behind.
  auto first = Messaging::refreshDirect(owner());
  auto late1 = Messaging::refreshDirect(owner());
  core->directStore.append(plain(kPeer, QStringLiteral("arrived meanwhile")));
  auto late2 = Messaging::refreshDirect(owner());
  EXPECT_EQ(run(std::move(late1)), 0);
  EXPECT_EQ(run(std::move(late2)), 0);
  // The running drain already fetched "first"; the message that arrived meanwhile comes with the
  // one extra run.
  EXPECT_EQ(run(std::move(first)), 2);
  // Two late callers fold into one extra run, so the core is asked twice and not three times. The
  // first caller's answer of 2 is the sum of both runs.
  EXPECT_EQ(core->directCalls, 2);
  EXPECT_EQ(core->connectCalls, 0) << "the local store needs no connection";
}

TEST_F(MessagingTest, DirectDrainFailure) {
  // The fake core fails both kinds of drain through this one setting; only the log prefix tells
  // them apart.
  core->checkError = QStringLiteral("no node");
  EXPECT_EQ(run(Messaging::refreshDirect(owner())), -1);
  EXPECT_TRUE(log.contains(QStringLiteral("Messaging: direct drain failed: no node")));
  core->checkError.reset();
  core->directStore = {plain(kPeer, QStringLiteral("x"))};
  EXPECT_EQ(run(Messaging::refreshDirect(owner())), 1);
}

// The core forgets a drained message only once the store has it on disk: confirmed after the
// write, not when the store write fails, and a receipt left in the store from before a crash is
// confirmed before the next process drains.
TEST_F(MessagingTest, DeliveryIsConfirmedOnlyOnceStored) {
  std::atomic<int> failWrites{0};
  // Each failure uses up one count, so with 1 set the next write throws and the retry after it
  // succeeds.
  store().setWriteHookForTesting([&](const QString &, size_t) {
    if (failWrites > 0) {
      --failWrites;
      throw platform::IoError("disk full");
    }
  });
  core->directStore = {plain(kPeer, QStringLiteral("kept"))};
  EXPECT_EQ(run(Messaging::refreshDirect(owner())), 1);
  EXPECT_EQ(core->confirmed, QStringList({QString(), QStringLiteral("r1")}))
      << "the first drain of the folder switches it to confirmed delivery, then its receipt";
  EXPECT_FALSE(store().hasUnsavedChanges());

  failWrites = 1;
  core->directStore = {plain(kPeer, QStringLiteral("not on disk yet"))};
  // The message still counts as received, because it is in memory and will be written later. Only
  // the confirmation is held back, and its receipt is kept in the store beside the message until a
  // write succeeds.
  EXPECT_EQ(run(Messaging::refreshDirect(owner())), 1);
  EXPECT_EQ(core->confirmed.size(), 2) << "a message whose write failed is not confirmed";
  EXPECT_TRUE(log.hasPrefix(QStringLiteral("Messaging: received messages are not saved yet: ")));
  EXPECT_EQ(store().deliveryReceipts(kOwner), QStringList({QStringLiteral("r2")}));

  // The next process: its first drain confirms what the store holds (written by the retry).
  ASSERT_TRUE(store().flush());
  // Clears the transport's memory but not the store, so the next drain counts as the first for
  // this folder, as it would in a new process.
  Messaging::resetForTesting();
  core->confirmed.clear();
  core->directStore = {};
  EXPECT_EQ(run(Messaging::refreshDirect(owner())), 0);
  EXPECT_EQ(core->confirmed, QStringList({QStringLiteral("r2")}));
  // The hook refers to a local counter, so it has to be removed before the test returns and the
  // store writes again.
  store().setWriteHookForTesting(nullptr);
}

TEST_F(MessagingTest, DrainWithoutKeysFails) {
  // The connection would succeed; what is missing is the keys in the owner's folder. They are
  // needed before the mailbox is checked, so the check count stays at 0.
  EXPECT_EQ(run(Messaging::refresh(OwnerContext{emptyFolder(), kOwner, kBoot})), -1);
  EXPECT_TRUE(log.hasPrefix(QStringLiteral("Messaging: drain failed: ")));
  EXPECT_EQ(core->checkCalls, 0);
}

// ---- sending ----

TEST_F(MessagingTest, SendStoresMyTrimmedText) {
  // Trimming happens once, ahead of both the send and the record, so the peer and the own thread
  // hold the same text.
  EXPECT_EQ(run(Messaging::send(owner(), kPeer, QStringLiteral("  hi there \n"))), std::nullopt);
  ASSERT_EQ(core->sent.size(), 1u);
  EXPECT_EQ(core->sent[0].body, QStringLiteral("hi there"));
  EXPECT_EQ(core->sent[0].recipient, kPeer);
  EXPECT_EQ(core->sent[0].secret, primarySecret());
  const auto thread = store().messagesWith(kOwner, kPeer);
  ASSERT_EQ(thread.size(), 1);
  EXPECT_TRUE(thread.first().mine);
  EXPECT_TRUE(thread.first().verified);
  EXPECT_FALSE(thread.first().read);
  EXPECT_EQ(thread.first().body, QStringLiteral("hi there"));
}

// A message is on disk, waiting under its sealed item's id, before it leaves; a send the core
// fails before the put takes its record back.
TEST_F(MessagingTest, SendRecordsTheMessageBeforeItLeaves) {
  std::optional<MessageRecord> atPut;
  // Starts as true so that the test fails if the hook never runs. In the same way atPut stays
  // empty if the hook finds no record yet.
  bool unsavedAtPut = true;
  core->onSendSealed = [&](const QString &) {
    const auto thread = store().messagesWith(kOwner, kPeer);
    if (!thread.isEmpty())
      atPut = thread.last();
    unsavedAtPut = store().hasUnsavedChanges();
  };
  EXPECT_EQ(run(Messaging::send(owner(), kPeer, QStringLiteral("recorded"))), std::nullopt);
  ASSERT_TRUE(atPut);
  EXPECT_EQ(atPut->body, QStringLiteral("recorded"));
  EXPECT_TRUE(atPut->isPending());
  EXPECT_FALSE(unsavedAtPut) << "on disk before it leaves";
  EXPECT_FALSE(store().messagesWith(kOwner, kPeer).last().isPending()) << "sent: the tick";

  core->sendError = QStringLiteral("not connected");
  EXPECT_EQ(run(Messaging::send(owner(), kPeer, QStringLiteral("taken back"))),
            QStringLiteral("Send failed: not connected"));
  // Still the one message from before: the failed one had been recorded ahead of the send and was
  // removed again.
  EXPECT_EQ(store().messagesWith(kOwner, kPeer).size(), 1);
}

TEST_F(MessagingTest, SendFailures) {
  EXPECT_EQ(run(Messaging::send(owner(), kPeer, QStringLiteral("   "))),
            QStringLiteral("Type a message first."));
  // Blank text is refused before a connection is tried. The checks run in the order text,
  // connection, core, and each has its own answer.
  EXPECT_EQ(core->connectCalls, 0);
  EXPECT_EQ(run(Messaging::send(owner(QString()), kPeer, QStringLiteral("x"))),
            QStringLiteral("Not connected — check your network and try again."));
  core->sendError = QStringLiteral("mailbox full");
  EXPECT_EQ(run(Messaging::send(owner(), kPeer, QStringLiteral("x"))),
            QStringLiteral("Send failed: mailbox full"));
  EXPECT_TRUE(store().messagesWith(kOwner, kPeer).isEmpty());
}

// A full disk: what the user did is refused in plain words (no path); a change is kept in memory
// and written once the disk takes it, and is there after a restart.
struct FullDiskCase {
  const char *name;
  std::function<QCoro::Task<std::optional<QString>>(OwnerContext)> act;
  bool storeFull; // else the core's own write fails
  QString text;
  // Says whether the expected outcome holds in a store read back from disk, not whether something
  // was kept: the send cases answer true when the thread is empty.
  std::function<bool(MessagingStore &)> keptAfterRestart;
};

TEST_F(MessagingTest, FullDiskIsNamedAndLosesNothing) {
  // Holds a path on purpose. The answers below are compared word for word, so none of it may leak
  // into what the user reads.
  const QString nospace = QStringLiteral("cannot write ") + folder() +
                          QStringLiteral("/resolved/abcd01.plog: No space left on device");
  // The two contact cases end differently behind the same text. If the store's write fails, the
  // contact is already in memory and is written once there is room; if the core fails while
  // resolving, the contact never reaches the store.
  const std::vector<FullDiskCase> cases = {
      // A send is recorded before it leaves: refused, it has not left and is not kept.
      {"send", [](OwnerContext o) { return Messaging::send(o, kPeer, QStringLiteral("refused")); }, true,
       QStringLiteral("The disk is full — your message was not saved."),
       [](MessagingStore &s) { return s.messagesWith(kOwner, kPeer).isEmpty(); }},
      {"send, the core's outbox",
       [](OwnerContext o) { return Messaging::send(o, kPeer, QStringLiteral("x")); }, false,
       QStringLiteral("The disk is full — your message was not saved."),
       [](MessagingStore &s) { return s.messagesWith(kOwner, kPeer).isEmpty(); }},
      {"add contact", [](OwnerContext o) { return Messaging::addContact(o, QStringLiteral("Vera"), kPeer); },
       true, QStringLiteral("The disk is full — the contact was not saved."),
       [](MessagingStore &s) { return s.contact(kOwner, kPeer).has_value(); }},
      {"add contact, the core's cache",
       [](OwnerContext o) { return Messaging::addContact(o, QStringLiteral("Vera"), kPeer); }, false,
       QStringLiteral("The disk is full — the contact was not saved."),
       [](MessagingStore &s) { return !s.contact(kOwner, kPeer).has_value(); }},
  };
  for (const FullDiskCase &c : cases) {
    SCOPED_TRACE(c.name);
    // Every case starts from nothing: memory goes first, then the files, then load() finds an
    // empty folder. A contact left over from the third case would make the last one fail.
    store().resetForTesting();
    // An empty store: its text, journal and parts gone.
    const StoreJournal files(
        platform::Preferences::instance().filePathOf(QString::fromLatin1(MessagingStore::kStorageKey)));
    QFile::remove(files.textPath());
    QFile::remove(files.journalPath());
    QDir(files.partsPath()).removeRecursively();
    run(store().load());
    core->resolve.insert(kPeer, ambrel::ResolveResult{true, 0, 0, {}, true, {}});
    std::atomic<bool> full{c.storeFull};
    store().setWriteHookForTesting([&](const QString &, size_t) {
      if (full)
        throw platform::IoError(
            "cannot write /somewhere/tm.tm_messaging_v1.value.tmp: No space left on device");
    });
    // Sending fails at sealing and adding a contact fails at resolving, so setting both errors
    // serves either action.
    if (!c.storeFull) {
      core->resolveError = nospace;
      core->sealError = nospace;
    }
    EXPECT_EQ(run(c.act(owner())), c.text);
    EXPECT_TRUE(core->sent.empty()) << "nothing left";
    core->resolveError.reset();
    core->sealError.reset();

    // From here the disk has room. The flush writes what was held in memory, and dropping memory
    // before load() makes sure that the check sees only what reached the disk.
    full = false;
    ASSERT_TRUE(store().flush());
    store().resetForTesting();
    run(store().load());
    EXPECT_TRUE(c.keptAfterRestart(store()));
  }
}

// A send the network has not confirmed is stored as pending (also on disk), the retries after
// a drain settle it as sent or not sent with the reason, and once nothing waits no retry is
// asked for.
TEST_F(MessagingTest, PendingSendsSettleThroughTheRetries) {
  // The core answers the next send as unconfirmed under this id. Clearing it, as before the third
  // message, makes the send count as confirmed at once.
  core->sendPendingId = QStringLiteral("id1");
  EXPECT_EQ(run(Messaging::send(owner(), kPeer, QStringLiteral("first"))), std::nullopt);
  core->sendPendingId = QStringLiteral("id2");
  EXPECT_EQ(run(Messaging::send(owner(), kPeer, QStringLiteral("second"))), std::nullopt);
  core->sendPendingId.clear();
  EXPECT_EQ(run(Messaging::send(owner(), kPeer, QStringLiteral("third"))), std::nullopt);
  auto thread = store().messagesWith(kOwner, kPeer);
  ASSERT_EQ(thread.size(), 3);
  EXPECT_EQ(thread[0].pending, QStringLiteral("id1"));
  EXPECT_TRUE(thread[1].isPending());
  EXPECT_FALSE(thread[2].isPending());
  EXPECT_FALSE(thread[2].notSent());

  // What waits survives a restart (which writes what is still on its way, as a quit does).
  ASSERT_TRUE(store().flush());
  run(store().load());
  EXPECT_EQ(store().pendingSends(kOwner), (QStringList{QStringLiteral("id1"), QStringLiteral("id2")}));

  // Each update names a waiting send, whether it went out, and the reason if it did not. id1 ends
  // as sent, with neither state set; id2 ends as not sent and keeps the reason for the user.
  core->retryUpdates = {{QStringLiteral("id1"), true, QString()},
                        {QStringLiteral("id2"), false, QStringLiteral("the network refused it")}};
  run(Messaging::refresh(owner()));
  EXPECT_EQ(core->retryCalls, QList<bool>{true}) << "the first retry after connecting tries every send";
  thread = store().messagesWith(kOwner, kPeer);
  EXPECT_FALSE(thread[0].isPending());
  EXPECT_FALSE(thread[0].notSent());
  EXPECT_TRUE(thread[1].notSent());
  EXPECT_EQ(thread[1].error, QStringLiteral("the network refused it"));
  EXPECT_TRUE(store().pendingSends(kOwner).isEmpty());

  run(Messaging::refresh(owner()));
  run(Messaging::refresh(owner()));
  EXPECT_EQ(core->retryCalls.size(), 1) << "nothing waits: no retry";
}

TEST_F(MessagingTest, SendControl) {
  run(Messaging::sendControl(owner(), kPeer, QStringLiteral("read")));
  ASSERT_EQ(core->sent.size(), 1u);
  EXPECT_EQ(core->sent[0].body, QStringLiteral(" tmctrl {\"t\":\"read\"}"));
  EXPECT_TRUE(store().messagesWith(kOwner, kPeer).isEmpty());

  // An empty recipient is dropped quietly, and the count stays at 1.
  run(Messaging::sendControl(owner(), QString(), QStringLiteral("read")));
  EXPECT_EQ(core->sent.size(), 1u);

  // Nothing is stored for a control message, so a failure shows up only as a log line that names
  // the type.
  core->sendError = QStringLiteral("peer gone");
  run(Messaging::sendControl(owner(), kPeer, QStringLiteral("typing")));
  EXPECT_TRUE(log.contains(QStringLiteral("Messaging: control \"typing\" not delivered: peer gone")));
}

// ---- contacts ----

struct AddCase {
  const char *name;
  // As the user might type it; the code under test has to trim it and lower its case.
  const char *vlad;
  int resolve;          // 0 found+verified, 1 not found, 2 log not verified, 3 call fails, 4 offline
  const char *expected; // nullptr: stored
};

class MessagingAddContactTest : public MessagingTest, public ::testing::WithParamInterface<AddCase> {};

TEST_P(MessagingAddContactTest, AddContact) {
  const auto c = GetParam();
  // The scripted answer must sit under the form the transport asks for: "  ABCDEF0123  " is looked
  // up as "abcdef0123".
  const QString normal = QString::fromUtf8(c.vlad).trimmed().toLower();
  // Only values 1 and 2 spoil the answer itself. For 3 and 4 it stays good, so the refusal can
  // come only from the failing call or the missing bootstrap.
  core->resolve.insert(normal, ambrel::ResolveResult{c.resolve != 1, 0, 0, {}, c.resolve != 2, {}});
  if (c.resolve == 3)
    core->resolveError = QStringLiteral("timeout");
  const QString boot = c.resolve == 4 ? QString() : kBoot;
  const auto result =
      run(Messaging::addContact(owner(boot), QStringLiteral("  Bob "), QString::fromUtf8(c.vlad)));
  if (!c.expected) {
    EXPECT_EQ(result, std::nullopt);
    const auto contact = store().contact(kOwner, normal);
    ASSERT_TRUE(contact);
    EXPECT_EQ(contact->nickname, QStringLiteral("Bob"));
    // A verified log does not set this mark, which follows the signatures of received messages.
    // That the user chose the contact is recorded in added.
    EXPECT_FALSE(contact->verified);
    EXPECT_TRUE(contact->inChatList);
    EXPECT_TRUE(contact->added);
  } else {
    EXPECT_EQ(result, QString::fromUtf8(c.expected));
    EXPECT_TRUE(store().contacts(kOwner).isEmpty());
  }
}

// The two malformed entries fail for different reasons: "abc" is hex but has an odd number of
// digits, while "xyz1" has an even number but is not hex. The core would have accepted these and
// the blank one, so the refusal is made before its answer matters.
INSTANTIATE_TEST_SUITE_P(
    Cases, MessagingAddContactTest,
    ::testing::Values(
        AddCase{"upperWithSpaces", "  ABCDEF0123  ", 0, nullptr},
        AddCase{"empty", "   ", 0, "Enter the contact's VLAD."},
        AddCase{"oddDigits", "abc", 0, "That doesn't look like a VLAD (expected hex)."},
        AddCase{"notHex", "xyz1", 0, "That doesn't look like a VLAD (expected hex)."},
        AddCase{"notFound", "abcd", 1, "Couldn't find that identity on the network. Is it published?"},
        AddCase{"logFailed", "abcd", 2, "Resolved the identity but its log failed verification."},
        AddCase{"callFails", "abcd", 3, "Resolve failed: timeout"},
        AddCase{"offline", "abcd", 4, "Not connected — check your network and try again."}),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(MessagingTest, ResolveContact) {
  // Resolving updates a contact that exists and never creates one, and this is settled before the
  // core is asked.
  EXPECT_EQ(run(Messaging::resolveContact(owner(), QStringLiteral("X"), kPeer)),
            QStringLiteral("That contact no longer exists."));
  EXPECT_EQ(core->resolveCalls, 0);

  run(store().addOrUpdateContact(Contact{kOwner, kPeer, QStringLiteral("Old"), false, true}));
  core->resolve.insert(kPeer, ambrel::ResolveResult{true, 0, 0, {}, false, {}});
  EXPECT_EQ(run(Messaging::resolveContact(owner(), QStringLiteral("New"), kPeer)),
            QStringLiteral("Resolved the identity but its log failed verification."));
  // The new nickname is applied only after the log has verified, so a failed attempt leaves the
  // old name in place.
  EXPECT_EQ(store().contact(kOwner, kPeer)->nickname, QStringLiteral("Old"));

  core->resolve.insert(kPeer, ambrel::ResolveResult{true, 0, 0, {}, true, {}});
  // The nickname is trimmed here too, so " New " is stored as "New".
  EXPECT_EQ(run(Messaging::resolveContact(owner(), QStringLiteral(" New "), kPeer)), std::nullopt);
  EXPECT_EQ(store().contact(kOwner, kPeer)->nickname, QStringLiteral("New"));
}

} // namespace
