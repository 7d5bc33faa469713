// The document-signing page and its relying-party identity, headless, against the loopback test
// website and the real core.
#include "SignInTestSupport.h"
#include "TestSite.h"
#include "Waits.h"
#include "platform/http/HttpClient.h"
#include "signin/CallbackPoster.h"
#include "signin/RpIdentity.h"
#include "signin/SignatureImages.h"
#include "signin/ui/DocumentSigningExperimentPage.h"
#include "signin/ui/RequestIngestPage.h"

#include "activity/ActivityStore.h"
#include "ambrel/Ambrel.h"
#include "ambrel/keys/KeyVault.h"
#include "identity/IdentityController.h"
#include "lock/ConfirmActionAuth.h"
#include "notify/NotificationService.h"
#include "platform/Preferences.h"
#include "settings/SettingsController.h"
#include "ui/Dialog.h"
#include "ui/MessageBarHost.h"
#include "ui/Navigator.h"
#include "ui/Page.h"
#include "ui/Palette.h"
#include "ui/Style.h"
#include "ui/Theme.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>

using namespace tallowmark;
using testsite::TestSite;

namespace {

// Lets a plain test body, which cannot co_await, run a coroutine to its end and take its result.
// An exception thrown in the task comes out of this call; the check for a failing
// ensureRpIdentity() below relies on that.
template <typename T> T await(QCoro::Task<T> task) {
  return testsupport::waitFor(std::move(task));
}

// A file that cannot be opened gives an empty array, not an error, so the website sees an empty
// log in that case.
QByteArray readFile(const QString &path) {
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

SettingsController &settings() {
  return SettingsController::instance();
}

IdentityController &identities() {
  return IdentityController::instance();
}

// Returns copies, so a record taken from the list stays usable after the identity itself is
// deleted. Tests read the size of this list to tell whether an identity was made, reused or
// removed.
QList<IdentityRecord> rpIdentities() {
  QList<IdentityRecord> out;
  for (const IdentityRecord &r : identities().identities())
    if (r.purpose == QLatin1String(kRpPurpose))
      out.append(r);
  return out;
}

// Gives each test its own temporary folder, freshly reset stores and its own loopback website. The
// stores, the confirmation hook and the HTTP authorities are process-wide, so whatever SetUp()
// puts in place has to be reset there or in TearDown(), or the next test would inherit it.
class DocumentSigningPageTest : public ::testing::Test {
protected:
  // The core is initialised once for the whole suite; the state that differs between tests is
  // redirected in SetUp().
  static void SetUpTestSuite() { await(ambrel::Ambrel::init()); }

  // Both folders are redirected before the first load() runs; a load that came earlier could read
  // data from outside the temporary folder.
  void SetUp() override {
    ASSERT_TRUE(tmp.isValid());
    platform::Preferences::instance().setStorageDirForTesting(tmp.filePath("prefs"));
    ActivityStore::instance().resetForTesting();
    await(ActivityStore::instance().load());
    identities().resetForTesting();
    identities().setAppDataDirForTesting(tmp.filePath("appdata"));
    await(identities().load());
    settings().resetForTesting();
    // The name jane.doe yields the initials JD, which the image test expects as the placeholder
    // and as the picture when nothing else is given.
    settings().mutate([](SettingsController &s) {
      s.defaultPeer.clear();
      s.displayName = QStringLiteral("jane.doe");
    });
    NotificationService::instance().resetForTesting();
    // Notifications land in the fixture's vector in the order they are raised, so a test can check
    // both their content and that none was raised.
    NotificationService::instance().setSinkForTesting(
        [this](const NotificationService::Shown &s) { shown.push_back(s); });
    await(NotificationService::instance().init());
    Dialog::clearAnswersForTesting();
    // Replaces the owner's confirmation: it notes the reason shown and answers with the confirm
    // member. The member is read at the time of each call, so a test can refuse one approval and
    // grant the next on the same page. The body does not suspend, so the reference parameter is
    // still valid when it is copied.
    setConfirmActionAuthForTesting([this](QObject *, const QString &reason) -> QCoro::Task<bool> {
      reasons.append(reason);
      co_return confirm;
    });

    site.start();
    // The website resolves a VLAD's log; here it reads it where the core wrote it.
    site.setLogSource([](const QString &v) -> std::optional<QByteArray> {
      // The two ways of having no log stay apart: an unknown VLAD gives nullopt, while a known one
      // whose file cannot be read gives empty bytes. The comparison ignores case, so the website
      // may send the VLAD in either form.
      for (const IdentityRecord &r : identities().identities())
        if (r.vlad.compare(v, Qt::CaseInsensitive) == 0)
          return readFile(identities().dirForId(r.id) + "/log/plog.bin");
      return std::nullopt;
    });
    // The website's certificates come from its own authority, which the HTTP client has to accept
    // before a callback can reach the loopback address. TearDown() takes the authority away again.
    platform::http::setTestAuthoritiesForTesting(QList<QSslCertificate>{site.certificates().authority});

    auto *layout = new QVBoxLayout(&window);
    layout->setContentsMargins(0, 0, 0, 0);
    // An empty widget serves as the root page, so popToRoot() removes the page under test and
    // leaves the navigator with something to show.
    nav = new Navigator(new QWidget, &window);
    layout->addWidget(nav);
    window.resize(900, 900);
    // Qt reports isVisible() as true only when a widget's ancestors are shown too, so the checks
    // on the delete button need a shown window even in a headless run.
    window.show();
  }

  // The confirmation hook holds a pointer to this fixture, so it is replaced by an empty function
  // before the fixture goes. The page is popped last, while the website and the temporary folder
  // still exist.
  void TearDown() override {
    platform::http::setTestAuthoritiesForTesting(std::nullopt);
    setConfirmActionAuthForTesting({});
    Dialog::clearAnswersForTesting();
    NotificationService::instance().resetForTesting();
    nav->popToRoot();
  }

  // Takes the request through its JSON text, the same form a user would paste. A failure throws
  // because the ASSERT macros work only in functions that return void.
  LoginRequest parse(const testsite::IssuedRequest &issued) {
    const auto r = LoginRequest::tryParse(issued.json());
    if (!r)
      throw std::logic_error("the site's request does not parse");
    return *r;
  }
  // By default the request names the document Lease and the field sig1. Passing an empty optional
  // leaves that part out, which changes the wording of messages and activity entries.
  LoginRequest signing(const std::optional<QString> &title = QStringLiteral("Lease"),
                       const std::optional<QString> &field = QStringLiteral("sig1")) {
    return parse(site.issueSigning(QStringLiteral("Test Site"), title, field));
  }

  // The page as the main window pushes it.
  DocumentSigningExperimentPage *open(std::optional<LoginRequest> request) {
    // The callback only counts. The tests show that it runs for a successful request the page was
    // opened with, and not for a pasted or failed one.
    page = new DocumentSigningExperimentPage(std::move(request), [this] { ++doneCalls; });
    // The push completes only when the page leaves the navigator, so waiting for it here would
    // block the test. The task is kept in a member instead.
    pushed = std::make_unique<QCoro::Task<QVariant>>(
        nav->push(new Page(QStringLiteral("Document signing"), page)));
    // settle() returns at once if the page is not busy, so the event loop gets a short turn first
    // for work that begins after the push.
    QTest::qWait(10);
    settle();
    return page;
  }
  // Searches below the signing page only, by object name and widget type, and gives null when
  // nothing matches. Tests use the null result to check that a row or button is absent.
  template <typename W = QPushButton> W *find(const char *name) { return page->findChild<W *>(name); }
  // The check on page makes the wait fail, not crash, if the page is deleted meanwhile. A failed
  // ASSERT here ends only this helper; the calling test carries on with the failure recorded.
  void settle() {
    ASSERT_TRUE(QTest::qWaitFor([this] { return page && !page->busy(); }, 40000));
  }
  // Returns after a refusal or a failure as well as after a success, so callers have to look at
  // result() to learn which it was.
  void approve() {
    find("signingRequestButton")->click();
    settle();
  }
  // Pastes the request on the page's own ingest page and waits for its handling.
  void paste(const QString &text) {
    find("signingPaste")->click();
    ASSERT_TRUE(QTest::qWaitFor([this] { return qobject_cast<RequestIngestPage *>(nav->top()); }, 5000));
    auto *ingest = qobject_cast<RequestIngestPage *>(nav->top());
    // The count is taken before review() so that the wait below ends on a new callback, not on one
    // left by an earlier request in the same test. Waiting for busy() alone could end too soon,
    // before the signing page has taken over the request.
    const qsizetype before = site.callbacks().size();
    ingest->field()->setPlainText(text);
    ingest->review();
    // Every pasted request here reaches the website.
    ASSERT_TRUE(QTest::qWaitFor([&] { return site.callbacks().size() > before; }, 40000));
    // The website records the callback before the page has dealt with its reply, so the page still
    // needs time to reach its result.
    settle();
    ASSERT_TRUE(page->result());
  }
  // Gives nullopt both when no callback has arrived and when the last one carried no image.
  std::optional<QString> lastImage() const {
    return site.callbacks().isEmpty() ? std::nullopt : site.callbacks().last().initialsPng;
  }

  QTemporaryDir tmp;
  TestSite site{std::chrono::seconds(110)};
  // Members are destroyed in reverse order, so the window and the pages in it go before the
  // website and the temporary folder they use.
  QWidget window;
  Navigator *nav = nullptr;
  // The page belongs to the widget tree once it is pushed; QPointer turns null when it is deleted
  // there.
  QPointer<DocumentSigningExperimentPage> page;
  std::unique_ptr<QCoro::Task<QVariant>> pushed;
  int doneCalls = 0;
  bool confirm = true;
  QStringList reasons;
  std::vector<NotificationService::Shown> shown;
};

} // namespace

// Follows one relying-party identity through its life by its VLAD: made at the first approval,
// used again for a pasted request, deleted, then replaced by one with a different VLAD.
TEST_F(DocumentSigningPageTest, FirstRequestMakesTheIdentityLaterOnesReuseItAndDeletionStartsAfresh) {
  // This identity is made first so that there is an active one, which the relying-party identity
  // must not displace.
  const IdentityRecord me = await(identities().addIdentity(QStringLiteral("Me"), QStringLiteral("personal")));
  open(signing());
  EXPECT_EQ(find("signingRequestButton")->text(), "Sign document");
  EXPECT_EQ(find<ResultBanner>("signingStatus")->title(), "Signature request from Test Site");
  EXPECT_FALSE(find("signingDelete")->isVisible()) << "no account yet";

  approve();
  ASSERT_TRUE(page->result());
  EXPECT_EQ(page->result()->kind, ResultKind::success) << page->result()->message.toStdString();
  EXPECT_EQ(page->result()->title, "Signed");
  EXPECT_EQ(page->result()->message, "Lease was signed and sent to 127.0.0.1.");
  EXPECT_EQ(doneCalls, 1);
  EXPECT_EQ(reasons, QStringList{"Confirm signature for Test Site"});
  ASSERT_EQ(site.callbacks().size(), 1);
  EXPECT_TRUE(site.callbacks()[0].signatureValid) << site.callbacks()[0].signatureProblem.toStdString();
  ASSERT_EQ(rpIdentities().size(), 1);
  const IdentityRecord rp = rpIdentities()[0];
  EXPECT_EQ(rp.nickname, "OpenSign account");
  EXPECT_EQ(site.callbacks()[0].vlad, rp.vlad);
  EXPECT_EQ(identities().activeId(), me.id) << "the active identity stays";
  EXPECT_TRUE(find("signingDelete")->isVisible());
  ASSERT_EQ(ActivityStore::instance().sign().size(), 1);
  const SignEvent event = ActivityStore::instance().sign()[0];
  EXPECT_EQ(event.title, "Lease");
  EXPECT_EQ(event.kind, SignKind::document);
  // The subtitle is put together from the way the request arrived, the website and the field. The
  // pasted request further down names no field, so its subtitle ends after the website: \"Pasted ·
  // Test Site\".
  EXPECT_EQ(event.subtitle, "Request · Test Site · field sig1");
  ASSERT_EQ(shown.size(), 1u) << "the signature raises its desktop notification";
  EXPECT_EQ(shown[0].category, NotifyCategory::sign);
  EXPECT_EQ(shown[0].title, "Signing activity");
  EXPECT_EQ(shown[0].body, "You signed Lease");

  // A pasted signing request: same identity, no done action.
  paste(site.issueSigning("Test Site", {}, {}).json());
  EXPECT_EQ(page->result()->message, "The document was signed and sent to 127.0.0.1.");
  EXPECT_EQ(doneCalls, 1);
  EXPECT_EQ(rpIdentities().size(), 1);
  EXPECT_EQ(site.callbacks().last().vlad, rp.vlad);
  // Index 0 is the newest event, so this is the pasted request, not the Lease entry checked above.
  EXPECT_EQ(ActivityStore::instance().sign()[0].title, "Document field");
  EXPECT_EQ(ActivityStore::instance().sign()[0].subtitle, "Pasted · Test Site");

  // Deleting: confirmed through the dialog; the next request makes a new identity.
  Dialog::queueNextAnswerForTesting(true);
  // The answer is queued before the click, so it is ready when the dialog asks.
  find("signingDelete")->click();
  ASSERT_TRUE(QTest::qWaitFor([this] { return !page->hasAccount(); }, 5000));
  EXPECT_EQ(Dialog::lastTitleForTesting(), "Delete this identity from this device?");
  EXPECT_FALSE(find("signingDelete")->isVisible());
  EXPECT_FALSE(page->result());
  EXPECT_TRUE(rpIdentities().isEmpty());
  EXPECT_FALSE(QDir(identities().dirForId(rp.id)).exists());
  EXPECT_TRUE(MessageBarHost::of(page)->isBarShown());

  // The same page serves this request without being reopened, which shows that deleting the
  // account leaves it ready for use.
  paste(site.issueSigning("Test Site", QStringLiteral("Lease 2"), {}).json());
  ASSERT_EQ(rpIdentities().size(), 1);
  EXPECT_NE(rpIdentities()[0].vlad, rp.vlad);
  EXPECT_EQ(site.callbacks().last().vlad, rpIdentities()[0].vlad);
  EXPECT_TRUE(site.callbacks().last().signatureValid);
}

TEST_F(DocumentSigningPageTest, TheImageIsTheStoredSignatureElseTypedElseDisplayNameInitials) {
  open(std::nullopt);
  EXPECT_FALSE(find("signingRequestButton"));
  EXPECT_EQ(find<ResultBanner>("signingStatus")->title(), std::nullopt);
  ASSERT_TRUE(find<QLineEdit>("signingInitials"));
  // The dot in jane.doe separates two name parts, and the first letter of each gives JD.
  EXPECT_EQ(find<QLineEdit>("signingInitials")->placeholderText(), "JD");
  EXPECT_EQ(find<QLineEdit>("signingInitials")->maxLength(), 4);

  // This picture uses the renderer's default arguments and the full name, so it differs from the
  // plain initials pictures expected in the other cases.
  const QString stored = await(renderTextSignaturePng(QStringLiteral("Jane Doe")));
  // The stored signature has to be the last case, because the check after the loop expects the
  // initials row to be hidden by it. Typed initials are trimmed, so \" QX \" gives QX, and with
  // neither a typed nor a display name the picture falls back to TM.
  const struct {
    const char *name;
    QString signature;
    QString typed;
    QString displayName;
    QString expectedText; // rendered plain at 68 unless the stored signature is expected
  } cases[] = {
      {"display name", {}, {}, QStringLiteral("jane.doe"), QStringLiteral("JD")},
      {"no name at all", {}, {}, {}, QStringLiteral("TM")},
      {"typed first", {}, QStringLiteral(" QX "), QStringLiteral("jane.doe"), QStringLiteral("QX")},
      {"stored signature first", stored, QStringLiteral("QX"), QStringLiteral("jane.doe"), {}},
  };
  for (const auto &c : cases) {
    settings().mutate([&c](SettingsController &s) {
      s.signaturePng = c.signature;
      s.displayName = c.displayName;
    });
    // Looked up again in each round, because storing a signature takes the row away. In the last
    // case QX may have no field to go into, and the stored picture has to win either way.
    if (QLineEdit *initials = find<QLineEdit>("signingInitials"))
      initials->setText(c.typed);
    paste(site.issueSigning("Test Site", {}, {}).json());
    ASSERT_EQ(page->result()->kind, ResultKind::success)
        << c.name << ": " << page->result()->message.toStdString();
    const QString expected =
        c.expectedText.isEmpty() ? stored : await(renderTextSignaturePng(c.expectedText, false, 68));
    EXPECT_EQ(lastImage(), expected) << c.name;
    EXPECT_GE(site.callbacks().last().initialsImageSize.width(), 240) << c.name;
    EXPECT_GE(site.callbacks().last().initialsImageSize.height(), 120) << c.name;
  }
  EXPECT_FALSE(find<QLineEdit>("signingInitials")) << "a stored signature hides the initials row";
}

TEST_F(DocumentSigningPageTest, OnlyFailedSignInsAreRecordedAndARefusalRecordsNothing) {
  open(signing());
  // The owner's refusal leaves the page without a result and the request still pending, so the
  // second approve() below works on the same request.
  confirm = false;
  approve();
  EXPECT_FALSE(page->result());
  EXPECT_EQ(find<ResultBanner>("signingStatus")->title(), "Signature request from Test Site");
  EXPECT_TRUE(site.callbacks().isEmpty());
  EXPECT_TRUE(rpIdentities().isEmpty()) << "nothing is made before the owner confirms";
  EXPECT_TRUE(ActivityStore::instance().sign().isEmpty());
  EXPECT_TRUE(ActivityStore::instance().auth().isEmpty());

  confirm = true;
  testsite::Reply refused;
  refused.status = 500;
  refused.body = "no";
  refused.contentType = "text/plain";
  // From here the website answers with an error until the reply is set back, so the pasted sign-in
  // below fails as well.
  site.setReply(refused);
  approve();
  ASSERT_TRUE(page->result());
  EXPECT_EQ(page->result()->kind, ResultKind::error);
  EXPECT_EQ(page->result()->title, "Signing failed");
  EXPECT_EQ(page->result()->message, "Signature was not accepted by 127.0.0.1 (HTTP 500). no");
  EXPECT_EQ(doneCalls, 0);
  EXPECT_TRUE(ActivityStore::instance().sign().isEmpty());
  EXPECT_TRUE(ActivityStore::instance().auth().isEmpty());
  EXPECT_TRUE(shown.empty()) << "a refused signature is not announced";

  // A pasted sign-in request is handled here too, with the relying-party identity.
  paste(site.issue().json());
  // A failed sign-in leaves an event with the status failed, whereas the failed signature above
  // left none in either list.
  EXPECT_EQ(page->result()->title, "Sign-in failed");
  ASSERT_EQ(ActivityStore::instance().auth().size(), 1);
  const AuthEvent failed = ActivityStore::instance().auth()[0];
  EXPECT_EQ(failed.status, AuthStatus::failed);
  EXPECT_EQ(failed.relyingParty, "Test Site");
  EXPECT_TRUE(failed.detail->startsWith("Pasted · challenge ")) << failed.detail->toStdString();

  // A default reply makes the website accept again, so the same page can show the successful path
  // after the failed one.
  site.setReply({});
  const testsite::IssuedRequest signIn = site.issue();
  paste(signIn.json());
  EXPECT_EQ(page->result()->title, "Signed in");
  EXPECT_EQ(page->result()->message, "You are signed in to Test Site.");
  EXPECT_EQ(ActivityStore::instance().auth()[0].status, AuthStatus::approved);
  // value(0) yields a default record when the list is empty, so a missing identity shows up as a
  // failed comparison and not as an out-of-range access.
  EXPECT_EQ(site.callbacks().last().vlad, rpIdentities().value(0).vlad);
  EXPECT_FALSE(site.callbacks().last().initialsPng) << "a sign-in carries no image";
  EXPECT_EQ(doneCalls, 0);
}

// No dialog answer is queued: removing takes effect without a question, and the message bar offers
// the way back.
TEST_F(DocumentSigningPageTest, RemoveClearsAtOnceAndCanBeUndone) {
  settings().mutate(
      [](SettingsController &s) { s.signaturePng = QStringLiteral("data:image/png;base64,AAAA"); });
  open(std::nullopt);
  EXPECT_EQ(find("signingAdopt")->text(), "Replace signature");
  EXPECT_FALSE(find<QLineEdit>("signingInitials"));
  find("signingRemove")->click();
  EXPECT_FALSE(settings().hasSignature());
  // The setting is cleared within the click, but the page's button text and initials row are
  // checked only after the event loop has run.
  QApplication::processEvents();
  EXPECT_EQ(find("signingAdopt")->text(), "Add your signature");
  EXPECT_TRUE(find<QLineEdit>("signingInitials"));
  MessageBarHost *host = MessageBarHost::of(page);
  ASSERT_TRUE(host && host->isBarShown());
  host->actionButton()->click();
  EXPECT_EQ(settings().signaturePng, "data:image/png;base64,AAAA");
}

// The relying-party identity as the next request finds it.
TEST_F(DocumentSigningPageTest, EnsureRpIdentityMendsAHalfMadeIdentity) {
  // With no identity active, the new one becomes active.
  const RpIdentity first = await(ensureRpIdentity());
  // The first test covers the opposite case, where an identity that is already active keeps its
  // place.
  EXPECT_EQ(identities().activeId(), first.id);
  EXPECT_EQ(await(ensureRpIdentity()).id, first.id) << "a complete one is used as it is";

  // Its log without its keys (a stop between generating and storing): made again.
  ASSERT_TRUE(QFile::remove(ambrel::KeyVault::wrappedPath(first.dir, QStringLiteral("primary"))));
  const RpIdentity again = await(ensureRpIdentity());
  // A different id with a count of one means that the half-made identity was removed, not left
  // beside the new one.
  EXPECT_NE(again.id, first.id);
  EXPECT_EQ(rpIdentities().size(), 1);
  EXPECT_FALSE(await(ambrel::KeyVault::primary(again.dir)).isEmpty());

  // A failure after generating removes what it made, so the next request starts clean.
  await(identities().remove(again.id));
  // Adds only the record, with no log or keys generated for it. ensureRpIdentity() has to pick up
  // this record and its folder for the obstacle placed below to matter.
  const IdentityRecord blocked = await(
      identities().addIdentity(QString::fromLatin1(kRpNickname), QString::fromLatin1(kRpPurpose), false));
  // The key folder is derived from the vault's own path function, so the test follows the vault's
  // layout and does not spell it out a second time.
  const QString keysDir =
      QFileInfo(ambrel::KeyVault::wrappedPath(identities().dirForId(blocked.id), "primary")).path();
  // Only the parent folder is created. The key folder itself is removed if present, so that an
  // ordinary file can take its name.
  QDir().mkpath(QFileInfo(keysDir).path());
  QDir(keysDir).removeRecursively();
  {
    QFile blocker(keysDir);
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly)); // a file where the key folder goes
  }
  EXPECT_ANY_THROW(await(ensureRpIdentity()));
  // The record is gone although it was added before the failing call, so the clean-up covers the
  // whole identity and not just its keys.
  EXPECT_TRUE(rpIdentities().isEmpty());
  const RpIdentity clean = await(ensureRpIdentity());
  EXPECT_FALSE(await(ambrel::KeyVault::primary(clean.dir)).isEmpty());
}

// Pictures of the page without and with a request and of its result banners, in both palettes,
// written when TM_SHOTS names a folder.
TEST_F(DocumentSigningPageTest, Screenshots) {
  const QString dir = qEnvironmentVariable("TM_SHOTS");
  if (dir.isEmpty())
    GTEST_SKIP() << "TM_SHOTS not set";
  // Takes each picture in the light and the dark palette, waiting briefly after the style change
  // so the widgets can repaint, and then goes back to light. A failed save ends only this lambda.
  const auto shoot = [&](const QString &name) {
    for (const Brightness b : {Brightness::light, Brightness::dark}) {
      applyKitStyle(TmPalette::of(b));
      QTest::qWait(80);
      ASSERT_TRUE(window.grab().save(dir + "/signing-" + name +
                                     (b == Brightness::light ? "-light" : "-dark") + ".png"));
    }
    applyKitStyle(TmPalette::light());
  };
  open(std::nullopt);
  shoot("empty");
  // The earlier page has to leave the navigator before open() replaces both the page pointer and
  // the kept push task.
  nav->popToRoot();
  open(signing());
  shoot("request");
  approve();
  shoot("signed");
  testsite::Reply refused;
  refused.status = 400;
  refused.body = R"({"ok":false,"error":"field sig1 is already signed"})";
  site.setReply(refused);
  nav->popToRoot();
  open(signing());
  approve();
  shoot("failed");
}

int main(int argc, char **argv) {
  // Has to come before QApplication is constructed, because Qt reads environment settings such as
  // the platform plugin at that point.
  signin_test::isolateEnvironment();
  QApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
