// The user's choice becomes the sealed answer the browser opens, the history entry's state, and
// the stamps on the login and the browser; the browser's report updates the same entry.
#include "FillRequestFixture.h"

#include "Waits.h"

using namespace fillreqtest;

namespace {

// Adds a full request round trip to the fixture, along with two readers for the harness's JSON and
// a login lookup. Each test sets the decider's script or hold first and sends its request
// afterwards, because delivering a request is what puts it before the decider.
class FillDecisions : public FillRequestFixture {
protected:
  // Sends one request from the browser, decides it and returns the browser's opened answer.
  json ask(const Browser &b, QStringList args = {}) {
    QProcess harness;
    startHarness(harness, b.state, QStringList{QStringLiteral("request"), QStringLiteral("--origin"),
                                               QStringLiteral("https://login.example.com")} +
                                       args);
    // The harness is still running and waits for its answer, so the request has to be delivered
    // and decided before finish() collects the output.
    EXPECT_EQ(deliver(), 1);
    run(requests->idle());
    return finish(harness);
  }
  // A missing reqId becomes an empty id, so the later history lookup fails in the test. An answer
  // that is not a JSON object makes value() throw.
  static QString idOf(const json &answer) { return QString::fromStdString(answer.value("reqId", std::string())); }
  // An absent or non-string field becomes the marker "<null>", which keeps it apart from an empty
  // string: a username-only answer has the password "", a denial has "<null>".
  static std::string text(const json &answer, const char *key) {
    return answer.contains(key) && answer[key].is_string() ? answer[key].get<std::string>() : std::string("<null>");
  }
  // Both the name and the origin have to match, because the same name can exist on two sites. The
  // result is a copy, so later changes to the store do not reach it.
  std::optional<VaultEntry> loginNamed(const QString &user, const QString &origin) {
    for (const VaultEntry &e : store().entries()) {
      if (e.username == user && e.origins.contains(origin))
        return e;
    }
    return std::nullopt;
  }
};

// first() must not be called on an empty list, so a prompt without matches is denied. A test that
// expected a fill then fails on the decision "denied" and does not crash.
FillChoice approveFirst(const FillPrompt &p) {
  return p.matches.isEmpty() ? FillChoice::of(FillChoiceKind::deny) : FillChoice::approve(p.matches.first());
}

// One browser and one login serve all five cases, so state builds up from case to case. The checks
// after the loop depend on that: the first prompt is a first visit, the last is not, and one of
// the five choices was a wrong code.
TEST_F(FillDecisions, EachChoiceIsAnsweredAndJournalled) {
  Browser b = pair(QStringLiteral("Harness"));
  addLogin(QStringLiteral("https://login.example.com"), QStringLiteral("alice"), QStringLiteral("pw-alice"));
  struct Case {
    const char *name;
    QString kind;
    std::function<FillChoice(const FillPrompt &)> choice;
    std::string decision, reason, username, password;
    QString state;
    AuthStatus status;
  } cases[] = {
      {"approve", QStringLiteral("fill"), approveFirst, "ok", "<null>", "alice", "pw-alice", QStringLiteral("approved"),
       AuthStatus::approved},
      {"username", QStringLiteral("fill-username"), approveFirst, "ok", "<null>", "alice", "",
       QStringLiteral("username sent"), AuthStatus::approved},
      {"deny", QStringLiteral("fill"), [](const FillPrompt &) { return FillChoice::of(FillChoiceKind::deny); },
       "denied", "user", "<null>", "<null>", QStringLiteral("denied"), AuthStatus::denied},
      {"mismatch", QStringLiteral("fill"),
       [](const FillPrompt &) { return FillChoice::of(FillChoiceKind::codeMismatch); }, "denied", "code-mismatch",
       "<null>", "<null>", QStringLiteral("wrong code"), AuthStatus::denied},
      {"no match", QStringLiteral("fill"), [](const FillPrompt &) { return FillChoice::of(FillChoiceKind::noMatch); },
       "no-match", "<null>", "<null>", "<null>", QStringLiteral("no saved login"), AuthStatus::denied},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    decider->script = c.choice;
    const json answer = ask(b, {QStringLiteral("--kind"), c.kind});
    EXPECT_EQ(text(answer, "decision"), c.decision);
    EXPECT_EQ(text(answer, "reason"), c.reason);
    EXPECT_EQ(text(answer, "username"), c.username);
    EXPECT_EQ(text(answer, "password"), c.password);
    // The entry is looked up by the id in the browser's answer, which ties the journal to exactly
    // this request and not just to the newest entry.
    const std::optional<AuthEvent> e = entry(idOf(answer));
    ASSERT_TRUE(e);
    EXPECT_EQ(e->relyingParty, QStringLiteral("example.com"));
    EXPECT_EQ(e->detail, std::optional<QString>(QStringLiteral("Browser · Harness · https://login.example.com · ") + c.state));
    EXPECT_EQ(e->status, c.status);
  }
  // This refers into the decider's list and stays valid because no further request is sent in this
  // test.
  const FillPrompt &first = decider->prompts.first();
  EXPECT_EQ(first.vaultNickname, QStringLiteral("Alice"));
  EXPECT_EQ(first.grant.label, QStringLiteral("Harness"));
  EXPECT_TRUE(first.firstVisit);
  EXPECT_FALSE(decider->prompts.last().firstVisit);
  // The approvals stamped the login and the browser; the wrong code was counted once.
  EXPECT_TRUE(store().entries().first().lastUsedAt);
  EXPECT_TRUE(registry().byGrantId(b.grant.grantId)->lastUsedAt);
  // This script returns codeMismatch without calling the prompt's onCodeMismatch, so the decision
  // itself did the counting. The two plain refusals added nothing.
  EXPECT_EQ(registry().byGrantId(b.grant.grantId)->mismatches.size(), 1);
}

// The cases share one vault and their order matters: it starts with two logins, and the expected
// sizes 2, 3, 4 and 4 are running totals.
TEST_F(FillDecisions, SavingUpdatesOnlyThisOriginsLogin) {
  Browser b = pair(QStringLiteral("Harness"));
  addLogin(QStringLiteral("https://login.example.com"), QStringLiteral("bob"), QStringLiteral("old"));
  addLogin(QStringLiteral("https://shop.example.com"), QStringLiteral("erin"), QStringLiteral("sibling"));
  decider->script = [](const FillPrompt &) { return FillChoice::of(FillChoiceKind::save); };
  struct Case {
    const char *name;
    QString username, password;
    std::string decision;
    QString state;
    int logins; // in the vault afterwards
  } cases[] = {
      {"update", QStringLiteral("bob"), QStringLiteral("new"), "saved", QStringLiteral("saved"), 2},
      {"add", QStringLiteral("carol"), QStringLiteral("pw-c"), "saved", QStringLiteral("saved"), 3},
      // The same name on a sibling site of the same domain: a login of its own, the other kept.
      {"sibling", QStringLiteral("erin"), QStringLiteral("mine"), "saved", QStringLiteral("saved"), 4},
      {"empty password", QStringLiteral("bob"), QString(), "error", QStringLiteral("error"), 4},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    QStringList args{QStringLiteral("--kind"), QStringLiteral("save"), QStringLiteral("--username"), c.username};
    // An empty password leaves the option out altogether, so the request carries none. The save
    // then ends as "error" and the vault keeps its four logins.
    if (!c.password.isEmpty())
      args << QStringLiteral("--password") << c.password;
    const json answer = ask(b, args);
    EXPECT_EQ(text(answer, "decision"), c.decision);
    EXPECT_EQ(detailOf(idOf(answer)), QStringLiteral("Browser · Harness · https://login.example.com · ") + c.state);
    EXPECT_EQ(store().entries().size(), c.logins);
  }
  // Checked after all cases, so it also shows that the later save without a password did not
  // overwrite bob's "new".
  EXPECT_EQ(loginNamed(QStringLiteral("bob"), QStringLiteral("https://login.example.com"))->password, QStringLiteral("new"));
  EXPECT_EQ(loginNamed(QStringLiteral("carol"), QStringLiteral("https://login.example.com"))->password, QStringLiteral("pw-c"));
  EXPECT_EQ(loginNamed(QStringLiteral("erin"), QStringLiteral("https://shop.example.com"))->password, QStringLiteral("sibling"));
  EXPECT_EQ(loginNamed(QStringLiteral("erin"), QStringLiteral("https://login.example.com"))->password, QStringLiteral("mine"));
}

// Saving and counting a wrong code happen when the user decides, whether or not an answer can
// still be posted. Both rounds send a save request; only the user's choice differs.
TEST_F(FillDecisions, AChoiceAfterTheExpiryStillTakesEffectButIsNotSent) {
  Browser b = pair(QStringLiteral("Harness"));
  struct Case {
    const char *name;
    FillChoiceKind kind;
  } cases[] = {{"save", FillChoiceKind::save}, {"mismatch", FillChoiceKind::codeMismatch}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    // Copied so that the script, which the decider keeps beyond this round, holds its own value.
    const FillChoiceKind kind = c.kind;
    decider->script = [kind](const FillPrompt &p) {
      // The user answers a second after the request expired.
      Clock::instance().setNowForTesting(QDateTime::fromSecsSinceEpoch(p.request.expires + 1, Qt::UTC));
      return FillChoice::of(kind);
    };
    // With --no-wait the harness exits once it has sent the request, so its output is read before
    // delivery, the reverse of the order in ask().
    QProcess harness;
    startHarness(harness, b.state, {QStringLiteral("request"), QStringLiteral("--no-wait"), QStringLiteral("--kind"),
                                    QStringLiteral("save"), QStringLiteral("--username"), QStringLiteral("late"),
                                    QStringLiteral("--password"), QStringLiteral("pw")});
    const QString id = QString::fromStdString(finish(harness).value("reqId", std::string()));
    ASSERT_EQ(deliver(), 1);
    run(requests->idle());
    // The harness is a separate process and does not see the test clock, so the clock is released
    // before the next round sends a fresh request.
    Clock::instance().clearNowForTesting();
    EXPECT_EQ(detailOf(id), QStringLiteral("Browser · Harness · https://example.com · expired"));
  }
  EXPECT_EQ(responsesSent(), 0);
  // The save round stored one login although its answer was too late; the wrong-code round stored
  // none.
  EXPECT_EQ(store().entries().size(), 1);
  EXPECT_EQ(registry().byGrantId(b.grant.grantId)->mismatches.size(), 1);
}

TEST_F(FillDecisions, ThreeWrongCodesPauseTheBrowserOnceAndItsWaitingRequestEnds) {
  Browser b = pair(QStringLiteral("Harness"));
  // Counts runs of the script. It ends at 2 because the third decision is taken from the hold and
  // not from the script.
  int calls = 0;
  // The sheet records the wrong code when it is entered; the decision does not count it again.
  decider->script = [&calls](const FillPrompt &p) {
    ++calls;
    p.onCodeMismatch();
    return FillChoice::of(FillChoiceKind::codeMismatch);
  };
  for (int i = 0; i < 2; ++i) {
    const json answer = ask(b);
    EXPECT_EQ(text(answer, "reason"), "code-mismatch") << i;
  }
  // The third wrong code pauses the browser while its sheet is still open; the prompt that says
  // so waits until that decision has ended, so it never opens over the sheet.
  decider->hold = std::make_shared<SharedOutcome<FillChoice>>();
  {
    QProcess harness;
    startHarness(
        harness, b.state,
        {QStringLiteral("request"), QStringLiteral("--origin"), QStringLiteral("https://login.example.com")});
    ASSERT_EQ(deliver(), 1);
    // The third prompt is already open although its decision is held back, so the test can act as
    // the user typing into it.
    ASSERT_EQ(decider->prompts.size(), 3);
    decider->prompts.last().onCodeMismatch();
    // The pause is not in place as soon as the callback returns, so the event loop runs until the
    // registry shows it, for at most 5000 ms.
    ASSERT_TRUE(testsupport::runUntil(
        [&] { return registry().byGrantId(b.grant.grantId)->status == GrantStatus::suspended; }, 5000));
    EXPECT_TRUE(suspended.isEmpty()) << "not while the decision is open";
    decider->hold->set(FillChoice::of(FillChoiceKind::codeMismatch));
    run(requests->idle());
    // The browser is already suspended here, yet the decision that was open at that moment is
    // still answered.
    EXPECT_EQ(text(finish(harness), "reason"), "code-mismatch");
    decider->hold.reset();
  }
  EXPECT_EQ(calls, 2);
  const BrowserGrant now = *registry().byGrantId(b.grant.grantId);
  EXPECT_EQ(now.status, GrantStatus::suspended);
  // Each of the three wrong codes was reported twice, through the callback and as the returned
  // choice. Counting both would give 6.
  EXPECT_EQ(now.mismatches.size(), 3);
  EXPECT_EQ(suspended, QStringList{b.grant.grantId});
  EXPECT_EQ(notified, 1);

  // Paused while a request waits behind another: that one ends without an answer.
  run(registry().unsuspend(b.grant.grantId));
  // The earlier outcome has already been set, so a new one is needed to keep the first of the next
  // two requests open while the second queues behind it.
  decider->hold = std::make_shared<SharedOutcome<FillChoice>>();
  QStringList ids;
  for (int i = 0; i < 2; ++i) {
    QProcess harness;
    startHarness(harness, b.state, {QStringLiteral("request"), QStringLiteral("--no-wait")});
    ids << QString::fromStdString(finish(harness).value("reqId", std::string()));
    ASSERT_EQ(deliver(), 1);
  }
  // Forgets the answers already posted for the three wrong codes, so the count at the end covers
  // this part alone.
  sentPaths.clear();
  BrowserGrant paused = *registry().byGrantId(b.grant.grantId);
  paused.status = GrantStatus::suspended;
  // Storing a changed copy of the grant pauses the browser directly, without another wrong code,
  // while the first decision is still held.
  run(registry().add(paused));
  decider->hold->set(FillChoice::of(FillChoiceKind::deny));
  run(requests->idle());
  EXPECT_EQ(detailOf(ids[1]), QStringLiteral("Browser · Harness · https://example.com · browser not active"));
  EXPECT_EQ(entry(ids[1])->status, AuthStatus::failed);
  EXPECT_EQ(responsesSent(), 1); // only the first request's denial
}

// The request still arrives through the real relay, since the harness keeps its own state; only
// the address used for the answer is replaced.
TEST_F(FillDecisions, AFailedPostIsAnErrorAndStampsNothing) {
  Browser b = pair(QStringLiteral("Harness"));
  addLogin(QStringLiteral("https://example.com"), QStringLiteral("alice"), QStringLiteral("pw"));
  BrowserGrant elsewhere = b.grant;
  elsewhere.relay = QStringLiteral("https://127.0.0.1:1/"); // nobody answers there
  run(registry().add(elsewhere));
  decider->script = approveFirst;
  QProcess harness;
  startHarness(harness, b.state, {QStringLiteral("request"), QStringLiteral("--no-wait")});
  const QString id = QString::fromStdString(finish(harness).value("reqId", std::string()));
  ASSERT_EQ(deliver(), 1);
  run(requests->idle());
  EXPECT_EQ(detailOf(id), QStringLiteral("Browser · Harness · https://example.com · error"));
  EXPECT_EQ(entry(id)->status, AuthStatus::failed);
  // The user approved, so a stamp here would mean that it was set before the post had succeeded.
  EXPECT_FALSE(store().entries().first().lastUsedAt);
  EXPECT_FALSE(registry().byGrantId(b.grant.grantId)->lastUsedAt);
  // A failed post also has to release the request, or it would go on counting as pending for this
  // browser.
  EXPECT_EQ(requests->pendingFor(b.grant.grantId), 0);
}

TEST_F(FillDecisions, ReportsCountOnceForAnsweredRequestsOfTheirBrowser) {
  Browser a = pair(QStringLiteral("Harness A"));
  Browser other = pair(QStringLiteral("Harness B"));
  addLogin(QStringLiteral("https://login.example.com"), QStringLiteral("alice"), QStringLiteral("pw"));
  decider->script = approveFirst;
  const QString filled = idOf(ask(a));
  const QString failing = idOf(ask(a));
  // The state file decides which browser signs the report, so passing the other browser with this
  // one's request id tests a report from the wrong sender.
  const auto report = [&](const Browser &from, const QString &id, const QString &result) {
    QProcess harness;
    startHarness(harness, from.state, {QStringLiteral("outcome"), QStringLiteral("--req"), id,
                                       QStringLiteral("--outcome"), result});
    finish(harness);
    deliver();
  };
  report(a, filled, QStringLiteral("filled"));
  EXPECT_EQ(detailOf(filled), QStringLiteral("Browser · Harness A · https://login.example.com · filled"));
  EXPECT_EQ(entry(filled)->status, AuthStatus::approved);
  // The line break is turned into a space before the text enters the history, so "no\nfields
  // found" is kept as "no fields found". This result also turns the approved entry into a failed
  // one.
  report(a, failing, QStringLiteral("no\nfields found"));
  EXPECT_EQ(detailOf(failing), QStringLiteral("Browser · Harness A · https://login.example.com · no fields found"));
  EXPECT_EQ(entry(failing)->status, AuthStatus::failed);
  // A second report, another browser's report and a report about an unknown request change nothing.
  report(a, filled, QStringLiteral("tampered"));
  report(other, failing, QStringLiteral("filled"));
  // A well-formed id of 16 bytes, 22 characters once encoded, that belongs to no request here. The
  // history size below shows that it creates no entry.
  report(a, b64u(QByteArray(16, 'x')), QStringLiteral("filled"));
  EXPECT_EQ(detailOf(filled), QStringLiteral("Browser · Harness A · https://login.example.com · filled"));
  EXPECT_EQ(detailOf(failing), QStringLiteral("Browser · Harness A · https://login.example.com · no fields found"));
  EXPECT_EQ(history().size(), 2);
}

TEST_F(FillDecisions, WithoutADeciderEveryRequestIsDenied) {
  Browser b = pair(QStringLiteral("Harness"));
  // Only the link from the request handler is dropped. The browser gets the same answer as for a
  // refusal by the user, so it cannot tell the two apart.
  requests->decider.reset();
  const json answer = ask(b);
  EXPECT_EQ(text(answer, "decision"), "denied");
  EXPECT_EQ(text(answer, "reason"), "user");
  EXPECT_EQ(detailOf(idOf(answer)), QStringLiteral("Browser · Harness · https://login.example.com · denied"));
}

} // namespace
