// The fill sheet and its decider, offscreen: widgets found by their object names, the clock moved
// by the test.
#include "fill/ui/FillSheet.h"
#include "fill/ui/SheetFillDecider.h"

#include "fill/FillEncoding.h"
#include "fill/FillSheetModel.h"
#include "lock/AppLock.h"
#include "lock/ConfirmActionAuth.h"
#include "platform/Clock.h"
#include "platform/Coroutines.h"
#include "platform/Timer.h"
#include "ui/Palette.h"
#include "ui/Style.h"
#include "ui/Theme.h"
#include "ui/widgets/ResultBanner.h"

#include "PrivateHome.h"
#include "Waits.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>

using namespace tallowmark;
using namespace tallowmark::fill;

namespace {

// The wall-clock second the fixture freezes at. Expiry and last-use times are written as offsets
// from it, so kNow + 75 is exactly 75 seconds of countdown on every run.
constexpr qint64 kNow = 1'700'000'000;

// The password is derived from the user name ("pw-alice" for alice). Leaving `used` out means the
// login was not used before, which prompt() turns into a first visit.
VaultEntry login(const QString &id, const QString &user, std::optional<qint64> used = std::nullopt) {
  VaultEntry e;
  e.id = id;
  e.origins = {QStringLiteral("https://example.com")};
  e.username = user;
  e.password = QStringLiteral("pw-") + user;
  e.lastUsedAt = used;
  return e;
}

// A free coroutine: coroutine lambdas with captures are not safe with this compiler.
QCoro::Task<VaultEntry> addOrFail(int *calls, bool fail, QString username, QString password) {
  // Counted before the failure is raised, so a failed attempt counts as well. The throw happens
  // inside the coroutine and reaches whoever awaits the task, not the code that created it.
  ++*calls;
  if (fail)
    throw std::runtime_error("disk full");
  VaultEntry e = login(QStringLiteral("new-1"), username);
  // Replaces the password login() derived from the user name with the one handed in.
  e.password = password;
  co_return e;
}

// A confirmation that has not been answered. While the fixture's `pending` holds one, the
// approving coroutine stays suspended until the test calls answer->set().
struct PendingConfirm {
  std::shared_ptr<SharedOutcome<bool>> answer = std::make_shared<SharedOutcome<bool>>();
};

// The outcome is taken by value: the coroutine's own reference keeps it alive across the
// suspension, whatever happens to the PendingConfirm it came from.
QCoro::Task<bool> awaitAnswer(std::shared_ptr<SharedOutcome<bool>> answer) {
  co_return co_await awaitShared(answer);
}

// Shared ground for the cases: a visible parent window, a clock under test control, a scripted
// owner confirmation and counters for the prompt's callbacks. A case builds a prompt(), shows it
// with open(), acts on widgets by object name, lets events run with settle() and then reads
// `result`, which stays empty as long as nothing has been decided.
class FillSheetTest : public ::testing::Test {
protected:
  void SetUp() override {
    Clock::instance().setNowForTesting(QDateTime::fromSecsSinceEpoch(kNow, Qt::UTC));
    // Timers are switched separately from the date. From here on they run when a test calls
    // advanceTimersForTesting, so the countdown does not depend on real time.
    tallowmark::Clock::instance().useTimersForTesting(true);
    window = std::make_unique<QWidget>();
    window->resize(900, 700);
    window->show();
    reasons.clear();
    // The hook is a plain lambda that returns the task of a free coroutine, so its captured `this`
    // is used before any suspension and not after. The reason is recorded first, which lets a test
    // check both the wording and how often the owner was asked.
    setConfirmActionAuthForTesting([this](QObject *, const QString &reason) -> QCoro::Task<bool> {
      reasons.append(reason);
      if (pending)
        return awaitAnswer(pending->answer);
      return awaitAnswer(confirmNow(confirmAnswer));
    });
  }
  void TearDown() override {
    // Goes first because the hook captures this fixture, which is about to be destroyed.
    setConfirmActionAuthForTesting({});
    // The lock state is shared by the whole process. A lock test that ends while locked would
    // otherwise leave the next case behind the lock screen.
    AppLockState::instance().set(false);
    // The sheets are the window's children and go with it.
    window.reset();
    // Deferred deletions are delivered explicitly, for all receivers, so objects released with
    // deleteLater are gone before the timers and the clock are handed back.
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    tallowmark::Clock::instance().useTimersForTesting(false);
    Clock::instance().clearNowForTesting();
  }

  // Makes an outcome that is answered before anyone awaits it, the counterpart of PendingConfirm.
  // It lets the hook use the same awaitAnswer() path for both.
  static std::shared_ptr<SharedOutcome<bool>> confirmNow(bool value) {
    auto a = std::make_shared<SharedOutcome<bool>>();
    a->set(value);
    return a;
  }

  // A valid request for example.com that tests then alter field by field. With no matches given it
  // describes a site without a saved login.
  FillPrompt prompt(const QString &kind = QStringLiteral("fill"), QList<VaultEntry> matches = {}) {
    FillPrompt p;
    p.request.kind = kind;
    p.request.requestId = QByteArray(16, 'r');
    p.request.origin = QStringLiteral("https://login.example.com");
    p.request.secondOrigin = p.request.origin;
    p.request.thirdOrigin = p.request.origin;
    p.request.site = QStringLiteral("example.com");
    p.request.pageTitle = QStringLiteral("Sign in");
    // Two minutes ahead, so a case that does not advance the timers does not run into expiry.
    p.request.expires = kNow + 120;
    p.request.code = QStringLiteral("42-17");
    // The right code stands between two wrong ones. Tests tap 08-93 or 61-25 to provoke a
    // mismatch.
    p.request.codes = {QStringLiteral("08-93"), QStringLiteral("42-17"), QStringLiteral("61-25")};
    p.grant.grantId = QStringLiteral("g1");
    p.grant.label = QStringLiteral("Firefox");
    p.grant.status = GrantStatus::active;
    p.vaultNickname = QStringLiteral("Alice");
    p.matches = matches;
    // A first visit means that no match has a last-use time. none_of is true for an empty list, so
    // a prompt without matches is a first visit too.
    p.firstVisit =
        std::none_of(matches.begin(), matches.end(), [](const VaultEntry &e) { return e.lastUsedAt; });
    // `addFails` is read when the sheet calls back, not when the prompt is built. A test can
    // therefore switch between failing and succeeding while one sheet stays open.
    p.addLogin = [this](QString username, QString password) {
      return addOrFail(&addCalls, addFails, username, password);
    };
    p.onCodeMismatch = [this] { ++mismatchCalls; };
    p.clock = systemNowSeconds;
    return p;
  }

  // Opens the sheet as the decider would and keeps the task running.
  void open(FillPrompt p, FillCodeEntry entry = FillCodeEntry::tap) {
    // Cleared before the task starts. Otherwise a second open() in the same test could pass its
    // checks on the previous decision.
    result.reset();
    // The QCoro task begins running at once and gets as far as its first suspension, so the sheet
    // exists by the time events are processed and findSheet() looks for it.
    running = std::make_unique<QCoro::Task<void>>(collect(showFillSheet(window.get(), p, entry)));
    QApplication::processEvents();
    sheet = findSheet();
    // A failed ASSERT leaves this helper, not the test that called it.
    ASSERT_TRUE(sheet);
  }
  // Assigns `result` after the sheet's task has finished, so an empty `result` means the request
  // is still undecided. It writes through `this`, so the fixture must outlive the task.
  QCoro::Task<void> collect(QCoro::Task<FillChoice> task) { result = co_await task; }
  // The sheet is a window of its own although the test window is its parent, hence the search
  // through the top-level widgets. Hidden sheets are passed over, which keeps a sheet the decider
  // has merely prepared from being taken for an open one.
  static FillSheet *findSheet() {
    for (QWidget *w : QApplication::topLevelWidgets()) {
      if (auto *s = qobject_cast<FillSheet *>(w); s && s->isVisible())
        return s;
    }
    return nullptr;
  }
  // Gives null when the sheet has been deleted, when no child has the name, or when the child is
  // of another type.
  template <typename T> T *find(const QString &name) const {
    return sheet ? sheet->findChild<T *>(name) : nullptr;
  }
  QPushButton *button(const QString &name) const { return find<QPushButton>(name); }
  // Asks whether the widget would be visible if the sheet were, so the answer depends on the
  // form's own show and hide state and not on the window. A name without a widget counts as not
  // shown.
  bool shown(const QString &name) const {
    QWidget *w = find<QWidget>(name);
    return w && w->isVisibleTo(sheet);
  }
  // Reads labels and nothing else. "fill-account" is a label for one login but a combo box for
  // several, and in the second case this returns an empty string.
  QString text(const QString &name) const {
    auto *l = find<QLabel>(name);
    return l ? l->text() : QString();
  }
  // Handling one event can post another, such as a resumed coroutine that then closes the sheet.
  // Several rounds let such a chain run out, while the fixed number keeps a self-renewing event
  // from hanging the test.
  void settle() {
    for (int i = 0; i < 5; ++i)
      QApplication::processEvents();
  }
  void closeAsWindowManager() {
    sheet->close();
    settle();
  }

  std::unique_ptr<QWidget> window;
  // Becomes null by itself when the sheet is deleted, so the helpers can still be called after a
  // decision.
  QPointer<FillSheet> sheet;
  std::unique_ptr<QCoro::Task<void>> running;
  std::optional<FillChoice> result;
  QStringList reasons;
  // Read at the moment the owner is asked, so it has to be set before Approve is clicked. It has
  // no effect while `pending` is set.
  bool confirmAnswer = true;
  std::unique_ptr<PendingConfirm> pending;
  int addCalls = 0;
  bool addFails = false;
  int mismatchCalls = 0;
};

TEST_F(FillSheetTest, TapTheRightCodeThenApproveWithConfirmation) {
  // The last use ten seconds ago makes this a repeat visit, which is why the first-visit note must
  // be absent below.
  open(prompt(QStringLiteral("fill"), {login(QStringLiteral("a"), QStringLiteral("alice"), kNow - 10)}));
  EXPECT_EQ(sheet->windowTitle(), QStringLiteral("Sign in to example.com"));
  EXPECT_EQ(text(QStringLiteral("fill-site")), QStringLiteral("example.com"));
  EXPECT_EQ(text(QStringLiteral("fill-source")), QStringLiteral("from Firefox · Alice"));
  EXPECT_EQ(text(QStringLiteral("fill-account")), QStringLiteral("alice"));
  EXPECT_FALSE(shown(QStringLiteral("fill-first-visit")));
  EXPECT_FALSE(button(QStringLiteral("fill-approve"))->isEnabled());
  QTest::mouseClick(button(QStringLiteral("fill-code-42-17")), Qt::LeftButton);
  ASSERT_TRUE(button(QStringLiteral("fill-approve"))->isEnabled());
  // The right tap ends the choice as well: the three codes are locked, the chosen one included,
  // and Approve is what remains.
  for (const QString &code : {QStringLiteral("08-93"), QStringLiteral("42-17"), QStringLiteral("61-25")})
    EXPECT_FALSE(button(QStringLiteral("fill-code-") + code)->isEnabled()) << code.toStdString();
  QTest::mouseClick(button(QStringLiteral("fill-approve")), Qt::LeftButton);
  settle();
  // The owner is asked exactly once, with the same words as the window title.
  EXPECT_EQ(reasons, QStringList{QStringLiteral("Sign in to example.com")});
  ASSERT_TRUE(result);
  EXPECT_EQ(result->kind, FillChoiceKind::approve);
  EXPECT_EQ(result->entry->id, QStringLiteral("a"));
}

TEST_F(FillSheetTest, RefusedConfirmationKeepsTheSheetOpen) {
  confirmAnswer = false;
  open(prompt(QStringLiteral("fill"), {login(QStringLiteral("a"), QStringLiteral("alice"))}));
  QTest::mouseClick(button(QStringLiteral("fill-code-42-17")), Qt::LeftButton);
  QTest::mouseClick(button(QStringLiteral("fill-approve")), Qt::LeftButton);
  settle();
  // A refusal is not a decision. The task is still waiting, and Approve is enabled again so the
  // owner can be asked a second time.
  EXPECT_FALSE(result);
  EXPECT_TRUE(sheet && sheet->isVisible());
  EXPECT_TRUE(button(QStringLiteral("fill-approve"))->isEnabled());
}

TEST_F(FillSheetTest, WrongTapShowsTheBannerAndDismissalStillCountsIt) {
  open(prompt(QStringLiteral("fill"), {login(QStringLiteral("a"), QStringLiteral("alice"))}));
  QTest::mouseClick(button(QStringLiteral("fill-code-08-93")), Qt::LeftButton);
  // The mismatch is reported at the tap, before the sheet is closed. The same count at the end
  // shows that closing does not report it again.
  EXPECT_EQ(mismatchCalls, 1);
  EXPECT_TRUE(shown(QStringLiteral("fill-mismatch")));
  EXPECT_EQ(find<ResultBanner>(QStringLiteral("fill-mismatch"))->title(),
            std::optional<QString>(QStringLiteral("That's not the code in your browser")));
  EXPECT_EQ(button(QStringLiteral("fill-deny"))->text(), QStringLiteral("Close"));
  for (const QString &code : {QStringLiteral("08-93"), QStringLiteral("42-17"), QStringLiteral("61-25")})
    EXPECT_FALSE(button(QStringLiteral("fill-code-") + code)->isEnabled());
  EXPECT_FALSE(button(QStringLiteral("fill-approve"))->isEnabled());
  // Goes past the disabled buttons straight to the model, which must refuse the right code by
  // itself once a wrong one was tapped.
  sheet->model()->tapCode(QStringLiteral("42-17")); // no second try
  EXPECT_FALSE(sheet->model()->codeConfirmed());
  closeAsWindowManager();
  ASSERT_TRUE(result);
  // Closing the window would otherwise count as a denial; after a wrong tap the mismatch is the
  // outcome that is kept.
  EXPECT_EQ(result->kind, FillChoiceKind::codeMismatch);
  EXPECT_EQ(mismatchCalls, 1);
}

TEST_F(FillSheetTest, TypedCodeIsCheckedAfterTheFourthDigit) {
  struct Case {
    const char *name;
    // "typed" grows by one digit: 5, 56 and 567 must give neither a confirmation nor a mismatch,
    // and 5678 confirms. "pasted" arrives in one go as "5a6-7 8", loses the letter, dash and
    // space, and is checked as 5678.
    QStringList inputs; // successive texts of the field
  } cases[] = {
      {"typed", {QStringLiteral("5"), QStringLiteral("56"), QStringLiteral("567"), QStringLiteral("5678")}},
      {"pasted", {QStringLiteral("5a6-7 8")}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    FillPrompt p = prompt(QStringLiteral("fill"), {login(QStringLiteral("a"), QStringLiteral("alice"))});
    // The request carries the code with its dash, while the field holds bare digits, so 56-78 has
    // to match 5678.
    p.request.code = QStringLiteral("56-78");
    open(p, FillCodeEntry::type);
    auto *input = find<QLineEdit>(QStringLiteral("fill-code-input"));
    ASSERT_TRUE(input);
    EXPECT_EQ(input->placeholderText(), QStringLiteral("• • • •"));
    // Without an active window Qt reports no focus widget at all, which is accepted here. Focus on
    // some other widget is not.
    EXPECT_TRUE(input->hasFocus() || QApplication::focusWidget() == nullptr);
    for (int i = 0; i < c.inputs.size(); ++i) {
      input->setText(c.inputs[i]);
      const bool last = i + 1 == c.inputs.size();
      EXPECT_EQ(sheet->model()->codeConfirmed(), last) << i;
      EXPECT_FALSE(sheet->model()->mismatch());
    }
    EXPECT_EQ(input->text(), QStringLiteral("5678"));
    EXPECT_TRUE(shown(QStringLiteral("fillCodeOk")));
    EXPECT_FALSE(input->isEnabled());
    EXPECT_TRUE(button(QStringLiteral("fill-approve"))->isEnabled());
    // Ends this sheet before the next round; findSheet() takes the first visible one and could
    // otherwise return the old sheet.
    sheet->model()->deny();
    settle();
  }
  FillPrompt wrong = prompt(QStringLiteral("fill"), {login(QStringLiteral("a"), QStringLiteral("alice"))});
  open(wrong, FillCodeEntry::type);
  // Four digits that differ from 42-17. They arrive in one change, and the fourth digit is enough
  // to trigger the check.
  find<QLineEdit>(QStringLiteral("fill-code-input"))->setText(QStringLiteral("1234"));
  EXPECT_TRUE(sheet->model()->mismatch());
  EXPECT_EQ(mismatchCalls, 1);
}

TEST_F(FillSheetTest, CountdownReadsMinutesAndClosesAtZero) {
  // 75 is 1 × 60 + 15, hence 1:15. 3725 is 62 × 60 + 5 and reads 62:05, because minutes are not
  // carried over into hours. Zero has a word of its own.
  EXPECT_EQ(FillSheetModel::countdownText(75), QStringLiteral("expires in 1:15"));
  EXPECT_EQ(FillSheetModel::countdownText(3725), QStringLiteral("expires in 62:05"));
  EXPECT_EQ(FillSheetModel::countdownText(0), QStringLiteral("expired"));
  FillPrompt p = prompt();
  p.request.expires = kNow + 75;
  open(p);
  EXPECT_EQ(text(QStringLiteral("fill-countdown")), QStringLiteral("expires in 1:15"));
  tallowmark::Clock::instance().advanceTimersForTesting(std::chrono::milliseconds(1000));
  EXPECT_EQ(text(QStringLiteral("fill-countdown")), QStringLiteral("expires in 1:14"));
  // With the second already advanced this makes 75,000 ms, exactly the expiry. The sheet must
  // close on reaching zero, without a click.
  tallowmark::Clock::instance().advanceTimersForTesting(std::chrono::milliseconds(74'000));
  settle();
  ASSERT_TRUE(result);
  EXPECT_EQ(result->kind, FillChoiceKind::expired);
  EXPECT_FALSE(findSheet());
}

TEST_F(FillSheetTest, OneTimeCodeRequestCanOnlyBeDenied) {
  open(prompt(QStringLiteral("totp")));
  EXPECT_TRUE(shown(QStringLiteral("fillUnsupported")));
  EXPECT_FALSE(shown(QStringLiteral("fill-no-match")));
  // Even the right code does not enable Approve for this kind of request, so Deny is the way out.
  // It is reported as noMatch, as for a fill without saved logins.
  QTest::mouseClick(button(QStringLiteral("fill-code-42-17")), Qt::LeftButton);
  EXPECT_FALSE(button(QStringLiteral("fill-approve"))->isEnabled());
  QTest::mouseClick(button(QStringLiteral("fill-deny")), Qt::LeftButton);
  settle();
  ASSERT_TRUE(result);
  EXPECT_EQ(result->kind, FillChoiceKind::noMatch);
}

TEST_F(FillSheetTest, SaveAsksToUpdateOrToSave) {
  struct Case {
    const char *name;
    // The question depends on the user name. The request comes from bob: a saved bob leads to an
    // update, while a saved carol is another account and leads to a new login. The window title is
    // the same for both.
    QList<VaultEntry> matches;
    QString question;
  } cases[] = {
      {"update",
       {login(QStringLiteral("a"), QStringLiteral("bob"))},
       QStringLiteral("Update the saved password for bob on example.com?")},
      {"new",
       {login(QStringLiteral("a"), QStringLiteral("carol"))},
       QStringLiteral("Save login for example.com?")},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    // The loop runs within one fixture, so the first round's reason would still be in the list
    // when the second is compared.
    reasons.clear();
    FillPrompt p = prompt(QStringLiteral("save"), c.matches);
    p.request.username = QStringLiteral("bob");
    p.request.password = QStringLiteral("secret");
    open(p);
    EXPECT_EQ(sheet->windowTitle(), QStringLiteral("Save login for example.com"));
    EXPECT_EQ(text(QStringLiteral("fill-save-title")), c.question);
    EXPECT_EQ(text(QStringLiteral("fill-save-username")), QStringLiteral("Username: bob"));
    // Eight dots for a password of six letters: the mask does not give away the length.
    EXPECT_EQ(text(QStringLiteral("fill-save-password")), QStringLiteral("Password: ••••••••"));
    EXPECT_FALSE(shown(QStringLiteral("fill-account")));
    EXPECT_EQ(button(QStringLiteral("fill-approve"))->text(), QStringLiteral("Save"));
    QTest::mouseClick(button(QStringLiteral("fill-code-42-17")), Qt::LeftButton);
    QTest::mouseClick(button(QStringLiteral("fill-approve")), Qt::LeftButton);
    settle();
    EXPECT_EQ(reasons, QStringList{QStringLiteral("Save login for example.com")});
    ASSERT_TRUE(result);
    EXPECT_EQ(result->kind, FillChoiceKind::save);
    // The choice carries no entry when saving, not even in the update round where a saved login
    // matches.
    EXPECT_FALSE(result->entry);
  }
}

TEST_F(FillSheetTest, AddLoginWhenNoneMatches) {
  open(prompt());
  EXPECT_TRUE(shown(QStringLiteral("fill-first-visit")));
  EXPECT_EQ(text(QStringLiteral("fill-no-match")), QStringLiteral("No saved login for example.com"));
  QTest::mouseClick(button(QStringLiteral("fill-add-login")), Qt::LeftButton);
  EXPECT_TRUE(shown(QStringLiteral("fill-add-username")));
  EXPECT_FALSE(shown(QStringLiteral("fill-no-match")));
  auto *user = find<QLineEdit>(QStringLiteral("fill-add-username"));
  auto *password = find<QLineEdit>(QStringLiteral("fill-add-password"));
  EXPECT_EQ(password->echoMode(), QLineEdit::Password);
  // Spaces alone count as no user name. The form refuses by itself, and addLogin is not called.
  user->setText(QStringLiteral("   "));
  password->setText(QStringLiteral("pw"));
  QTest::mouseClick(button(QStringLiteral("fill-add-save")), Qt::LeftButton);
  settle();
  EXPECT_EQ(find<ResultBanner>(QStringLiteral("fillError"))->message(),
            QStringLiteral("Enter a username and a password."));
  EXPECT_EQ(addCalls, 0);

  // The callback is reached this time and throws. Its text must appear after the colon, and the
  // form must stay open with its contents for another attempt.
  addFails = true;
  user->setText(QStringLiteral(" dana "));
  QTest::mouseClick(button(QStringLiteral("fill-add-save")), Qt::LeftButton);
  settle();
  EXPECT_EQ(find<ResultBanner>(QStringLiteral("fillError"))->message(),
            QStringLiteral("Couldn't save the login: disk full"));
  EXPECT_TRUE(shown(QStringLiteral("fill-add-username")));

  addFails = false;
  // Puts a generated password in place of "pw". The test fixes a minimum length and not the value,
  // which differs from run to run.
  sheet->findChild<QAction *>(QStringLiteral("fillAddGenerate"))->trigger();
  EXPECT_GE(password->text().size(), 16);
  QTest::mouseClick(button(QStringLiteral("fill-add-save")), Qt::LeftButton);
  settle();
  // One failed and one successful attempt; the blank user name did not get this far.
  EXPECT_EQ(addCalls, 2);
  EXPECT_FALSE(shown(QStringLiteral("fill-add-username")));
  EXPECT_FALSE(shown(QStringLiteral("fillError")));
  // The password must not linger in the hidden form once the login has been saved.
  EXPECT_TRUE(password->text().isEmpty());
  // " dana " was saved without its surrounding spaces, and the new login is selected at once in
  // the sheet that is already open.
  EXPECT_EQ(text(QStringLiteral("fill-account")), QStringLiteral("dana"));
  ASSERT_TRUE(sheet->model()->selected());
  EXPECT_EQ(sheet->model()->selected()->id, QStringLiteral("new-1"));
  QTest::mouseClick(button(QStringLiteral("fill-deny")), Qt::LeftButton);
  settle();
  ASSERT_TRUE(result);
  // The sheet opened without logins, but now it has one, so the same button gives deny where it
  // would have given noMatch.
  EXPECT_EQ(result->kind, FillChoiceKind::deny);
}

// The counterpart of a plain denial: with nothing to fill, pressing Deny tells the caller that no
// login was found.
TEST_F(FillSheetTest, DenyWithoutLoginsIsNoMatch) {
  open(prompt());
  QTest::mouseClick(button(QStringLiteral("fill-deny")), Qt::LeftButton);
  settle();
  ASSERT_TRUE(result);
  EXPECT_EQ(result->kind, FillChoiceKind::noMatch);
}

TEST_F(FillSheetTest, SeveralLoginsOfferAChoice) {
  open(prompt(QStringLiteral("fill-username"), {login(QStringLiteral("a"), QStringLiteral("alice")),
                                                login(QStringLiteral("b"), QStringLiteral("bob"))}));
  auto *choice = find<QComboBox>(QStringLiteral("fill-account"));
  ASSERT_TRUE(choice && choice->isVisibleTo(sheet));
  EXPECT_EQ(choice->itemText(1), QStringLiteral("bob  ·  example.com"));
  EXPECT_TRUE(shown(QStringLiteral("fill-username-only")));
  // Changing the index from code does not emit activated(), the signal for a choice made by the
  // user. The test sends it by hand to stand in for that choice.
  choice->setCurrentIndex(1);
  emit choice->activated(1);
  QTest::mouseClick(button(QStringLiteral("fill-code-42-17")), Qt::LeftButton);
  QTest::mouseClick(button(QStringLiteral("fill-approve")), Qt::LeftButton);
  settle();
  ASSERT_TRUE(result);
  EXPECT_EQ(result->entry->id, QStringLiteral("b"));
}

// The account choice is drawn in the theme's colours, also its list, which is a window of its own,
// and follows a switch of the theme while the sheet is open.
TEST_F(FillSheetTest, AccountChoiceFollowsTheTheme) {
  open(prompt(QStringLiteral("fill"), {login(QStringLiteral("a"), QStringLiteral("alice")),
                                       login(QStringLiteral("b"), QStringLiteral("bob"))}));
  auto *choice = find<QComboBox>(QStringLiteral("fill-account"));
  ASSERT_TRUE(choice);
  // Takes one pixel in the middle of the width, three rows from the top, to read the background
  // rather than the text.
  const auto background = [choice] {
    const QImage image = choice->grab().toImage();
    return QColor(image.pixel(image.width() / 2, 3)).name();
  };
  applyKitStyle(TmPalette::light());
  settle();
  EXPECT_EQ(background(), TmColors::field().name());
  applyKitStyle(TmPalette::dark());
  settle();
  EXPECT_EQ(background(), TmColors::field().name());
  // Matching the active palette would also hold if both palettes had the same field colour. This
  // makes sure that the colour really changed with the theme.
  EXPECT_NE(background(), QColor::fromRgba(TmPalette::light().field).name());
  choice->showPopup();
  settle();
  QWidget *list = choice->view()->viewport();
  ASSERT_TRUE(list->isVisible());
  const QImage popup = list->grab().toImage();
  // A point close to the bottom right corner, away from the item texts. The list uses the surface
  // colour, not the field colour of the closed box.
  EXPECT_EQ(QColor(popup.pixel(popup.width() - 3, popup.height() - 3)).name(), TmColors::surface().name());
  choice->hidePopup();
  // Back to no application sheet, as the other cases run.
  TmColors::setActive(TmPalette::light());
  qApp->setStyleSheet(QString());
}

// The confirmed code keeps its frame in the success colour, in the palette in force; the other
// codes keep the divider's.
TEST_F(FillSheetTest, TheConfirmedCodeIsFramedInTheSuccessColour) {
  open(prompt(QStringLiteral("fill"), {login(QStringLiteral("a"), QStringLiteral("alice"))}));
  for (const Brightness b : {Brightness::light, Brightness::dark}) {
    applyKitStyle(TmPalette::of(b));
    // A code can be tapped once, so the click belongs to the first round. The dark round then
    // looks at the same confirmed button and shows that its frame follows the new palette.
    if (b == Brightness::light)
      QTest::mouseClick(button(QStringLiteral("fill-code-42-17")), Qt::LeftButton);
    settle();
    // Reads the leftmost pixel at half the button's height, which lies on the frame.
    const auto edge = [this](const char *code) {
      QPushButton *b = button(QString::fromLatin1(code));
      return QColor(b->grab().toImage().pixel(0, b->height() / 2)).name();
    };
    EXPECT_EQ(edge("fill-code-42-17"), TmColors::online().name());
    EXPECT_EQ(edge("fill-code-08-93"), TmColors::divider().name());
  }
  // Palette and style sheet belong to the whole application, so both are put back for the cases
  // that follow.
  TmColors::setActive(TmPalette::light());
  qApp->setStyleSheet(QString());
}

// Once the typed code is checked its field is disabled: the keyboard goes on to the account.
TEST_F(FillSheetTest, KeyboardGoesOnToTheAccountAfterTheCode) {
  // Two logins are needed here: the account is then a combo box that can take the keyboard, not a
  // label.
  open(prompt(QStringLiteral("fill"), {login(QStringLiteral("a"), QStringLiteral("alice")),
                                       login(QStringLiteral("b"), QStringLiteral("bob"))}),
       FillCodeEntry::type);
  sheet->activateWindow();
  auto *input = find<QLineEdit>(QStringLiteral("fill-code-input"));
  ASSERT_TRUE(input);
  input->setFocus();
  // Sent key by key, so the field is checked and disabled during the last keystroke, while it
  // still has the focus.
  QTest::keyClicks(input, QStringLiteral("4217"));
  settle();
  EXPECT_FALSE(input->isEnabled());
  EXPECT_EQ(QApplication::focusWidget(), find<QComboBox>(QStringLiteral("fill-account")));
}

// A request decided from the keyboard alone: the sheet has the keyboard when it opens, Tab reaches
// the code buttons, Space or Return presses the one that has the keyboard, the keyboard then goes
// on to Approve; Escape denies. A tap outside the sheet dismisses it.
TEST_F(FillSheetTest, DecidedWithTheKeyboardAlone) {
  struct Case {
    const char *name;
    // Null stands for deciding without touching a code, in which case `press` is not used. `then`
    // is the key that makes the decision.
    const char *code;
    Qt::Key press;
    Qt::Key then;
    FillChoiceKind kind;
  };
  const Case cases[] = {
      {"right code, Space, Return", "fill-code-42-17", Qt::Key_Space, Qt::Key_Return,
       FillChoiceKind::approve},
      {"right code, Return, Space", "fill-code-42-17", Qt::Key_Return, Qt::Key_Space,
       FillChoiceKind::approve},
      {"wrong code, then Escape", "fill-code-61-25", Qt::Key_Return, Qt::Key_Escape,
       FillChoiceKind::codeMismatch},
      {"Escape at once", nullptr, Qt::Key_unknown, Qt::Key_Escape, FillChoiceKind::deny},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    open(prompt(QStringLiteral("fill"), {login(QStringLiteral("a"), QStringLiteral("alice"))}));
    QApplication::setActiveWindow(sheet);
    // Qt reports a focus widget only for an active window, so the checks below depend on this
    // wait.
    ASSERT_TRUE(QTest::qWaitForWindowActive(sheet));
    QWidget *focus = QApplication::focusWidget();
    ASSERT_TRUE(focus && (focus == sheet || sheet->isAncestorOf(focus))) << "the sheet has the keyboard";
    if (c.code) {
      QWidget *target = button(QString::fromLatin1(c.code));
      // Each Tab goes to the widget that has the focus at that moment. The limit of eight turns an
      // unreachable button into a failed assertion instead of an endless loop.
      for (int i = 0; i < 8 && QApplication::focusWidget() != target; ++i)
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
      ASSERT_EQ(QApplication::focusWidget(), target) << "Tab reaches " << c.code;
      QTest::keyClick(target, c.press);
      settle();
    }
    // Only the right code moves the keyboard on to Approve, where the second key then presses it.
    // After a wrong code Escape still ends the sheet, with codeMismatch and not deny.
    if (c.kind == FillChoiceKind::approve) {
      EXPECT_EQ(QApplication::focusWidget(), button(QStringLiteral("fill-approve")));
    }
    QTest::keyClick(QApplication::focusWidget(), c.then);
    settle();
    ASSERT_TRUE(result);
    EXPECT_EQ(result->kind, c.kind);
  }

  open(prompt(QStringLiteral("fill"), {login(QStringLiteral("a"), QStringLiteral("alice"))}));
  // A guarded pointer, because the scrim may be deleted together with the sheet, and the last
  // check has to hold either way.
  QPointer<QWidget> scrim;
  for (QWidget *w : window->findChildren<QWidget *>(QStringLiteral("sheetScrim")))
    if (w->isVisible())
      scrim = w;
  ASSERT_TRUE(scrim);
  // A point near the corner, since a click without a position would land in the middle of the
  // scrim.
  QTest::mouseClick(scrim, Qt::LeftButton, {}, QPoint(5, 5));
  settle();
  ASSERT_TRUE(result);
  EXPECT_EQ(result->kind, FillChoiceKind::deny);
  EXPECT_TRUE(!scrim || !scrim->isVisible()) << "the scrim goes with the sheet";
}

TEST_F(FillSheetTest, EscapeDeniesWhileTheOwnerIsAsked) {
  // Set before Approve is clicked, so the confirmation hangs and the sheet can be examined while
  // it waits.
  pending = std::make_unique<PendingConfirm>();
  open(prompt(QStringLiteral("fill"), {login(QStringLiteral("a"), QStringLiteral("alice"))}));
  QTest::mouseClick(button(QStringLiteral("fill-code-42-17")), Qt::LeftButton);
  QTest::mouseClick(button(QStringLiteral("fill-approve")), Qt::LeftButton);
  settle();
  EXPECT_FALSE(button(QStringLiteral("fill-deny"))->isEnabled());
  // The Deny button is disabled during the question, but Escape must still get through.
  QTest::keyClick(sheet, Qt::Key_Escape);
  settle();
  ASSERT_TRUE(result);
  EXPECT_EQ(result->kind, FillChoiceKind::deny);
  // The owner's yes comes after the denial. It must not turn the finished decision into an
  // approval.
  pending->answer->set(true);
  settle();
  EXPECT_EQ(result->kind, FillChoiceKind::deny);
}

TEST_F(FillSheetTest, PunycodeSiteOnAFirstVisit) {
  struct Case {
    const char *site, *origin, *shownSite, *punycode, *shownOrigin, *aceHost;
  } cases[] = {
      {"xn--bcher-kva.example", "https://xn--lgin-5qa.xn--bcher-kva.example", "bücher.example",
       "Punycode: xn--bcher-kva.example", "https://lögin.bücher.example",
       "(xn--lgin-5qa.xn--bcher-kva.example)"},
      // Sent in Unicode, one letter Cyrillic: shown as the name it resembles, with the same
      // "Punycode:" line and ACE origin host as when sent in ACE.
      {"\u0435xample.com", "https://login.\u0435xample.com", "\u0435xample.com",
       "Punycode: xn--xample-2of.com", "https://login.\u0435xample.com", "(login.xn--xample-2of.com)"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.site);
    FillPrompt p = prompt();
    p.request.site = QString::fromUtf8(c.site);
    p.request.origin = QString::fromUtf8(c.origin);
    // The page chooses its title, so it is cleaned for display: outer spaces go, the line break
    // becomes a space, and the direction override and the zero-width space are dropped, which
    // leaves "Two lines here".
    p.request.pageTitle = QStringLiteral("  Two\nlines\u202E here\u200B  ");
    open(p);
    EXPECT_EQ(text(QStringLiteral("fill-site")), QString::fromUtf8(c.shownSite));
    EXPECT_EQ(text(QStringLiteral("fill-punycode")), QString::fromUtf8(c.punycode));
    EXPECT_EQ(text(QStringLiteral("fill-origin")), QString::fromUtf8(c.shownOrigin));
    // The ACE line holds the host in brackets, without the scheme that the readable origin above
    // it keeps.
    EXPECT_EQ(text(QStringLiteral("fill-origin-ace")), QString::fromUtf8(c.aceHost));
    EXPECT_TRUE(shown(QStringLiteral("fill-first-visit")));
    EXPECT_EQ(find<QLabel>(QStringLiteral("fill-page-title"))->toolTip(),
              QStringLiteral("Page title: Two lines here"));
    QTest::keyClick(sheet, Qt::Key_Escape);
    settle();
  }
}

// The decider shows a sheet it made before the request; taking the request, that sheet must
// read as one made for it, with nothing left of an earlier request.
TEST_F(FillSheetTest, DeciderShowsTheSheetItPreparedAsOneMadeForTheRequest) {
  FillCodeEntry entry = FillCodeEntry::tap;
  // Both arguments are callbacks, so the decider picks up the window and the entry mode as they
  // are when it asks. Changing `entry` between rounds is enough; no new decider is needed.
  SheetFillDecider decider([this]() -> QObject * { return window.get(); }, [&entry] { return entry; });
  // Turns the visible "fill-" widgets into sorted text lines that can be compared between two
  // sheets. A label gives "fill-site=example.com"; a button adds + or - for enabled or disabled,
  // such as "fill-approve=Save-" before the code is tapped. Sorting removes the order of the
  // children from the comparison.
  const auto looks = [this] {
    QStringList out;
    for (QWidget *w : sheet->findChildren<QWidget *>()) {
      if (!w->objectName().startsWith(QLatin1String("fill-")) || !w->isVisibleTo(sheet))
        continue;
      QString line = w->objectName();
      if (auto *l = qobject_cast<QLabel *>(w))
        line += u'=' + l->text();
      if (auto *b = qobject_cast<QPushButton *>(w))
        line += u'=' + b->text() + (b->isEnabled() ? u'+' : u'-');
      out << line;
    }
    out.sort();
    return out;
  };
  FillPrompt puny = prompt(QStringLiteral("fill"), {login(QStringLiteral("a"), QStringLiteral("alice"))});
  puny.request.site = QStringLiteral("xn--bcher-kva.example");
  puny.request.origin = QStringLiteral("https://xn--lgin-5qa.xn--bcher-kva.example");
  FillPrompt save = prompt(QStringLiteral("save"));
  save.request.username = QStringLiteral("bob");
  // Without a page title, a title left over from the punycode round would show up in the
  // comparison.
  save.request.pageTitle.clear();
  FillPrompt two =
      prompt(QStringLiteral("fill-username"), {login(QStringLiteral("a"), QStringLiteral("alice"), kNow),
                                               login(QStringLiteral("b"), QStringLiteral("bob"))});
  // Two codes instead of three, one of them new: buttons of the earlier set must be gone.
  two.request.codes = {QStringLiteral("42-17"), QStringLiteral("77-01")};
  struct Case {
    const char *name;
    FillPrompt prompt;
    FillCodeEntry entry;
  } cases[] = {
      {"first visit on a punycode site, tap", puny, FillCodeEntry::tap},
      {"save, typed code", save, FillCodeEntry::type},
      {"no login, tap", prompt(), FillCodeEntry::tap},
      {"two logins and two codes", two, FillCodeEntry::tap},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    entry = c.entry;
    // Gives the decider time to prepare its sheet, which has to happen before the request arrives.
    settle();
    QPointer<FillSheet> ready = decider.preparedForTesting();
    ASSERT_TRUE(ready) << "a sheet waits before the request";
    EXPECT_FALSE(ready->isVisible());
    result.reset();
    running = std::make_unique<QCoro::Task<void>>(collect(decider.decide(c.prompt)));
    settle();
    sheet = findSheet();
    ASSERT_TRUE(sheet);
    EXPECT_EQ(sheet, ready.data()) << "the prepared sheet is the one shown";
    // Taken before Escape, while the sheet is still on screen.
    const QStringList prepared = looks();
    QTest::keyClick(sheet, Qt::Key_Escape);
    settle();
    ASSERT_TRUE(result);
    EXPECT_FALSE(decider.preparedForTesting()) << "the next sheet waits until the decision has ended";
    // Without this call the decider prepares nothing further, and the next round would find no
    // waiting sheet.
    decider.decisionEnded();

    // The yardstick: a new sheet built directly from the same prompt and entry mode, without the
    // decider.
    open(c.prompt, c.entry);
    EXPECT_EQ(prepared, looks());
    QTest::keyClick(sheet, Qt::Key_Escape);
    settle();
  }
}

TEST_F(FillSheetTest, DeciderWaitsForTheLockScreen) {
  SheetFillDecider decider([this]() -> QObject * { return window.get(); }, [] { return FillCodeEntry::tap; });
  struct Case {
    const char *name;
    // 7,000 ms ends well before the request expires, so the sheet still has time to appear. 60,000
    // ms lies beyond the loop's limit of 40,000, so in that round the lock is not lifted at all.
    qint64 lockFor; // ms; the request expires after 20 s
    bool sheetExpected;
  } cases[] = {{"lifted", 7000, true}, {"outlasting", 60000, false}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    AppLockState::instance().set(true);
    FillPrompt p = prompt(QStringLiteral("fill"), {login(QStringLiteral("a"), QStringLiteral("alice"))});
    // Counted from the current time in each round and not from kNow, so both requests start with a
    // full 20 seconds.
    p.request.expires = systemNowSeconds() + 20;
    result.reset();
    auto task = std::make_unique<QCoro::Task<void>>(collect(decider.decide(p)));
    qint64 elapsed = 0;
    // Runs until there is a decision or a visible sheet; the limit keeps a decider that does
    // neither from hanging the test.
    while (!result && !findSheet() && elapsed < 40000) {
      // Equality is enough because `elapsed` moves in steps of 500 and 7,000 is a multiple of it.
      // The lock is lifted before that step's timers run.
      if (elapsed == c.lockFor)
        AppLockState::instance().set(false);
      tallowmark::Clock::instance().advanceTimersForTesting(std::chrono::milliseconds(500));
      elapsed += 500;
      settle();
    }
    if (c.sheetExpected) {
      ASSERT_TRUE(findSheet());
      // Some delay is allowed after unlocking, but the sheet must be there within five seconds, at
      // 12,000 ms at the latest.
      EXPECT_LE(elapsed - c.lockFor, 5000);
      findSheet()->close();
      settle();
      ASSERT_TRUE(result);
      EXPECT_EQ(result->kind, FillChoiceKind::deny);
    } else {
      EXPECT_FALSE(findSheet());
      ASSERT_TRUE(result);
      EXPECT_EQ(result->kind, FillChoiceKind::expired);
      // Bounded on both sides: the request must not be given up before its 20 seconds are over,
      // nor be held much longer than that.
      EXPECT_GE(elapsed, 20000);
      EXPECT_LE(elapsed, 25000);
    }
  }
}

TEST_F(FillSheetTest, DeciderDeniesWithoutAWindowAndReadsTheSetting) {
  // The setting is compared exactly. A capital letter, a longer word or an empty value falls back
  // to tapping.
  EXPECT_EQ(FillCodeEntry::fromSetting(QStringLiteral("type")), FillCodeEntry::type);
  for (const char *other : {"tap", "", "Type", "typed"})
    EXPECT_EQ(FillCodeEntry::fromSetting(QString::fromLatin1(other)), FillCodeEntry::tap) << other;
  SheetFillDecider none([]() -> QObject * { return nullptr; }, [] { return FillCodeEntry::tap; });
  // There is nowhere to show a sheet, so the request is denied at once and not left waiting for a
  // window.
  EXPECT_EQ(testsupport::waitFor(none.decide(prompt())).kind, FillChoiceKind::deny);
  // A hidden window counts the same as none: the sheet must not pop up on its own.
  window->hide();
  SheetFillDecider hidden([this]() -> QObject * { return window.get(); }, [] { return FillCodeEntry::tap; });
  EXPECT_EQ(testsupport::waitFor(hidden.decide(prompt())).kind, FillChoiceKind::deny);
  EXPECT_FALSE(findSheet());
}

// Pictures of the sheet for looking at (not run by default):
//   TM_SHOTS=/tmp/shots build/bin/fill_sheet_test --gtest_also_run_disabled_tests
//   --gtest_filter='*DISABLED_Screens*'
TEST_F(FillSheetTest, DISABLED_Screens) {
  const QString dir = qEnvironmentVariable("TM_SHOTS", QDir::tempPath());
  QDir().mkpath(dir);
  const QList<VaultEntry> two{login(QStringLiteral("a"), QStringLiteral("alice@example.com"), kNow - 100),
                              login(QStringLiteral("b"), QStringLiteral("bob"))};
  for (const Brightness brightness : {Brightness::light, Brightness::dark}) {
    applyKitStyle(TmPalette::of(brightness));
    const QString suffix =
        brightness == Brightness::light ? QStringLiteral("-light") : QStringLiteral("-dark");
    // Takes the picture and then ends the request through the model, so the next open() does not
    // find the previous sheet still visible.
    const auto shoot = [&](const QString &name) {
      settle();
      EXPECT_TRUE(sheet->grab().save(dir + u'/' + name + suffix + QStringLiteral(".png")));
      sheet->model()->finish(FillChoice::of(FillChoiceKind::deny));
      settle();
    };
    open(prompt(QStringLiteral("fill"), two));
    shoot(QStringLiteral("fill-tap"));
    open(prompt(QStringLiteral("fill"), two), FillCodeEntry::type);
    find<QLineEdit>(QStringLiteral("fill-code-input"))->setText(QStringLiteral("4217"));
    shoot(QStringLiteral("fill-type"));
    open(prompt(QStringLiteral("fill"), two));
    QTest::mouseClick(button(QStringLiteral("fill-code-61-25")), Qt::LeftButton);
    shoot(QStringLiteral("fill-mismatch"));
    // The saved bob matches the request's user name, so the picture shows the question about
    // updating.
    FillPrompt save =
        prompt(QStringLiteral("save"), {login(QStringLiteral("a"), QStringLiteral("bob"), kNow - 100)});
    save.request.username = QStringLiteral("bob");
    save.request.password = QStringLiteral("secret");
    open(save);
    shoot(QStringLiteral("fill-save"));
    open(prompt());
    QTest::mouseClick(button(QStringLiteral("fill-add-login")), Qt::LeftButton);
    find<QLineEdit>(QStringLiteral("fill-add-username"))->setText(QStringLiteral("dana@example.com"));
    shoot(QStringLiteral("fill-add-login"));
    FillPrompt puny = prompt();
    puny.request.site = QStringLiteral("xn--bcher-kva.example");
    puny.request.origin = QStringLiteral("https://xn--lgin-5qa.xn--bcher-kva.example");
    // Long enough to show how the sheet copes with a title that may not fit, with letters outside
    // ASCII.
    puny.request.pageTitle =
        QStringLiteral("Anmelden – Bücher für alle, die gern lesen und noch viel lieber neue Bücher kaufen");
    open(puny);
    shoot(QStringLiteral("fill-punycode"));
  }
  TmColors::setActive(TmPalette::light());
  qApp->setStyleSheet(QString());
}

} // namespace

int main(int argc, char **argv) {
  // Comes before the application object, so that anything looked up under the home directory
  // during start-up already uses the private one.
  testsupport::usePrivateHome();
  // Widgets need a QApplication that lives as long as the whole run, which is why the tests have a
  // main() of their own.
  QApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
