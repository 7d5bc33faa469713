// Presence of chat contacts against the scripted core: the network notes, one lookup at a time,
// the refresh flag on every way out, lookups reused for 20 s and the 10 s budget of a refresh.
#include "tests/app/peers/PeersTestFixture.h"

#include "peers/Presence.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

using namespace tallowmark;
using namespace tmtest;

namespace {

class PresenceTest : public PeersFixture {
protected:
  // The identity is activated after the base has installed the scripted core and reset the
  // controllers.
  void SetUp() override {
    PeersFixture::SetUp();
    identities.activate();
  }
  static PresenceController &pc() { return PresenceController::instance(); }
  QString boot() const { return QStringLiteral("/ip4/127.0.0.1/udp/4000/quic-v1"); }
};

TEST(PresenceStyleTest, ColoursAndLabels) {
  struct Case {
    Presence presence;
    PresenceTone tone;
    const char *label;
  } cases[] = {
      {Presence::unknown, PresenceTone::divider, "Not checked yet"},
      {Presence::checking, PresenceTone::warning, "Checking…"},
      {Presence::online, PresenceTone::online, "Online"},
      {Presence::offline, PresenceTone::textSecondary, "Offline"},
  };
  // The labels go through fromUtf8 because "Checking…" holds a character outside ASCII.
  for (const auto &c : cases) {
    EXPECT_EQ(presenceStyle(c.presence).tone, c.tone);
    EXPECT_EQ(presenceStyle(c.presence).label, QString::fromUtf8(c.label));
  }
}

TEST_F(PresenceTest, EmptyListChangesNothing) {
  // The spy is attached before the call, so even a signal sent straight away from refresh would be
  // counted.
  QSignalSpy changed(&pc(), &PresenceController::changed);
  run(pc().refresh(boot(), {}, identities.folder()));
  EXPECT_EQ(changed.count(), 0);
  EXPECT_FALSE(pc().refreshing());
}

TEST_F(PresenceTest, NetworkNotes) {
  const auto a = addContact(QStringLiteral("Ann"), 'a');
  // No bootstrap: nothing is tried.
  run(pc().refresh(QString(), {a}, identities.folder()));
  EXPECT_EQ(pc().networkNote(), QStringLiteral("No bootstrap peer configured — running offline."));
  EXPECT_EQ(net->connectCalls, 0);
  EXPECT_EQ(net->resolveCalls, 0);
  EXPECT_EQ(pc().presenceOf(a.vladHex), Presence::unknown);
  EXPECT_FALSE(pc().refreshing());

  // Unreachable network: no lookup either, and the flag still goes down.
  net->connectError = QStringLiteral("no route");
  // Here the connect fails before any contact is asked, so Ann goes back to unknown and is not
  // called offline: nothing was learned about her.
  run(pc().refresh(boot(), {a}, identities.folder()));
  EXPECT_EQ(pc().networkNote(), QStringLiteral("Could not reach the network."));
  EXPECT_EQ(net->resolveCalls, 0);
  EXPECT_EQ(pc().presenceOf(a.vladHex), Presence::unknown);
  EXPECT_FALSE(pc().refreshing());

  net->connectError.reset();
  net->resolve.insert(a.vladHex, found(true));
  // A refresh that gets through also clears the note left by the failed one.
  run(pc().refresh(boot(), {a}, identities.folder()));
  EXPECT_FALSE(pc().networkNote());
  EXPECT_EQ(pc().presenceOf(a.vladHex), Presence::online);
}

TEST_F(PresenceTest, ContactsTurnOneAfterAnother) {
  const auto a = addContact(QStringLiteral("Ann"), 'a');
  const auto b = addContact(QStringLiteral("Bob"), 'b');
  net->resolve.insert(a.vladHex, found(true));
  net->resolve.insert(b.vladHex, found(false));
  // The 30 ms delay keeps the first refresh suspended in a lookup, so the checks below see it
  // halfway and the second refresh really overlaps it.
  net->resolveDelayMs = 30;
  QList<std::pair<Presence, Presence>> seen;
  QObject::connect(&pc(), &PresenceController::changed, [&] {
    seen.append({pc().presenceOf(a.vladHex), pc().presenceOf(b.vladHex)});
  });
  // The task starts running at the call and comes back at its first suspension, so the flag and
  // both checking states must already be set when this line returns.
  auto task = pc().refresh(boot(), {a, b}, identities.folder());
  EXPECT_TRUE(pc().refreshing());
  EXPECT_EQ(pc().presenceOf(a.vladHex), Presence::checking);
  EXPECT_EQ(pc().presenceOf(b.vladHex), Presence::checking);
  // A second refresh meanwhile is dropped, not queued.
  run(pc().refresh(boot(), {a, b}, identities.folder()));
  // Only now is the first refresh waited for. Two contacts and two calls of refresh give two
  // lookups; a queued second refresh could not end before this one.
  run(std::move(task));
  EXPECT_EQ(net->maxResolvesInFlight, 1);
  EXPECT_EQ(net->resolveCalls, 2);
  // Ann's answer was published while Bob was still waiting, so results appear one at a time and
  // not as one batch at the end.
  EXPECT_TRUE(seen.contains(std::make_pair(Presence::online, Presence::checking)));
  EXPECT_EQ(pc().presenceOf(a.vladHex), Presence::online);
  EXPECT_EQ(pc().presenceOf(b.vladHex), Presence::offline);
  EXPECT_EQ(pc().onlineCount({a.vladHex, b.vladHex}), 1);
  EXPECT_FALSE(pc().refreshing());
}

TEST_F(PresenceTest, FailedLookupIsOfflineAndLogged) {
  const auto a = addContact(QStringLiteral("Ann"), 'a');
  const auto b = addContact(QStringLiteral("Bob"), 'b');
  // The lookup for Ann throws. It must count as offline for her alone and must not end the loop,
  // or Bob would never be asked.
  net->resolveErrors.insert(a.vladHex, QStringLiteral("timed out"));
  net->resolve.insert(b.vladHex, found(true));
  run(pc().refresh(boot(), {a, b}, identities.folder()));
  EXPECT_EQ(pc().presenceOf(a.vladHex), Presence::offline);
  EXPECT_EQ(pc().presenceOf(b.vladHex), Presence::online);
  // The log shortens the id to its first six and last four characters.
  EXPECT_TRUE(log.contains(QStringLiteral("presence: check of aaaaaa…aaaa failed: timed out")));
  EXPECT_FALSE(pc().refreshing());
}

TEST_F(PresenceTest, RecentAnswersAreReused) {
  const auto a = addContact(QStringLiteral("Ann"), 'a');
  net->resolve.insert(a.vladHex, found(true));
  run(pc().refresh(boot(), {a}, identities.folder()));
  EXPECT_EQ(net->resolveCalls, 1);
  // The clock is moved in microseconds, so this is 19 s: still within the 20 s for which an answer
  // is reused, and the count stays at 1.
  Clock::instance().advanceForTesting(19'000'000);
  run(pc().refresh(boot(), {a}, identities.folder()));
  EXPECT_EQ(net->resolveCalls, 1);
  EXPECT_EQ(pc().presenceOf(a.vladHex), Presence::online);
  // One more second makes the answer 20 s old, which no longer counts as recent, so the next
  // refresh asks again.
  Clock::instance().advanceForTesting(1'000'000);
  run(pc().refresh(boot(), {a}, identities.folder()));
  EXPECT_EQ(net->resolveCalls, 2);
}

TEST_F(PresenceTest, OneRefreshStopsAskingAfterTenSeconds) {
  QList<Contact> contacts;
  for (char c : {'a', 'b', 'c', 'd', 'e'})
    contacts.append(addContact(QString(QLatin1Char(c)), c));
  // Each lookup takes 4 s of the test clock: lookups start at 0, 4 and 8 s, none at 12 s.
  net->resolveAdvanceMs = 4000;
  run(pc().refresh(boot(), contacts, identities.folder()));
  EXPECT_EQ(net->resolved, (QStringList{vlad('a'), vlad('b'), vlad('c')}));
  // Contacts the budget did not reach fall back to unknown; left at checking they would look busy
  // with no refresh running.
  EXPECT_EQ(pc().presenceOf(vlad('d')), Presence::unknown);
  EXPECT_EQ(pc().presenceOf(vlad('e')), Presence::unknown);
  EXPECT_FALSE(pc().refreshing());

  // The next refresh asks those not asked first, then the oldest answers.
  Clock::instance().advanceForTesting(20'000'000);
  // Emptied so that the list below holds the order of the second round alone.
  net->resolved.clear();
  run(pc().refresh(boot(), contacts, identities.folder()));
  EXPECT_EQ(net->resolved, (QStringList{vlad('d'), vlad('e'), vlad('a')}));
}

} // namespace
