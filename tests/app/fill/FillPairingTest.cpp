// Pairing through the test relay with the browser harness as the extension, and the key
// hand-over after a rotation to the relays of the identity's browsers.
#include "FillServiceFixture.h"

#include "fill/FillEncoding.h"

#include "ambrel/keys/KeyRotation.h"

#include <QFileInfo>

using namespace tallowmark;
using namespace tallowmark::fill;
using testsupport::HarnessPairing;
using testsupport::RelayProcess;
using testsupport::runUntil;

namespace {

// The secrets of before a rotation. Copied before co_return: QCoro moves a non-const lvalue.
class FixedSecrets : public FillSecrets {
public:
  explicit FixedSecrets(QByteArray primary) : m_primary(std::move(primary)) {}
  QCoro::Task<QByteArray> primary() override {
    const QByteArray copy = m_primary;
    co_return copy;
  }
  // After a rotation only the old primary key is at hand, so asking for the other one is an error.
  // The co_return that is never reached makes this a coroutine, so the exception comes out when
  // the task is awaited, not at the call.
  QCoro::Task<QByteArray> encrypt() override {
    throw std::logic_error("not kept");
    co_return QByteArray();
  }

private:
  QByteArray m_primary;
};

// Turns the service's coroutines into blocking calls, so that a test reads as a sequence of steps.
// The relay, the vault folder and the service come from the base fixture.
class FillPairingTest : public testsupport::FillServiceFixture {
protected:
  void attach() { testsupport::waitFor(service().attach(m_dir, m_me.id, QStringLiteral("Me"))); }
  // The same path for each harness of a test, which lets a later one come back as the extension
  // that paired before.
  QString stateFile() const { return m_tmp.filePath(QStringLiteral("browser.json")); }
  ambrel::ParsedOffer offerOf(const HarnessPairing &harness) {
    return testsupport::waitFor(ambrel::fill::fillParseOffer(harness.code(), systemNowSeconds()));
  }
  BrowserGrant pair(const QString &label, const ambrel::ParsedOffer &offer) {
    return testsupport::waitFor(service().pair(label, offer));
  }
  // Gives the message of the failure. If pairing succeeds the fixed text comes back, so the
  // comparison in the test fails with something readable.
  std::string pairError(const QString &label, const ambrel::ParsedOffer &offer) {
    try {
      pair(label, offer);
    } catch (const std::exception &e) {
      return e.what();
    }
    return "no failure";
  }
  // Rotates the identity's keys and tells the service, as the rotation flow does.
  QList<BrowserGrant> rotate() {
    // Must be read before rotate(), as the vault returns the new key afterwards. The service needs
    // the old one to sign the hand-over, because the relays still know the identity by it.
    const QByteArray before = testsupport::waitFor(ambrel::KeyVault::primary(m_dir));
    testsupport::waitFor(ambrel::KeyRotation::rotate(m_dir));
    const std::shared_ptr<FillSecrets> previous = std::make_shared<FixedSecrets>(before);
    return testsupport::waitFor(service().keysChanged(previous));
  }
  // Reads the vault on each call, so the result depends on whether a rotation has already
  // happened. Tests that compare old with new keys must call it on both sides of the rotation.
  ambrel::FillKeys currentKeys() {
    const QByteArray primary = testsupport::waitFor(ambrel::KeyVault::primary(m_dir));
    const QByteArray encrypt = testsupport::waitFor(ambrel::KeyVault::encrypt(m_dir));
    return testsupport::waitFor(ambrel::fill::fillIdentityKeys(m_dir, primary, encrypt));
  }
  // Counts POST requests whose path begins with the given text; rfind with position 0 looks at the
  // start only. "/v1/" therefore counts the posts to all paths below it.
  int posts(RelayProcess &relay, const std::string &path) {
    int n = 0;
    for (const auto &e : relay.exchanges())
      n += e["method"] == "POST" && e["path"].get<std::string>().rfind(path, 0) == 0 ? 1 : 0;
    return n;
  }
};

} // namespace

TEST_F(FillPairingTest, PairsThroughTheRelayAndStoresOneActiveGrant) {
  service().start();
  attach();
  HarnessPairing harness;
  harness.start(m_relay, stateFile());
  ASSERT_TRUE(harness.code().startsWith(QStringLiteral("tm-pair:")));
  const ambrel::ParsedOffer offer = offerOf(harness);
  const QByteArray primary = testsupport::waitFor(ambrel::KeyVault::primary(m_dir));
  // Worked out on this side from the offer and the primary key. The harness shows its own text,
  // and the two being equal means that both ends derived it from the same keys.
  const QString sas = testsupport::waitFor(ambrel::fill::fillPairingSas(offer, primary));

  const BrowserGrant grant = pair(QStringLiteral("Work Firefox"), offer);
  EXPECT_EQ(harness.sas(), sas);
  // The extension can only print this grant id and these names if the acceptance reached it
  // through the relay.
  EXPECT_EQ(harness.paired(),
            QStringLiteral("grant %1, identity \"Me\", label \"Work Firefox\"").arg(grant.grantId));

  const std::vector<nlohmann::json> exchanges = m_relay.exchanges();
  // Looks for both requests anywhere in the relay's log; their order is not checked here.
  bool registered = false, posted = false;
  for (const auto &e : exchanges) {
    registered |= e["path"] == "/v1/push/register" && e["status"] == 200;
    posted |= e["method"] == "POST" && e["path"] == "/v1/pair/" + b64u(offer.pairingId).toStdString() &&
              e["status"] == 201;
  }
  EXPECT_TRUE(registered);
  EXPECT_TRUE(posted);

  const ambrel::FillKeys keys = currentKeys();
  // Drops the registry in memory and loads it again, so the comparisons below are about what was
  // stored on disk.
  BrowserRegistry::resetForTesting();
  testsupport::waitFor(registry().load());
  ASSERT_EQ(registry().grants().size(), 1);
  const BrowserGrant stored = registry().grants().first();
  EXPECT_EQ(stored, grant);
  EXPECT_EQ(stored.status, GrantStatus::active);
  EXPECT_EQ(stored.label, QStringLiteral("Work Firefox"));
  EXPECT_EQ(stored.browser, QStringLiteral("Firefox 128 on Linux"));
  EXPECT_EQ(stored.relay, m_relay.url());
  EXPECT_EQ(stored.extSignPub, b64u(offer.extSignPub));
  EXPECT_EQ(stored.idSignPub, b64u(keys.idSignPub));
  EXPECT_EQ(stored.idEncPub, b64u(keys.idEncPub));
  // Pairing itself does not count as a use of the grant.
  EXPECT_FALSE(stored.lastUsedAt);
  EXPECT_TRUE(service().pollingRelays().contains(m_relay.url())) << "its relay is polled at once";
}

// Pairing is stopped at different stages, and each time neither a grant nor a registry file may be
// left behind.
TEST_F(FillPairingTest, RefusesBeforeStoringAnything) {
  attach();
  // A plain-http relay: refused before any request.
  {
    HarnessPairing harness;
    // replace() changes a string in place, so it works on a copy.
    const QString http = QString(m_relay.url()).replace(QStringLiteral("https:"), QStringLiteral("http:"));
    harness.start(m_relay, stateFile(), false, http);
    EXPECT_EQ(pairError(QStringLiteral("B"), offerOf(harness)), "The relay must use https");
    EXPECT_EQ(posts(m_relay, "/v1/"), 0);
  }
  // A relay that still binds the identity to other keys.
  {
    HarnessPairing harness;
    harness.start(m_relay, stateFile());
    // The fault must be in place before pairing starts, as registering comes before the acceptance
    // is posted. This error gets a text the user can act on, instead of the general "relay 500
    // http-500" form seen in the next test.
    m_relay.fault(
        {{"path", "/v1/push/register"}, {"status", 409}, {"body", R"({"error":"bound-to-other-key"})"}});
    EXPECT_EQ(
        pairError(QStringLiteral("B"), offerOf(harness)),
        "This relay still knows your identity by its previous keys. Pairing through it works again once that "
        "expires (up to 30 days), or pick another relay in the browser.");
    // The failed registration ends the pairing before the acceptance goes out, so the browser is
    // not told of a grant that this side does not hold.
    EXPECT_EQ(posts(m_relay, "/v1/pair/"), 0);
  }
  EXPECT_TRUE(registry().grants().isEmpty());
  EXPECT_FALSE(QFileInfo::exists(registry().filePath()));

  const ambrel::ParsedOffer noVault{};
  // Resetting the service takes the attached identity away. The offer is empty, yet the message is
  // about the identity, so that check comes before the offer is used.
  service().resetForTesting();
  EXPECT_EQ(pairError(QStringLiteral("B"), noVault), "No vault identity yet — create an identity first.");
}

TEST_F(FillPairingTest, PairingAgainAfterARotationReplacesTheEntryOnlyOnceTheAcceptanceWasPosted) {
  attach();
  // Declared outside the block because the grant id and extension key are compared after the first
  // harness has gone.
  BrowserGrant first;
  {
    HarnessPairing harness;
    harness.start(m_relay, stateFile());
    first = pair(QStringLiteral("Laptop"), offerOf(harness));
    ASSERT_FALSE(harness.sas().isEmpty());
  }
  // The rotation returns the browser that has to be paired again and marks its grant, but keeps
  // the entry so that the user still sees it.
  const QList<BrowserGrant> repaired = rotate();
  ASSERT_EQ(repaired.size(), 1);
  EXPECT_EQ(repaired.first().grantId, first.grantId);
  EXPECT_EQ(registry().byGrantId(first.grantId)->status, GrantStatus::needsRepair);

  {
    HarnessPairing harness;
    harness.start(m_relay, stateFile(), true);
    const ambrel::ParsedOffer offer = offerOf(harness);
    // Once the extension waits for its answer, the posting of the acceptance is the next request there.
    const std::string slot = "/v1/pair/" + b64u(offer.pairingId).toStdString();
    // Status 0 marks a request that the relay has received but not answered yet.
    ASSERT_TRUE(runUntil([&] {
      for (const auto &e : m_relay.exchanges())
        if (e["method"] == "GET" && e["path"] == slot && e["status"] == 0)
          return true;
      return false;
    }));
    // The fault is bound to the path and not to a method. Set any earlier, it could hit the
    // extension's waiting GET instead of the POST meant here.
    m_relay.fault({{"path", slot}, {"status", 500}});
    EXPECT_EQ(pairError(QStringLiteral("Laptop"), offer), "relay 500 http-500");
    ASSERT_EQ(registry().grants().size(), 1) << "nothing stored, the needs-repair grant kept";
    EXPECT_EQ(registry().grants().first().grantId, first.grantId);
  }
  HarnessPairing harness;
  harness.start(m_relay, stateFile(), true);
  const ambrel::ParsedOffer offer = offerOf(harness);
  EXPECT_EQ(b64u(offer.extSignPub), first.extSignPub) << "the same extension";
  // This time the posting succeeds. The same extension has now paired twice, and the registry must
  // hold one entry, the newer grant with the identity's new signing key, not a second one beside
  // the old.
  const BrowserGrant second = pair(QStringLiteral("Laptop"), offer);
  EXPECT_FALSE(harness.sas().isEmpty());
  ASSERT_EQ(registry().grants().size(), 1);
  EXPECT_EQ(registry().grants().first().grantId, second.grantId);
  EXPECT_EQ(registry().grants().first().status, GrantStatus::active);
  EXPECT_EQ(registry().grants().first().idSignPub, b64u(currentKeys().idSignPub));
}

// Four relays with one browser each, in four different states, show who gets the new keys. The
// relay of the suspended browser fails on purpose, and the one after it must still be served.
TEST_F(FillPairingTest, HandsNewKeysOverToEveryRelayButThoseOfRevokedBrowsers) {
  RelayProcess r2, r3, r4;
  r2.start();
  r3.start();
  r4.start();
  // This array, rows and expected are read with the same index, so their order must match.
  RelayProcess *relays[] = {&m_relay, &r2, &r3, &r4};
  const ambrel::FillKeys before = currentKeys();
  const QByteArray oldPrimary = testsupport::waitFor(ambrel::KeyVault::primary(m_dir));
  const struct {
    const char *id;
    GrantStatus status;
  } rows[] = {{"A", GrantStatus::active},
              {"S", GrantStatus::suspended},
              {"N", GrantStatus::needsRepair},
              {"X", GrantStatus::revoked}};
  for (int i = 0; i < 4; ++i) {
    BrowserGrant g = grant(QString::fromLatin1(rows[i].id), relays[i]->url(), rows[i].status);
    // The grants carry the identity's real keys of before the rotation, as a real pairing would
    // have stored them.
    g.idSignPub = b64u(before.idSignPub);
    g.idEncPub = b64u(before.idEncPub);
    testsupport::waitFor(registry().add(g));
    // Each relay knows the identity by its keys of before.
    FillRelayClient client(FillRelayClient::parseRelayUri(relays[i]->url()), service().httpClient(),
                           service().signerFor(std::make_shared<FixedSecrets>(oldPrimary)), service().clock);
    const QByteArray address = before.inboxKey;
    const std::optional<QString> token;
    testsupport::waitFor(client.registerIdentity(token, address));
  }
  QStringList errors;
  // Set before attach() so that no message is lost; the list is later compared as a whole.
  service().onError = [&](const QString &message) { errors << message; };
  attach();
  // One registration came from the loop above and the second follows from attaching. Without this
  // wait the second could arrive after the count is taken below and spoil the comparison at the
  // end.
  ASSERT_TRUE(runUntil([&] { return posts(m_relay, "/v1/push/register") == 2; }));
  r2.fault({{"path", "/v1/push/handover"}, {"status", 500}});
  const int registeredBefore = posts(m_relay, "/v1/push/register");

  const QList<BrowserGrant> repaired = rotate();
  QStringList ids;
  for (const BrowserGrant &g : repaired)
    ids << g.grantId;
  // N needed pairing before the rotation already and X is revoked, so neither is reported again.
  EXPECT_EQ(ids, (QStringList{QStringLiteral("A"), QStringLiteral("S")}));
  // Exactly one message: both browsers are named together, and the failed hand-over to the second
  // relay adds none of its own.
  EXPECT_EQ(errors,
            QStringList{QStringLiteral("Your identity's keys changed, so A, S must be paired again. Open "
                                       "Settings → Browsers and pair it from the browser.")});

  const ambrel::FillKeys after = currentKeys();
  // The first request this relay received is the registration from the loop, so its header holds
  // the public key of before the rotation.
  const std::string oldPub = m_relay.exchanges().front()["headers"]["x-tm-pub"];
  // Active, suspended and needs-repair browsers have their relays told, the second answering with
  // the planted 500. 0 is the starting value of status below and means that no hand-over was sent.
  const int expected[] = {200, 500, 200, 0};
  for (int i = 0; i < 4; ++i) {
    SCOPED_TRACE(rows[i].id);
    int status = 0;
    for (const auto &e : relays[i]->exchanges()) {
      if (e["path"] != "/v1/push/handover")
        continue;
      status = e["status"];
      EXPECT_EQ(e["headers"]["x-tm-pub"], oldPub) << "signed with the previous primary key";
      // The log keeps the request body as text, so it is parsed a second time to reach its fields.
      const auto body = nlohmann::json::parse(e["body"].get<std::string>());
      EXPECT_EQ(body["to"], b64u(after.inboxKey).toStdString());
      EXPECT_EQ(body["newPub"], b64u(after.idSignPub).toStdString());
    }
    EXPECT_EQ(status, expected[i]);
  }
  EXPECT_EQ(posts(m_relay, "/v1/push/register"), registeredBefore)
      << "no active browser is left to register with";
}

TEST_F(FillPairingTest, TheRotationFollowUpNamesTheBrowsersOfTheAttachedFolderOnly) {
  attach();
  {
    HarnessPairing harness;
    harness.start(m_relay, stateFile());
    pair(QStringLiteral("Laptop"), offerOf(harness));
    ASSERT_FALSE(harness.sas().isEmpty());
  }
  // The steps are done singly here, as the fixture's rotate() would already tell the service and
  // mark the grant before the folder check could be tried.
  const QByteArray before = testsupport::waitFor(ambrel::KeyVault::primary(m_dir));
  testsupport::waitFor(ambrel::KeyRotation::rotate(m_dir));
  const QString elsewhere = m_tmp.filePath(QStringLiteral("elsewhere"));
  // The keys really have changed, but the call names a folder that is not the attached one. No
  // browser is returned and the grant stays active.
  EXPECT_TRUE(testsupport::waitFor(service().afterRotation(elsewhere, before)).isEmpty());
  EXPECT_EQ(registry().grants().first().status, GrantStatus::active)
      << "another folder's rotation changes nothing";
  // The same key with the attached folder now takes effect. The labels come back here, not the
  // grants that keysChanged() returns.
  EXPECT_EQ(testsupport::waitFor(service().afterRotation(m_dir, before)),
            QStringList{QStringLiteral("Laptop")});
  // The hand-over was signed with the key the relay knew: it now reaches the identity's new address.
  bool handedOver = false;
  for (const auto &e : m_relay.exchanges())
    handedOver |= e["path"] == "/v1/push/handover" && e["status"] == 200;
  EXPECT_TRUE(handedOver);
}
