// The authorize sheet, headless, against the loopback test website and the real core.
#include "signin/ui/AuthorizeSheet.h"
#include "tests/app/signin/SignInTestSupport.h"
#include "TestSite.h"
#include "Waits.h"
#include "lock/ConfirmActionAuth.h"
#include "platform/http/HttpClient.h"
#include "signin/CallbackPoster.h"
#include "signin/SignInAuthorize.h"
#include "signin/SignInHistory.h"

#include "activity/ActivityStore.h"
#include "ambrel/Ambrel.h"
#include "ambrel/bindings/Operations.h"
#include "ambrel/keys/KeyVault.h"
#include "platform/Preferences.h"
#include "ui/Palette.h"
#include "ui/Style.h"
#include "ui/Theme.h"
#include "ui/widgets/ResultBanner.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QLabel>
#include <QPropertyAnimation>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

using namespace std::chrono_literals;
using namespace tallowmark;
using testsite::Reply;
using testsite::TestSite;
using testsupport::runUntil;

namespace {

// Only the status and body are set. The other fields, such as the delay and redirect location,
// keep the defaults of Reply.
Reply reply(int status, QByteArray body) {
  Reply r;
  r.status = status;
  r.body = std::move(body);
  return r;
}

// A file that cannot be opened gives an empty array, so a caller cannot tell it from an empty
// file.
QByteArray readFile(const QString &path) {
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Each test gets its own temporary directory, identity, website and parent window. A test starts
// the sheet as a coroutine, keeps the task in a local, and drives it with clicks while runUntil
// turns the event loop. The sheet is finished once `outcome` has a value.
class AuthorizeSheetTest : public ::testing::Test {
protected:
  // The core is started once, before the first fixture is set up, because SetUp already generates
  // an identity with it.
  static void SetUpTestSuite() { testsupport::waitFor(ambrel::Ambrel::init()); }

  // Preferences are pointed into the temporary directory before anything else runs. The history
  // store is then reset and loaded, so no entry from an earlier test in this process is left in
  // it.
  void SetUp() override {
    platform::Preferences::instance().setStorageDirForTesting(tmp.filePath("prefs"));
    ActivityStore::instance().resetForTesting();
    testsupport::waitFor(ActivityStore::instance().load());
    const ambrel::GeneratedIdentity generated = testsupport::waitFor(ambrel::identity::generateIdentity(dir));
    testsupport::waitFor(ambrel::KeyVault::storeGenerated(dir, generated));
    vlad = generated.plog.vlad;

    site.start();
    // The website resolves the VLAD's published log; here it reads it where the core wrote it.
    site.setLogSource([this](const QString &v) -> std::optional<QByteArray> {
      // Case is ignored in the comparison. Any identifier other than this test's own resolves to
      // nothing, so a callback carrying another one finds no log.
      if (v.compare(vlad, Qt::CaseInsensitive) != 0)
        return std::nullopt;
      return readFile(dir + "/log/plog.bin");
    });
    // The HTTP client is told to accept the test site's own certificate authority. The setting is
    // process-wide, so TearDown takes it back.
    platform::http::setTestAuthoritiesForTesting(QList<QSslCertificate>{site.certificates().authority});
    window.resize(1200, 820);
    window.show();
  }

  // Undoes the process-wide hooks. A test that stopped at a failed assertion can leave its sheet
  // open, and sheet() would then hand that one to the next test, so it is deleted here.
  void TearDown() override {
    platform::http::setTestAuthoritiesForTesting(std::nullopt);
    setConfirmActionAuthForTesting({});
    if (AuthorizeSheet *s = sheet())
      delete s;
  }

  // Searches the top-level widgets by type and skips hidden ones, so it returns null once the
  // sheet has closed. Tests call it afresh instead of keeping a pointer across event loop runs.
  static AuthorizeSheet *sheet() {
    for (QWidget *w : QApplication::topLevelWidgets())
      if (auto *s = qobject_cast<AuthorizeSheet *>(w); s && s->isVisible())
        return s;
    return nullptr;
  }
  // Dereferences sheet() without a check, as banner() does too, so a sheet must be visible. That
  // is why tests first wait for one with runUntil.
  static QPushButton *button(const char *name) { return sheet()->findChild<QPushButton *>(name); }
  static ResultBanner *banner(const char *name) { return sheet()->findChild<ResultBanner *>(name); }

  // Opens the sheet for a request the site issued; the outcome lands in `outcome`.
  QCoro::Task<> open(const LoginRequest &request) {
    // The coroutine holds `request` by reference while it is suspended, so the caller must keep
    // the request alive until the outcome has arrived. `outcome` is not touched before that.
    outcome = co_await showAuthorizeSheet(&window, dir, request);
  }
  LoginRequest issue() {
    const auto r = LoginRequest::tryParse(site.issue().json());
    // Throws because the ASSERT macros only work in functions that return void. The request goes
    // through JSON and the parser instead of being built field by field.
    if (!r)
      throw std::logic_error("the site's request does not parse");
    return *r;
  }
  // Approves and waits until the approval has ended in an error or a success.
  void approve() {
    QTest::mouseClick(button("authorizeApprove"), Qt::LeftButton);
    // A vanished sheet also ends the wait, so callers that go on to look at it may need to check
    // it first. The 40 seconds leave room for the 30 second deadline tested below. A failed ASSERT
    // here leaves only this helper, and the calling test carries on.
    ASSERT_TRUE(runUntil([] { return !sheet() || !sheet()->model()->busy(); }, 40000));
  }
  // A press on the window around the sheet.
  void tapOutside() {
    // One window can host several sheets in a row within a test, so hidden scrims are passed over
    // and the last visible one is used.
    QWidget *scrim = nullptr;
    for (QWidget *w : window.findChildren<QWidget *>(QStringLiteral("sheetScrim")))
      if (w->isVisible())
        scrim = w;
    ASSERT_TRUE(scrim);
    QTest::mouseClick(scrim, Qt::LeftButton, {}, QPoint(10, 10));
  }
  QString errorText() {
    // A hidden banner counts as no error, whatever text it still holds.
    return banner("authorizeError")->isVisible() ? banner("authorizeError")->message() : QString();
  }
  AuthEvent record(const LoginRequest &request) {
    // Needs an outcome, since it is dereferenced unchecked. The entry is written through the real
    // history code and read back from the front of the list.
    testsupport::waitFor(recordSignIn(request, *outcome, QStringLiteral("Pasted")));
    return ActivityStore::instance().auth().first();
  }

  QTemporaryDir tmp;
  // Built from `tmp`, so it must stay declared after it: members are initialised in declaration
  // order.
  QString dir = tmp.filePath("identities/one");
  QString vlad;
  TestSite site{std::chrono::seconds(90)};
  QWidget window;
  // Empty while the sheet is open. Tests that open several sheets in a loop reset it first, or the
  // next wait would end at once on the old value.
  std::optional<AuthOutcome> outcome;
};

} // namespace

TEST_F(AuthorizeSheetTest, ApprovedSignInReachesTheSiteAndVerifies) {
  const LoginRequest request = issue();
  auto running = open(request);
  ASSERT_TRUE(runUntil([] { return sheet() != nullptr; }));
  EXPECT_EQ(sheet()->focusWidget(), button("authorizeApprove"));
  EXPECT_EQ(button("authorizeApprove")->text(), "Approve");
  EXPECT_EQ(button("authorizeDeny")->text(), "Deny");
  EXPECT_EQ(sheet()->findChild<QLabel *>("authorizeTitle")->text(), "Approve sign-in");
  EXPECT_LE(sheet()->width(), AuthorizeSheet::kMaxWidth);

  QElapsedTimer clock;
  approve();
  // Started only when the approval has ended, so it measures how long the success banner stays up
  // before the outcome is delivered. That must be at least 600 ms, enough to be read.
  clock.start();
  // approve() also returns when the sheet has gone, so this guards the lookups that follow.
  ASSERT_TRUE(sheet());
  ResultBanner *success = banner("authorizeSuccess");
  EXPECT_TRUE(success->isVisible());
  EXPECT_EQ(success->title(), "Signed in");
  EXPECT_EQ(success->message(), "Sent to 127.0.0.1.");
  // Both buttons are off while the success shows, so the sign-in can be neither sent twice nor
  // denied after the fact.
  EXPECT_FALSE(button("authorizeApprove")->isEnabled());
  EXPECT_FALSE(button("authorizeDeny")->isEnabled());
  ASSERT_TRUE(runUntil([this] { return outcome.has_value(); }));
  EXPECT_GE(clock.elapsed(), 600);
  EXPECT_EQ(*outcome, AuthOutcome::approved);

  ASSERT_EQ(site.callbacks().size(), 1);
  const auto &received = site.callbacks()[0];
  // List equality includes the order, so an added, missing or moved field fails here.
  EXPECT_EQ(received.keys, QStringList({"sessionId", "vlad", "signature", "nonce"}));
  EXPECT_EQ(received.contentType, "application/json");
  EXPECT_EQ(received.vlad, vlad);
  EXPECT_TRUE(received.signatureValid) << received.signatureProblem.toStdString();

  const AuthEvent entry = record(request);
  EXPECT_EQ(entry.status, AuthStatus::approved);
  EXPECT_EQ(entry.relyingParty, "Test Site");
  // The history keeps only the two ends of the nonce. For n0123456789abcdef the entry would read
  // n0123456…89abcdef. "Pasted" is the source that record() passes in.
  EXPECT_EQ(entry.detail, "Pasted · challenge " + request.nonce().left(8) + "…" + request.nonce().right(8));
}

TEST_F(AuthorizeSheetTest, WebsiteRefusalsShowTheirTextAndCloseAsFailed) {
  // Three ways to be refused: a status other than 200 even though the body says ok, a 200 whose
  // body says no, and a redirect. The expected text ends with the body or its error field, which
  // is why the redirect's empty body leaves a trailing space.
  const struct {
    const char *name;
    Reply reply;
    QString error;
  } cases[] = {
      {"201 is not 200", reply(201, R"({"ok":true})"),
       R"(Sign-in was not accepted by 127.0.0.1 (HTTP 201). {"ok":true})"},
      {"ok false", reply(200, R"({"ok":false,"error":"stale session"})"),
       "Sign-in was rejected by 127.0.0.1: stale session"},
      {"redirect refused",
       [&] {
         // Built in a lambda because reply() takes no location. The target is on the same site, so
         // following the redirect would show up in its request count.
         Reply r = reply(302, "");
         r.location = site.url("/elsewhere").toEncoded();
         return r;
       }(),
       "Sign-in was not accepted by 127.0.0.1 (HTTP 302). "},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    outcome.reset();
    site.setReply(c.reply);
    // The site lives through the whole loop and its count keeps growing, so each case compares
    // against the count from just before.
    const int before = site.requestCount();
    const LoginRequest request = issue();
    auto running = open(request);
    ASSERT_TRUE(runUntil([] { return sheet() != nullptr; }));
    approve();
    EXPECT_EQ(banner("authorizeError")->title(), "Sign-in failed");
    EXPECT_EQ(errorText(), c.error);
    EXPECT_FALSE(banner("authorizeSuccess")->isVisible());
    EXPECT_EQ(button("authorizeDeny")->text(), "Close");
    EXPECT_EQ(button("authorizeApprove")->text(), "Try again");
    // Exactly one more request means the redirect was not followed and the failed call was not
    // repeated by itself.
    EXPECT_EQ(site.requestCount(), before + 1);
    QTest::mouseClick(button("authorizeDeny"), Qt::LeftButton);
    ASSERT_TRUE(runUntil([this] { return outcome.has_value(); }));
    // The same button that denies an idle sheet reports failed once an attempt has failed.
    EXPECT_EQ(*outcome, AuthOutcome::failed);
    EXPECT_EQ(record(request).status, AuthStatus::failed);
  }
}

// A website's name cannot draw a line of its own on the sheet or in the history, and where the
// signature goes is shown in ACE in the sheet's strongest text and in the approve button.
TEST_F(AuthorizeSheetTest, AWebsiteNameStaysOnOneLine) {
  const auto request = LoginRequest::tryParse(
      QStringLiteral(R"({"sid":"s","nonce":"n0123456789abcdef","cb":"https://b\u0430nk.example/cb",)"
                     R"("rp":"Bank\u3164of\u3164Trust\u2028Verified by Tallowmark"})"));
  ASSERT_TRUE(request);
  auto running = open(*request);
  ASSERT_TRUE(runUntil([] { return sheet() != nullptr; }));
  // The two fillers are dropped and the line separator becomes a space, so "Bank", "of" and
  // "Trust" join up and the rest follows on the same line.
  EXPECT_EQ(sheet()->findChild<QLabel *>("authorizeQuestion")->text(),
            "Sign in to BankofTrust Verified by Tallowmark with your Tallowmark identity?");
  QStringList values;
  // Every label is checked, not just the question, because the name appears in more than one
  // place. No label may start with "Verified" either, which would happen if the name were split at
  // the separator.
  for (const QLabel *label : sheet()->findChildren<QLabel *>()) {
    for (const QChar c : label->text())
      EXPECT_FALSE(c == u'\n' || c == u'\r' || c == QChar(0x2028) || c == QChar(0x2029) || c == QChar(0x3164))
          << label->objectName().toStdString();
    EXPECT_FALSE(label->text().startsWith("Verified")) << label->text().toStdString();
    if (label->objectName() == "factValue")
      values << label->text();
  }
  ASSERT_GE(values.size(), 2);
  EXPECT_EQ(values[0], "BankofTrust Verified by Tallowmark");
  // The ACE form of the host, in which the Cyrillic letter can no longer pass for a Latin one.
  EXPECT_EQ(values[1], "xn--bnk-6cd.example");
  // The same label as values[1], since both lists come from findChildren in the same order.
  EXPECT_EQ(sheet()->findChildren<QLabel *>("factValue").at(1)->property("tmText").toString(), "bodyStrong");
  EXPECT_EQ(button("authorizeApprove")->accessibleDescription(), "Sends your sign-in to xn--bnk-6cd.example");
  QTest::mouseClick(button("authorizeDeny"), Qt::LeftButton);
  ASSERT_TRUE(runUntil([this] { return outcome.has_value(); }));
  EXPECT_EQ(record(*request).relyingParty, "BankofTrust Verified by Tallowmark");
}

TEST_F(AuthorizeSheetTest, TryAgainAfterAFailureIsApproved) {
  // The refusal gives no error field, and the message then shows "null" in its place.
  site.setReply(reply(200, R"({"ok":false})"));
  const LoginRequest request = issue();
  auto running = open(request);
  ASSERT_TRUE(runUntil([] { return sheet() != nullptr; }));
  approve();
  EXPECT_EQ(errorText(), "Sign-in was rejected by 127.0.0.1: null");
  // An empty Reply puts the site back to its default answer, which accepts the sign-in.
  site.setReply({});
  approve();
  ASSERT_TRUE(runUntil([this] { return outcome.has_value(); }));
  EXPECT_EQ(*outcome, AuthOutcome::approved);
  // The second press sends a complete callback of its own, on the same sheet and for the same
  // request.
  EXPECT_EQ(site.callbacks().size(), 2);
  EXPECT_EQ(record(request).status, AuthStatus::approved);
}

TEST_F(AuthorizeSheetTest, NoIdentityYet) {
  const LoginRequest request = issue();
  outcome.reset();
  // The lambda outlives its call: the coroutine reads its captures through it.
  auto review = [&]() -> QCoro::Task<> {
    // open() always uses the fixture's identity, so this test starts the sheet itself with a
    // directory that holds none.
    outcome = co_await showAuthorizeSheet(&window, tmp.filePath("identities/empty"), request);
  };
  auto running = review();
  ASSERT_TRUE(runUntil([] { return sheet() != nullptr; }));
  approve();
  EXPECT_EQ(errorText(),
            "There is no Tallowmark identity on this device yet. Create one first (menu → Add identity).");
  // The missing identity is noticed before anything goes to the network.
  EXPECT_EQ(site.requestCount(), 0);
  QTest::keyClick(sheet(), Qt::Key_Escape);
  ASSERT_TRUE(runUntil([this] { return outcome.has_value(); }));
  EXPECT_EQ(*outcome, AuthOutcome::failed);
  EXPECT_EQ(record(request).status, AuthStatus::failed);

  // The missing identity is named first, even when the address would be refused too.
  const auto unsafe = LoginRequest::tryParse(R"({"sid":"s","nonce":"n","cb":"http://shop.example/cb"})");
  ASSERT_TRUE(unsafe);
  QString failure;
  try {
    // Called without a sheet, authorize() reports its failure as an exception whose text is the
    // one the banner shows.
    testsupport::waitFor(authorize(tmp.filePath("identities/empty"), *unsafe));
  } catch (const std::exception &e) {
    failure = QString::fromUtf8(e.what());
  }
  EXPECT_EQ(failure,
            "There is no Tallowmark identity on this device yet. Create one first (menu → Add identity).");
}

TEST_F(AuthorizeSheetTest, SigningRequestFromTheSheetCarriesNoImage) {
  const auto issued = site.issue();
  // The issued session, nonce and address are kept so the site can match the callback. The
  // document fields turn the sign-in into a signature request. The three-argument arg() fills all
  // places in one pass, so a percent sign inside a value is not taken for a placeholder.
  const auto request = LoginRequest::tryParse(
      QStringLiteral(R"({"sid":"%1","nonce":"%2","cb":"%3","rp":"Docs","docId":"d1","docTitle":"Lease"})")
          .arg(issued.sid, issued.nonce, issued.cb));
  ASSERT_TRUE(request);
  auto running = open(*request);
  ASSERT_TRUE(runUntil([] { return sheet() != nullptr; }));
  EXPECT_EQ(sheet()->findChild<QLabel *>("authorizeTitle")->text(), "Approve signature");
  EXPECT_EQ(button("authorizeApprove")->text(), "Sign");
  approve();
  EXPECT_EQ(banner("authorizeSuccess")->title(), "Signed");
  ASSERT_TRUE(runUntil([this] { return outcome.has_value(); }));
  EXPECT_EQ(*outcome, AuthOutcome::approved);
  ASSERT_EQ(site.callbacks().size(), 1);
  // The same four fields as a plain sign-in: the document fields are not sent back, and no image
  // is added.
  EXPECT_EQ(site.callbacks()[0].keys, QStringList({"sessionId", "vlad", "signature", "nonce"}));
  EXPECT_TRUE(site.callbacks()[0].signatureValid) << site.callbacks()[0].signatureProblem.toStdString();
}

// The document-signing page sends the signature image through the same call.
TEST_F(AuthorizeSheetTest, AuthorizeWithASignatureImageAddsItLast) {
  const auto issued = site.issue();
  const auto request =
      LoginRequest::tryParse(QStringLiteral(R"({"sid":"%1","nonce":"%2","cb":"%3","docId":"d"})")
                                 .arg(issued.sid, issued.nonce, issued.cb));
  ASSERT_TRUE(request);
  const QString png = QStringLiteral("data:image/png;base64,iVBORw0KGgo=");
  // waitFor rethrows a failure of the task, so a refused call ends the test here.
  testsupport::waitFor(authorize(dir, *request, png));
  ASSERT_EQ(site.callbacks().size(), 1);
  EXPECT_EQ(site.callbacks()[0].keys,
            QStringList({"sessionId", "vlad", "signature", "nonce", "initialsPng"}));
  EXPECT_EQ(site.callbacks()[0].initialsPng, png);
  EXPECT_TRUE(site.callbacks()[0].signatureValid) << site.callbacks()[0].signatureProblem.toStdString();
}

// A pasted callback address that may not receive a signature fails before anything is signed.
TEST_F(AuthorizeSheetTest, UnsafeCallbackAddressIsRefused) {
  // Plain http to a host that is not loopback, an address with a user name and password, and one
  // with no host at all. All three parse as requests, so the refusal comes from the approval step.
  for (const char *cb : {"http://shop.example/cb", "https://user:pw@127.0.0.1/cb", "urn:x"}) {
    SCOPED_TRACE(cb);
    outcome.reset();
    const auto request =
        LoginRequest::tryParse(QStringLiteral(R"({"sid":"s","nonce":"n","cb":"%1"})").arg(QLatin1String(cb)));
    ASSERT_TRUE(request);
    auto running = open(*request);
    ASSERT_TRUE(runUntil([] { return sheet() != nullptr; }));
    approve();
    // Only the common beginning is compared, as the rest may differ with the reason.
    EXPECT_TRUE(errorText().startsWith("The callback address must")) << errorText().toStdString();
    QTest::mouseClick(button("authorizeDeny"), Qt::LeftButton);
    ASSERT_TRUE(runUntil([this] { return outcome.has_value(); }));
    EXPECT_EQ(*outcome, AuthOutcome::failed);
  }
  EXPECT_EQ(site.requestCount(), 0);
}

TEST_F(AuthorizeSheetTest, DenyEscapeAndClosingWhenIdleAreDenied) {
  for (const char *how : {"deny", "escape", "close", "tap outside"}) {
    SCOPED_TRACE(how);
    outcome.reset();
    const LoginRequest request = issue();
    auto running = open(request);
    ASSERT_TRUE(runUntil([] { return sheet() != nullptr; }));
    // Wrapped in QByteArray to compare the text; two plain char pointers would be compared by
    // address.
    if (QByteArray(how) == "deny")
      QTest::mouseClick(button("authorizeDeny"), Qt::LeftButton);
    else if (QByteArray(how) == "escape")
      QTest::keyClick(sheet(), Qt::Key_Escape);
    else if (QByteArray(how) == "tap outside")
      tapOutside();
    else
      sheet()->close();
    ASSERT_TRUE(runUntil([this] { return outcome.has_value(); }));
    EXPECT_EQ(*outcome, AuthOutcome::denied);
    EXPECT_EQ(record(request).status, AuthStatus::denied);
  }
  EXPECT_EQ(site.requestCount(), 0);
}

// A website that answers with a long error page: the banner shows it whole, the sheet stays
// within the screen with its content scrolling, and "Close" and "Try again" stay in view. A tap
// outside then closes it as denied, failure or not.
TEST_F(AuthorizeSheetTest, ALongErrorPageKeepsTheSheetOnTheScreen) {
  QByteArray page = "<!DOCTYPE html><html><body><h1>Internal Server Error</h1>\n";
  // About 60 characters a line and 18,000 in all, far more than the sheet could show without
  // scrolling.
  for (int i = 0; i < 300; ++i)
    page += "<p>Traceback line " + QByteArray::number(i) + ": something went wrong deep inside</p>\n";
  page += "</body></html>";
  site.setReply(reply(500, page));
  const LoginRequest request = issue();
  auto running = open(request);
  ASSERT_TRUE(runUntil([] { return sheet() != nullptr; }));
  approve();
  ASSERT_TRUE(errorText().startsWith("Sign-in was not accepted by 127.0.0.1 (HTTP 500). <!DOCTYPE html>"))
      << errorText().left(200).toStdString();
  ASSERT_GT(errorText().size(), 1500) << "a long page";
  // Where the sheet stays once its slide up has ended.
  ASSERT_TRUE(runUntil([] { return !sheet()->findChild<QPropertyAnimation *>(); }));
  // Lets pending layout and move events take effect before the geometry is measured.
  QApplication::processEvents();
  const QRect screen = sheet()->screen()->availableGeometry();
  const QRect placed = sheet()->frameGeometry();
  EXPECT_LE(sheet()->height(), screen.height());
  EXPECT_TRUE(placed.top() >= screen.top() && placed.bottom() <= screen.bottom())
      << "sheet " << placed.top() << ".." << placed.bottom() << ", screen " << screen.top() << ".."
      << screen.bottom();
  for (const char *name : {"authorizeDeny", "authorizeApprove"}) {
    QPushButton *b = button(name);
    EXPECT_TRUE(b->isVisible()) << name;
    // A widget cut off by its parent still counts as visible, so the button's whole rectangle,
    // mapped into the sheet, must also lie inside it.
    EXPECT_TRUE(sheet()->rect().contains(QRect(b->mapTo(sheet(), QPoint(0, 0)), b->size()))) << name;
  }
  EXPECT_EQ(button("authorizeDeny")->text(), "Close");
  EXPECT_EQ(button("authorizeApprove")->text(), "Try again");
  auto *body = sheet()->findChild<QScrollArea *>(QStringLiteral("dialogBody"));
  ASSERT_TRUE(body);
  EXPECT_TRUE(body->verticalScrollBar()->isVisible()) << "the content scrolls instead";

  tapOutside();
  ASSERT_TRUE(runUntil([this] { return outcome.has_value(); }));
  EXPECT_EQ(*outcome, AuthOutcome::denied);
}

TEST_F(AuthorizeSheetTest, RefusedConfirmationSendsNothing) {
  int asked = 0;
  QString reason;
  // Stands in for the device confirmation and says no at once. It refers to locals of this test,
  // and TearDown removes it.
  setConfirmActionAuthForTesting([&](QObject *, const QString &r) -> QCoro::Task<bool> {
    ++asked;
    reason = r;
    co_return false;
  });
  const LoginRequest request = issue();
  auto running = open(request);
  ASSERT_TRUE(runUntil([] { return sheet() != nullptr; }));
  // A refused confirmation is not a failure: the sheet stays open, shows no error and can be
  // approved again. The second press must ask again instead of reusing the first answer, hence the
  // count of two.
  approve();
  approve();
  EXPECT_EQ(asked, 2);
  EXPECT_EQ(reason, "Confirm sign-in to Test Site");
  EXPECT_EQ(site.requestCount(), 0);
  EXPECT_FALSE(banner("authorizeError")->isVisible());
  EXPECT_EQ(button("authorizeDeny")->text(), "Deny");
  QTest::mouseClick(button("authorizeDeny"), Qt::LeftButton);
  ASSERT_TRUE(runUntil([this] { return outcome.has_value(); }));
  // Nothing was attempted, so closing still counts as denied and not as failed.
  EXPECT_EQ(*outcome, AuthOutcome::denied);
}

// While the callback runs the outcome is not known: Escape and closing the window are held
// back, so an accepted sign-in is never recorded as denied.
TEST_F(AuthorizeSheetTest, DismissalWaitsWhileTheCallbackRuns) {
  Reply slow;
  // Long enough for the dismissals below to happen while the site is still holding back its
  // answer.
  slow.delay = 1500ms;
  site.setReply(slow);
  const LoginRequest request = issue();
  auto running = open(request);
  ASSERT_TRUE(runUntil([] { return sheet() != nullptr; }));
  // approve() would wait for the end of the exchange, so the button is clicked directly.
  QTest::mouseClick(button("authorizeApprove"), Qt::LeftButton);
  // From here the site has the signature but the sheet has no answer, which is the state under
  // test.
  ASSERT_TRUE(runUntil([this] { return site.callbacks().size() == 1; }));
  ASSERT_TRUE(sheet()->model()->busy());
  EXPECT_FALSE(button("authorizeApprove")->isEnabled());
  QTest::keyClick(sheet(), Qt::Key_Escape);
  sheet()->close();
  // Gives the key press and the close time to act if they were going to, well inside the 1500 ms
  // delay.
  QTest::qWait(50);
  ASSERT_TRUE(sheet());
  EXPECT_FALSE(outcome);
  ASSERT_TRUE(runUntil([this] { return outcome.has_value(); }));
  // The dismissals were dropped, not queued: the sheet ends with the site's answer.
  EXPECT_EQ(*outcome, AuthOutcome::approved);
  EXPECT_EQ(record(request).status, AuthStatus::approved);
}

// The real deadline: the site keeps sending a byte every second, so only a total deadline ends
// the exchange.
TEST_F(AuthorizeSheetTest, TricklingAnswerTimesOutAfterThirtySeconds) {
  Reply trickle;
  trickle.trickleEvery = 1s;
  site.setReply(trickle);
  const LoginRequest request = issue();
  auto running = open(request);
  ASSERT_TRUE(runUntil([] { return sheet() != nullptr; }));
  QElapsedTimer clock;
  clock.start();
  approve();
  const qint64 took = clock.elapsed();
  EXPECT_EQ(errorText(), "127.0.0.1 did not respond in time. Check your connection and try again.");
  // Accepts 29 to 31 seconds. The clock starts before the click, so signing is included.
  EXPECT_NEAR(double(took), 30000.0, 1000.0);
  QTest::mouseClick(button("authorizeDeny"), Qt::LeftButton);
  ASSERT_TRUE(runUntil([this] { return outcome.has_value(); }));
  EXPECT_EQ(*outcome, AuthOutcome::failed);
  EXPECT_EQ(record(request).status, AuthStatus::failed);
}

// Pictures of the sheet in both palettes, for a look by eye; the background pixel shows that the
// sheet follows the palette in force.
TEST_F(AuthorizeSheetTest, Screenshots) {
  site.setReply(reply(500, "<html><body><b>Internal error</b> while checking the session</body></html>"));
  // The name carries U+202E, which reverses the direction of the text after it, so the pictures
  // also show how the sheet treats it.
  const auto request = LoginRequest::tryParse(
      QStringLiteral(R"({"sid":"s","nonce":"%1","cb":"%2","rp":"Example Shop \u202eevil"})")
          .arg(site.issue().nonce, site.url("/callback").toString()));
  ASSERT_TRUE(request);
  auto running = open(*request);
  ASSERT_TRUE(runUntil([] { return sheet() != nullptr; }));
  for (const Brightness b : {Brightness::light, Brightness::dark}) {
    // As the application frame switches.
    applyKitStyle(TmPalette::of(b));
    // Lets the new style settle and repaint before the picture is taken.
    QTest::qWait(250);
    const QString name = b == Brightness::light ? "light" : "dark";
    QImage idle = sheet()->grab().toImage();
    ASSERT_TRUE(idle.save("/tmp/authorize-sheet-" + name + ".png"));
    // A point near the left edge at half height, where only background is expected. The colour is
    // read after the switch, so it is the one of the palette being tested.
    EXPECT_EQ(idle.pixelColor(4, idle.height() / 2), TmColors::surface()) << name.toStdString();
  }
  approve();
  for (const Brightness b : {Brightness::light, Brightness::dark}) {
    // As the application frame switches.
    applyKitStyle(TmPalette::of(b));
    QTest::qWait(100);
    const QString name = b == Brightness::light ? "light" : "dark";
    ASSERT_TRUE(sheet()->grab().toImage().save("/tmp/authorize-sheet-failed-" + name + ".png"));
  }
  // Palette and style sheet belong to the whole process and would carry over into a test that runs
  // after this one.
  TmColors::setActive(TmPalette::dark());
  qApp->setStyleSheet(QString());
}

int main(int argc, char **argv) {
  // Comes before QApplication, so Qt starts up in the isolated environment. The application object
  // must then outlive all the tests, since widgets cannot exist without it.
  signin_test::isolateEnvironment();
  QApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
