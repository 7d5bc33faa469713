// The authorize sheet's texts, its approval flow and the history entry, without a window.
#include "signin/AuthorizeSheetModel.h"
#include "SignInTestSupport.h"
#include "Waits.h"
#include "signin/SignInHistory.h"

#include "activity/ActivityStore.h"
#include "platform/Clock.h"
#include "platform/Coroutines.h"
#include "platform/Preferences.h"

#include <QCoreApplication>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>

using namespace std::chrono_literals;
using namespace tallowmark;

namespace {

// Throws instead of using a gtest ASSERT, which only works in functions returning void. gtest
// catches the exception and fails the running test, so a typo in a test's JSON can't pass
// unnoticed as an empty request.
LoginRequest parse(const QString &json) {
  const auto r = LoginRequest::tryParse(json);
  if (!r)
    throw std::logic_error("test request does not parse");
  return *r;
}

// 43 characters, long enough to be shortened on screen: the expected texts keep the first eight
// and the last eight, "01234567…76543210". A nonce like "short" is shown whole.
const QString kNonce = "0123456789abcdef-challenge-fedcba9876543210";

LoginRequest loginRequest(const QString &rp = "Shop") {
  return parse(QStringLiteral(R"({"sid":"s","nonce":"%1","cb":"https://shop.example:8443/cb","rp":"%2"})")
                   .arg(kNonce, rp));
}

// A scripted confirmation and callback that count their calls.
struct Script {
  bool confirmAnswer = true;
  // Empty means the callback succeeds.
  std::optional<QString> failure; // the callback's error text
  // While set, the callback waits until the test sets it.
  std::shared_ptr<SharedOutcome<bool>> held;
  int confirms = 0;
  int callbacks = 0;
  int callbacksDone = 0;
  QStringList reasons;

  // Both lambdas capture this Script by pointer, so it must outlive the model and any approval
  // still running. The tests declare the Script before the model, which destroys them in the right
  // order.
  std::unique_ptr<AuthorizeSheetModel> model(const LoginRequest &request) {
    return std::make_unique<AuthorizeSheetModel>(
        request,
        [this](const QString &reason) -> QCoro::Task<bool> {
          ++confirms;
          reasons.append(reason);
          co_return confirmAnswer;
        },
        [this]() -> QCoro::Task<void> {
          ++callbacks;
          // The local copy keeps the gate alive while the coroutine is suspended, even if the test
          // replaces or clears held meanwhile.
          if (const auto gate = held)
            co_await awaitShared(gate);
          // Counted before the failure is thrown, so it means the callback ran to its end, whether
          // or not it succeeded.
          ++callbacksDone;
          if (failure)
            throw std::runtime_error(failure->toStdString());
        });
  }
};

using testsupport::runUntil;

// The application's timers on a still test clock: the pause after success passes when the
// test moves the clock.
struct ClockTimers {
  // The time is fixed before timers are switched to the test clock, and the destructor undoes both
  // in reverse. Clock is a singleton, so without that undo the still clock would leak into the
  // next test. Declare this before the model, so that the model is gone before real timers return.
  ClockTimers() {
    Clock::instance().setNowForTesting(QDateTime(QDate(2026, 5, 4), QTime(10, 0)));
    Clock::instance().useTimersForTesting(true);
  }
  ~ClockTimers() {
    Clock::instance().useTimersForTesting(false);
    Clock::instance().clearNowForTesting();
  }
  // A copy's destructor would restore the real clock while the original still relies on the test
  // one.
  ClockTimers(const ClockTimers &) = delete;
  ClockTimers &operator=(const ClockTimers &) = delete;
};

} // namespace

TEST(AuthorizeSheetModel, TextsForSignInAndSigning) {
  Script s;
  // The direction override U+202E and the control character U+0007 must vanish from every text,
  // leaving "Shop Ltd".
  const auto login = s.model(loginRequest(R"(Shop\u202E\u0007 Ltd)"));
  EXPECT_EQ(login->title(), "Approve sign-in");
  EXPECT_EQ(login->question(), "Sign in to Shop Ltd with your Tallowmark identity?");
  EXPECT_EQ(login->facts(), (QList<RequestFact>{{"Requested by", "Shop Ltd"},
                                                {"Sends to", "shop.example", false, true},
                                                {"Challenge", "01234567…76543210", true}}));
  EXPECT_EQ(login->leftLabel(), "Deny");
  EXPECT_EQ(login->rightLabel(), "Approve");
  EXPECT_EQ(login->rightDescription(), "Sends your sign-in to shop.example");
  EXPECT_EQ(login->errorTitle(), "Sign-in failed");
  EXPECT_EQ(login->successTitle(), "Signed in");
  EXPECT_EQ(login->successMessage(), "Sent to shop.example.");
  EXPECT_EQ(login->confirmReason(), "Confirm sign-in to Shop Ltd");

  // There is no "t" here: the document fields alone turn the request into a signing one, which
  // changes the labels and adds the Document and Field facts.
  const auto sign = s.model(parse(
      QStringLiteral(
          R"({"sid":"s","nonce":"%1","cb":"https://shop.example/cb","rp":"Shop","docTitle":"Lease\u2067 2026","fieldId":"f7"})")
          .arg(kNonce)));
  EXPECT_EQ(sign->title(), "Approve signature");
  EXPECT_EQ(sign->question(), "Sign Lease 2026 for Shop with your Tallowmark identity?");
  EXPECT_EQ(sign->facts(), (QList<RequestFact>{{"Requested by", "Shop"},
                                               {"Document", "Lease 2026"},
                                               {"Field", "f7"},
                                               {"Sends to", "shop.example", false, true},
                                               {"Document hash", "01234567…76543210", true}}));
  EXPECT_EQ(sign->rightLabel(), "Sign");
  EXPECT_EQ(sign->rightDescription(), "Sends your signature to shop.example");
  EXPECT_EQ(sign->errorTitle(), "Signing failed");
  EXPECT_EQ(sign->successTitle(), "Signed");
  EXPECT_EQ(sign->confirmReason(), "Confirm signature for Shop");

  // Without "rp" the question falls back to "a website".
  const auto titled = s.model(parse(QStringLiteral(
      R"({"sid":"s","nonce":"short","cb":"https://shop.example/cb","t":"sign","docTitle":"Lease"})")));
  EXPECT_EQ(titled->question(), "Sign Lease for a website with your Tallowmark identity?");
  // A docId alone is enough for signing, and with no title the question says "this document".
  const auto noTitle =
      s.model(parse(R"({"sid":"s","nonce":"short","cb":"https://shop.example/cb","docId":"d"})"));
  EXPECT_EQ(noTitle->question(), "Sign this document for a website with your Tallowmark identity?");
  EXPECT_EQ(noTitle->facts().last(), (RequestFact{"Document hash", "short", true}));
}

TEST(AuthorizeSheetModel, RefusedConfirmationSendsNothingAndAsksAgain) {
  Script s;
  s.confirmAnswer = false;
  const auto m = s.model(loginRequest());
  QSignalSpy closes(m.get(), &AuthorizeSheetModel::closeRequested);
  testsupport::waitFor(m->approve());
  EXPECT_EQ(s.confirms, 1);
  EXPECT_EQ(s.callbacks, 0);
  EXPECT_FALSE(m->busy());
  EXPECT_FALSE(m->error());
  EXPECT_FALSE(m->failedOnce());
  testsupport::waitFor(m->approve());
  EXPECT_EQ(s.confirms, 2);
  EXPECT_EQ(s.reasons, QStringList({"Confirm sign-in to Shop", "Confirm sign-in to Shop"}));
  // A refused confirmation is not a failure, so the outcome is denied. dismiss() hands it to the
  // caller and emits no closeRequested.
  EXPECT_EQ(m->dismiss(), AuthOutcome::denied);
  EXPECT_EQ(closes.count(), 0);
}

TEST(AuthorizeSheetModel, FailureThenRetrySucceedsAndClosesAfter700ms) {
  const ClockTimers timers;
  Script s;
  s.failure = "Sign-in was rejected by shop.example: null";
  const auto m = s.model(loginRequest());
  QSignalSpy closes(m.get(), &AuthorizeSheetModel::closeRequested);
  testsupport::waitFor(m->approve());
  EXPECT_EQ(m->error(), s.failure);
  EXPECT_TRUE(m->failedOnce());
  EXPECT_FALSE(m->busy());
  EXPECT_EQ(m->leftLabel(), "Close");
  EXPECT_EQ(m->rightLabel(), "Try again");
  EXPECT_EQ(m->dismiss(), AuthOutcome::failed);
  EXPECT_EQ(m->escape(), AuthOutcome::failed);

  s.failure.reset();
  // Not awaited yet: approve() ends only after the pause, and that passes only when the test moves
  // the clock, so waiting here would hang.
  auto approving = m->approve();
  ASSERT_TRUE(runUntil([&] { return m->sent(); }));
  EXPECT_FALSE(m->error());
  Clock::instance().advanceTimersForTesting(699ms);
  // Gives a close that came too early the chance to be delivered before the count is checked.
  QCoreApplication::processEvents();
  EXPECT_EQ(closes.count(), 0) << "the sheet shows its success for 700 ms";
  Clock::instance().advanceTimersForTesting(1ms);
  testsupport::waitFor(std::move(approving));
  // ASSERT, because the next line indexes the first recorded signal.
  ASSERT_EQ(closes.count(), 1);
  EXPECT_EQ(closes[0][0].value<AuthOutcome>(), AuthOutcome::approved);
}

TEST(AuthorizeSheetModel, NothingDismissesWhileTheCallbackRunsOrAfterItSucceeded) {
  const ClockTimers timers;
  Script s;
  s.held = std::make_shared<SharedOutcome<bool>>();
  const auto m = s.model(loginRequest());
  QSignalSpy closes(m.get(), &AuthorizeSheetModel::closeRequested);
  auto running = m->approve();
  ASSERT_TRUE(runUntil([&] { return s.callbacks == 1; }));
  EXPECT_TRUE(m->busy());
  EXPECT_FALSE(m->buttonsEnabled());
  EXPECT_FALSE(m->dismissible());
  EXPECT_EQ(m->dismiss(), std::nullopt);
  EXPECT_EQ(m->escape(), std::nullopt);
  // Returns at once although the first approval is still held at the gate.
  testsupport::waitFor(m->approve()); // a second press while busy is ignored
  EXPECT_EQ(s.confirms, 1);
  s.held->set(true);
  ASSERT_TRUE(runUntil([&] { return m->sent(); }));
  EXPECT_FALSE(m->dismissible());
  EXPECT_EQ(m->dismiss(), std::nullopt);
  Clock::instance().advanceTimersForTesting(AuthorizeSheetModel::kCloseAfterSuccess);
  testsupport::waitFor(std::move(running));
  ASSERT_EQ(closes.count(), 1);
  EXPECT_EQ(closes[0][0].value<AuthOutcome>(), AuthOutcome::approved);
}

TEST(AuthorizeSheetModel, ClosedSheetChangesNothingButTheCallbackCompletes) {
  const ClockTimers timers;
  Script s;
  s.held = std::make_shared<SharedOutcome<bool>>();
  const auto m = s.model(loginRequest());
  QSignalSpy closes(m.get(), &AuthorizeSheetModel::closeRequested);
  QSignalSpy changes(m.get(), &AuthorizeSheetModel::changed);
  auto running = m->approve();
  ASSERT_TRUE(runUntil([&] { return s.callbacks == 1; }));
  // Closed while the callback is held, so the approval finishes later on a sheet that is already
  // gone.
  m->markClosed();
  const int changesBefore = changes.count();
  s.held->set(true);
  // Ends without the clock moving: a closed sheet skips the 700 ms pause.
  testsupport::waitFor(std::move(running));
  EXPECT_EQ(s.callbacksDone, 1);
  // Far beyond 700 ms, so a leftover close timer would show up in the counts below.
  Clock::instance().advanceTimersForTesting(10s);
  QCoreApplication::processEvents();
  EXPECT_FALSE(m->sent());
  EXPECT_EQ(changes.count(), changesBefore);
  EXPECT_EQ(closes.count(), 0);
}

TEST(AuthorizeSheetModel, AnIdleSheetIsDenied) {
  Script s;
  const auto m = s.model(loginRequest());
  EXPECT_TRUE(m->dismissible());
  EXPECT_EQ(m->dismiss(), AuthOutcome::denied);
  EXPECT_EQ(m->escape(), AuthOutcome::denied);
}

class SignInHistoryTest : public ::testing::Test {
protected:
  void SetUp() override {
    // The storage folder must be redirected before the store is reset and loaded, or load() would
    // read from the previous location.
    platform::Preferences::instance().setStorageDirForTesting(prefs.path());
    ActivityStore::instance().resetForTesting();
    testsupport::waitFor(ActivityStore::instance().load());
  }
  void TearDown() override { Clock::instance().clearNowForTesting(); }
  QTemporaryDir prefs;
};

TEST_F(SignInHistoryTest, EntryPerOutcomeNewestFirst) {
  const struct {
    AuthOutcome outcome;
    std::optional<QString> source;
    AuthStatus status;
    QString detail;
  } cases[] = {
      {AuthOutcome::approved, QStringLiteral("Pasted"), AuthStatus::approved,
       "Pasted · challenge 01234567…76543210"},
      {AuthOutcome::denied, std::nullopt, AuthStatus::denied, "Web · challenge 01234567…76543210"},
      {AuthOutcome::failed, QStringLiteral("Pasted"), AuthStatus::failed,
       "Pasted · challenge 01234567…76543210"},
  };
  // Each entry is awaited before the next starts, which fixes their order. A missing source is
  // recorded as "Web".
  for (const auto &c : cases)
    testsupport::waitFor(recordSignIn(loginRequest(R"(Shop\u202e)"), c.outcome, c.source));
  const QList<AuthEvent> auth = ActivityStore::instance().auth();
  ASSERT_EQ(auth.size(), 3);
  for (int i = 0; i < 3; ++i) {
    // The newest entry comes first, so case 0 is found at index 2 and case 2 at index 0.
    const AuthEvent &e = auth[2 - i];
    EXPECT_EQ(e.status, cases[i].status) << i;
    EXPECT_EQ(e.detail, cases[i].detail) << i;
    EXPECT_EQ(e.relyingParty, "Shop") << i;
    EXPECT_FALSE(e.id) << i;
  }
}

int main(int argc, char **argv) {
  signin_test::isolateEnvironment();
  // Must exist before the tests run, since their waits and timers depend on Qt's event processing.
  QCoreApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
