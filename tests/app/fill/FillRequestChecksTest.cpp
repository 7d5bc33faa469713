// Each check a request passes before anybody is asked, with the history entry it leaves; the
// origin policy, the busy limit and the expiry of an unanswered request.
#include "FillRequestFixture.h"

#include <chrono>

using namespace fillreqtest;

namespace {

class FillRequestChecks : public FillRequestFixture {};

TEST_F(FillRequestChecks, RefusedBeforeAnyoneIsAskedAndNothingIsSent) {
  Browser b = pair(QStringLiteral("Harness"));
  // Each row breaks one rule and names the text expected in the history. knownBrowser tells
  // whether the check comes after the grant was found: before that the entry can only say "unknown
  // browser", after it the browser's name is used. The suspended, revoked and needs-repair rows
  // send a sound request and change just the grant. The ten-years row asks for a life of
  // 315,360,000 s and is refused as invalid.
  struct Case {
    const char *name;
    QStringList args;
    // Empty means active.
    std::optional<GrantStatus> status; // the grant's state while the request arrives
    QString detail;                    // with "rejected: "
    bool knownBrowser;
  } cases[] = {
      {"malformed",
       {QStringLiteral("--negative"), QStringLiteral("malformed")},
       {},
       QStringLiteral("malformed"),
       false},
      {"wrong-type",
       {QStringLiteral("--negative"), QStringLiteral("wrong-type")},
       {},
       QStringLiteral("wrong content type"),
       false},
      // Checked before the grant: a revoked browser still reads as another identity's.
      {"wrong-recipient",
       {QStringLiteral("--negative"), QStringLiteral("wrong-recipient")},
       GrantStatus::revoked,
       QStringLiteral("not for this identity"),
       false},
      {"wrong-grant",
       {QStringLiteral("--negative"), QStringLiteral("wrong-grant")},
       {},
       QStringLiteral("unknown browser"),
       false},
      {"suspended", {}, GrantStatus::suspended, QStringLiteral("browser suspended"), true},
      {"revoked", {}, GrantStatus::revoked, QStringLiteral("browser revoked"), true},
      {"needs-repair", {}, GrantStatus::needsRepair, QStringLiteral("browser needs re-pair"), true},
      {"wrong-sender",
       {QStringLiteral("--negative"), QStringLiteral("wrong-sender")},
       {},
       QStringLiteral("sender mismatch"),
       true},
      {"expired",
       {QStringLiteral("--negative"), QStringLiteral("expired")},
       {},
       QStringLiteral("expired"),
       true},
      {"tampered-body",
       {QStringLiteral("--negative"), QStringLiteral("tampered-body")},
       {},
       QStringLiteral("invalid"),
       true},
      {"rewrap",
       {QStringLiteral("--negative"), QStringLiteral("rewrap")},
       {},
       QStringLiteral("invalid"),
       true},
      {"bad-codes",
       {QStringLiteral("--negative"), QStringLiteral("bad-codes")},
       {},
       QStringLiteral("invalid"),
       true},
      {"far-exp",
       {QStringLiteral("--negative"), QStringLiteral("far-exp")},
       {},
       QStringLiteral("invalid"),
       true},
      {"ten-years",
       {QStringLiteral("--ttl"), QString::number(10LL * 365 * 24 * 3600)},
       {},
       QStringLiteral("invalid"),
       true},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    BrowserGrant grant = b.grant;
    grant.status = c.status.value_or(GrantStatus::active);
    // Adding the grant again replaces the state left by the row before; without this, the rows
    // after "revoked" would be refused for the wrong reason.
    run(registry().add(grant));
    QProcess harness;
    // These requests get no answer, so without --no-wait the harness would sit waiting for one.
    startHarness(harness, b.state,
                 QStringList{QStringLiteral("request"), QStringLiteral("--no-wait")} + c.args);
    const json sent = finish(harness);
    ASSERT_EQ(deliver(), 1);
    const QString id = QString::fromStdString(sent.value("reqId", std::string()));
    const std::optional<AuthEvent> e = entry(id);
    // Fatal, because the lines below dereference e.
    ASSERT_TRUE(e) << "no entry under the item's id";
    EXPECT_EQ(e->relyingParty, QStringLiteral("Browser request"));
    EXPECT_EQ(e->status, AuthStatus::failed);
    const QString label = c.knownBrowser ? QStringLiteral("Harness") : QStringLiteral("unknown browser");
    EXPECT_EQ(e->detail.value_or(QString()),
              QStringLiteral("Browser · ") + label + QStringLiteral(" · rejected: ") + c.detail);
    EXPECT_TRUE(decider->prompts.isEmpty());
  }
  // Counted on both sides, by what the app sent and by what reached the relay, and after all rows,
  // so a single answer to any of them shows here.
  EXPECT_EQ(responsesSent(), 0);
  EXPECT_EQ(relayResponses(), 0);
}

TEST_F(FillRequestChecks, ExpiryEqualToNowPassesAndAReplayIsRefusedUnderTheSameId) {
  Browser b = pair(QStringLiteral("Harness"));
  // A prompt would be denied by this script; the empty prompts list below shows that nobody was
  // asked.
  decider->script = [](const FillPrompt &) { return FillChoice::of(FillChoiceKind::deny); };
  QProcess harness;
  startHarness(harness, b.state,
               {QStringLiteral("request"), QStringLiteral("--no-wait"), QStringLiteral("--negative"),
                QStringLiteral("replay"), QStringLiteral("--ttl"), QStringLiteral("60")});
  const QString id = QString::fromStdString(finish(harness).value("reqId", std::string()));
  // The inbox is read directly and not through deliver(), because the test needs the item itself
  // in order to hand it over twice.
  FillRelayClient relay = clientFor(relayUrl);
  // The relay keeps one item per request id; the same envelope is delivered twice here, as a
  // relay that re-delivers (or a replaying one) would.
  const QList<InboxItem> delivered = run(relay.inbox(5));
  ASSERT_EQ(delivered.size(), 1);
  const QList<InboxItem> items{delivered[0], delivered[0]};
  const QString env = items[0].env;
  // The expiry is taken from the envelope's header, so the clock can be set to the exact second.
  const ambrel::EnvelopeHeaderInfo header = run(ambrel::fill::fillEnvelopeHeader(env));
  // Handled at the very second of its expiry: the checks pass, the decision finds it expired.
  Clock::instance().setNowForTesting(QDateTime::fromSecsSinceEpoch(header.expires, Qt::UTC));
  for (const InboxItem &item : items)
    run(requests->onRequest(vault, relayUrl, item));
  // onRequest may return while a decision is still under way; idle waits until the history is
  // final.
  run(requests->idle());
  const QList<AuthEvent> all = history();
  ASSERT_EQ(all.size(), 2);
  // The history is newest first, so entry 0 is the second delivery and entry 1 the first. Both
  // carry the same id, which means an id alone does not single out an entry.
  EXPECT_EQ(all[0].id, std::optional<QString>(id));
  EXPECT_EQ(all[0].detail, std::optional<QString>(QStringLiteral("Browser · Harness · rejected: replayed")));
  EXPECT_EQ(all[1].id, std::optional<QString>(id));
  // Not "rejected: expired": a time equal to the expiry passes the check, and the request gets as
  // far as having its origin recorded. The decision that follows has no time left, so it ends as
  // expired with the status denied.
  EXPECT_EQ(all[1].detail,
            std::optional<QString>(QStringLiteral("Browser · Harness · https://example.com · expired")));
  EXPECT_EQ(all[1].status, AuthStatus::denied);
  EXPECT_TRUE(decider->prompts.isEmpty());
  EXPECT_EQ(responsesSent(), 0);
  // The guard's file holds the id with its expiry.
  QFile seen(folder + QStringLiteral("/fill/seen"));
  ASSERT_TRUE(seen.open(QIODevice::ReadOnly));
  // One line, not two: the refused replay adds nothing to the file.
  EXPECT_EQ(QString::fromUtf8(seen.readAll()), id + u' ' + QString::number(header.expires) + u'\n');
}

TEST_F(FillRequestChecks, OriginPolicyRefusalsAreAnsweredError) {
  Browser b = pair(QStringLiteral("Harness"));
  // An empty problem means the wording is not pinned; the row still requires the history and the
  // message to the user to agree.
  struct Case {
    const char *name;
    QStringList args;
    QString problem;
  } cases[] = {
      {"http",
       {QStringLiteral("--negative"), QStringLiteral("http-origin")},
       QStringLiteral("Insecure origin http://example.com (Tallowmark only fills on https)")},
      {"origin3", {QStringLiteral("--origin3"), QStringLiteral("https://")}, QString()},
      {"suffix",
       {QStringLiteral("--negative"), QStringLiteral("suffix-rpid")},
       QStringLiteral("Not a registrable domain: \"github.io\"")},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    // Emptied for each row, since the comparison below expects exactly one message.
    errors.clear();
    QProcess harness;
    // No --no-wait here: the harness stays until it has its answer. That is why deliver() comes
    // before finish(), which would otherwise wait for an answer nobody has produced.
    startHarness(harness, b.state, QStringList{QStringLiteral("request")} + c.args);
    ASSERT_EQ(deliver(), 1);
    const json answer = finish(harness);
    EXPECT_EQ(answer.value("decision", std::string()), "error");
    const QString id = QString::fromStdString(answer.value("reqId", std::string()));
    const std::optional<AuthEvent> e = entry(id);
    ASSERT_TRUE(e);
    ASSERT_TRUE(e->detail);
    // The entry's parts are joined by dots; the last one is the state.
    const QString state = e->detail->section(QStringLiteral(" · "), -1);
    ASSERT_TRUE(state.startsWith(QLatin1String("refused: "))) << state.toStdString();
    // 9 is the length of "refused: ", which the line above made sure is there.
    const QString problem = state.mid(9);
    if (!c.problem.isEmpty()) {
      EXPECT_EQ(problem, c.problem);
    }
    EXPECT_EQ(e->status, AuthStatus::failed);
    // The user is shown the same reason that the history keeps.
    EXPECT_EQ(errors,
              QStringList{QStringLiteral("Harness asked for a login Tallowmark won't fill. ") + problem});
  }
  EXPECT_TRUE(decider->prompts.isEmpty());
}

TEST_F(FillRequestChecks, AFourthWaitingRequestIsBusyAndOtherBrowsersGoOn) {
  Browser a = pair(QStringLiteral("Harness A"));
  Browser b = pair(QStringLiteral("Harness B"));
  // Each prompt waits on this shared outcome, so the requests stay pending until it is set.
  decider->hold = std::make_shared<SharedOutcome<FillChoice>>();
  for (int i = 0; i < 3; ++i) {
    QProcess harness;
    startHarness(harness, a.state, {QStringLiteral("request"), QStringLiteral("--no-wait")});
    finish(harness);
    ASSERT_EQ(deliver(), 1);
  }
  // Three is as many as one browser may have waiting; the next request has to be turned away.
  EXPECT_EQ(requests->pendingFor(a.grant.grantId), 3);
  QProcess fourth;
  // This one waits for its answer, which comes while the first three are still held: a busy
  // refusal does not queue behind them.
  startHarness(fourth, a.state, {QStringLiteral("request")});
  ASSERT_EQ(deliver(), 1);
  const json busy = finish(fourth);
  EXPECT_EQ(busy.value("decision", std::string()), "denied");
  EXPECT_EQ(busy.value("reason", std::string()), "busy");
  const std::optional<AuthEvent> e = entry(QString::fromStdString(busy.value("reqId", std::string())));
  ASSERT_TRUE(e);
  EXPECT_EQ(e->detail,
            std::optional<QString>(QStringLiteral("Browser · Harness A · https://example.com · busy")));
  EXPECT_EQ(e->status, AuthStatus::denied);

  QProcess other;
  startHarness(other, b.state, {QStringLiteral("request"), QStringLiteral("--no-wait")});
  const QString otherId = QString::fromStdString(finish(other).value("reqId", std::string()));
  ASSERT_EQ(deliver(), 1);
  // The limit counts per grant, so a full browser A leaves browser B's request free to reach the
  // user.
  EXPECT_EQ(detailOf(otherId), QStringLiteral("Browser · Harness B · https://example.com · waiting for you"));
  EXPECT_EQ(requests->pendingFor(b.grant.grantId), 1);
  // One set releases all four held prompts, three from A and one from B.
  decider->hold->set(FillChoice::of(FillChoiceKind::deny));
  run(requests->idle());
  EXPECT_EQ(requests->pendingFor(a.grant.grantId), 0);
  EXPECT_EQ(requests->pendingFor(b.grant.grantId), 0);
  // Four, not five: the busy request was turned away without asking.
  EXPECT_EQ(decider->prompts.size(), 4);
}

TEST_F(FillRequestChecks, AnUnansweredRequestExpiresAndIsNotAnswered) {
  Browser b = pair(QStringLiteral("Harness"));
  // Never set in this test, so the expiry is the only thing that can end the wait.
  decider->hold = std::make_shared<SharedOutcome<FillChoice>>();
  QProcess harness;
  startHarness(
      harness, b.state,
      {QStringLiteral("request"), QStringLiteral("--no-wait"), QStringLiteral("--ttl"), QStringLiteral("8")});
  const QString id = QString::fromStdString(finish(harness).value("reqId", std::string()));
  // The wait for the user runs on the test clock, from the time the request was made.
  Clock::instance().setNowForTesting(QDateTime::currentDateTime());
  // The destructor turns the timers back off even when an ASSERT leaves the test early; otherwise
  // later tests would wait on a clock that nobody advances.
  struct OnTheClock {
    OnTheClock() { Clock::instance().useTimersForTesting(true); }
    ~OnTheClock() { Clock::instance().useTimersForTesting(false); }
  } timers;
  // The timers must be on the test clock by now, because the wait for the user starts during
  // delivery.
  ASSERT_EQ(deliver(), 1);
  EXPECT_EQ(detailOf(id), QStringLiteral("Browser · Harness · https://example.com · waiting for you"));
  // 2 of the 8 seconds have gone, so the request must still be waiting.
  Clock::instance().advanceTimersForTesting(std::chrono::seconds(2));
  // Lets whatever the advance has woken run first; without it, a request that expired too early
  // could still read as waiting.
  QCoreApplication::processEvents();
  EXPECT_EQ(detailOf(id), QStringLiteral("Browser · Harness · https://example.com · waiting for you"));
  // 2 + 7 = 9 s, past the 8 s the request was given.
  Clock::instance().advanceTimersForTesting(std::chrono::seconds(7));
  run(requests->idle());
  EXPECT_EQ(detailOf(id), QStringLiteral("Browser · Harness · https://example.com · expired"));
  EXPECT_EQ(entry(id)->status, AuthStatus::denied);
  // An expired request gets no denial sent either; it is closed in the history alone.
  EXPECT_EQ(responsesSent(), 0);
  EXPECT_EQ(relayResponses(), 0);
}

TEST_F(FillRequestChecks, JunkFromUnknownBrowsersFillsTheHistoryOnlySoFar) {
  // Envelopes that name no browser, sent straight to the inbox.
  for (int i = 0; i < FillRequests::kJunkEntries + 5; ++i) {
    // Each item has an id of its own, so it is the allowance that holds entries back and not the
    // replay check.
    InboxItem item{QStringLiteral("request"), QStringLiteral("junk-%1").arg(i),
                   QStringLiteral("tme1.not-cbor.x.y")};
    run(requests->onRequest(vault, relayUrl, item));
  }
  // The last five leave no trace, which keeps junk from pushing real entries out of sight.
  EXPECT_EQ(history().size(), FillRequests::kJunkEntries);
  // Another relay has an allowance of its own, and ten minutes later the first one has again.
  InboxItem elsewhere{QStringLiteral("request"), QStringLiteral("junk-other"),
                      QStringLiteral("tme1.not-cbor.x.y")};
  // The same kind of junk right after the first relay's allowance ran out: the count goes by relay
  // URL.
  run(requests->onRequest(vault, QStringLiteral("https://relay2.example/"), elsewhere));
  EXPECT_TRUE(entry(QStringLiteral("junk-other")));
  // 600 s ahead of the system time, so the first relay's allowance has to be open again.
  Clock::instance().setNowForTesting(QDateTime::fromSecsSinceEpoch(systemNowSeconds() + 600, Qt::UTC));
  InboxItem later{QStringLiteral("request"), QStringLiteral("junk-later"),
                  QStringLiteral("tme1.not-cbor.x.y")};
  run(requests->onRequest(vault, relayUrl, later));
  EXPECT_TRUE(entry(QStringLiteral("junk-later")));
}

} // namespace
