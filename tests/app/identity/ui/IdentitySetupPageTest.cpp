// The identity set-up page, headless, against the real core with a scripted network.
#include "tests/app/identity/IdentityScreenFixture.h"

#include "identity/ui/IdentitySetupPage.h"
#include "ui/widgets/ResultBanner.h"

#include "FileTestSupport.h"

#include <QDir>
#include <QKeySequence>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QToolButton>

using namespace tallowmark;
using namespace identitytest;

namespace {

// Drives the set-up form as a user would: a test opens the page, fills fields by object name,
// submits, and waits until the page closes or an error shows. open() starts the opener()
// coroutine, which awaits the page, stores its outcome in `result` and then sets `done`, so
// `result` has its final value once `done` is true. What the set-up did is read from the core's
// trace and records, from the identity controller, and from the files on disk. Errors and held
// outcomes on the core have to be set before the step they are meant to affect.
const QString kSignInRequest =
    QStringLiteral(R"({"sid":"s-1","nonce":"n-1","rp":"shop.example","cb":"https://shop.example/cb"})");

class IdentitySetupPageTest : public IdentityScreenFixture {
protected:
  // Pushes the page; the result lands in `result` once the page closes.
  IdentitySetupPage *open(bool allowRequest = true) {
    // Both are cleared before the new coroutine starts, since it writes to the same members. A
    // test that opens a second page must first close the old one and wait for `done`, or the old
    // opener could report into the new run.
    done = false;
    result.reset();
    // The task runs at once up to its first suspension, which is why the page can be read from the
    // top of the stack on the next line. Storing the task in a member keeps it beyond this call.
    running.emplace(opener(allowRequest));
    auto *page = qobject_cast<IdentitySetupPage *>(nav->top());
    EXPECT_NE(page, nullptr);
    return page;
  }

  // A member, not a lambda: a lambda's captures die with it while its coroutine still runs.
  QCoro::Task<void> opener(bool allowRequest) {
    // A local of the coroutine lives in its frame, so the string stays valid for as long as the
    // page is awaited.
    const QString purpose = QStringLiteral("personal");
    result = co_await openIdentitySetup(nav, purpose, allowRequest);
    done = true;
  }

  void type(IdentitySetupPage *page, const QString &objectName, const QString &text) {
    // The name is a single-line field and the request and bootstrap fields are multi-line, so the
    // lookup by the first type decides which setter applies. A name that fits neither type ends
    // this helper with a test failure.
    if (auto *line = find<QLineEdit>(page, objectName)) {
      line->setText(text);
      return;
    }
    auto *field = find<QPlainTextEdit>(page, objectName);
    ASSERT_NE(field, nullptr) << objectName.toStdString();
    field->setPlainText(text);
  }

  void submit(IdentitySetupPage *page) {
    QTest::mouseClick(find<QPushButton>(page, "setupSubmit"), Qt::LeftButton);
  }

  static std::optional<QString> errorShown(IdentitySetupPage *page) {
    // No banner and a hidden banner both mean that no error is shown. A visible banner with no
    // text would give an empty string, which still counts as an error shown.
    auto *banner = page->findChild<ResultBanner *>(QStringLiteral("setupError"));
    if (!banner || banner->isHidden())
      return std::nullopt;
    return banner->message();
  }

  QStringList identityFolders() const {
    // The names come back in QDir's sorted order, so lists taken before and after a step can be
    // compared directly. A directory that doesn't exist yet gives an empty list.
    return QDir(ids().identitiesDir()).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
  }

  bool done = false;
  std::optional<IdentitySetupResult> result;
  std::optional<QCoro::Task<void>> running;
};

TEST_F(IdentitySetupPageTest, ShowsTheFormWithTheDefaultPeerAndFocusesTheName) {
  SettingsController::instance().defaultPeer = QStringLiteral("/ip4/10.1.2.3/udp/1984/quic-v1");
  auto *page = open();
  runFor(20);
  EXPECT_EQ(find<QLabel>(page, "pageTitle")->text(), QStringLiteral("Set up your identity"));
  EXPECT_EQ(find<QPlainTextEdit>(page, "setupBootstrap")->toPlainText(),
            QStringLiteral("/ip4/10.1.2.3/udp/1984/quic-v1"));
  EXPECT_EQ(find<QLineEdit>(page, "setupName")->placeholderText(),
            QStringLiteral("e.g. your name, or \"Work\""));
  EXPECT_TRUE(find<QLineEdit>(page, "setupName")->hasFocus());
  EXPECT_TRUE(find<QPlainTextEdit>(page, "setupRequest")->isVisible()) << "the request section starts open";
  EXPECT_FALSE(find<QPlainTextEdit>(page, "setupBootstrap")->isVisible())
      << "the network section starts closed";
  EXPECT_EQ(find<QPushButton>(page, "setupSubmit")->text(), QStringLiteral("Create identity"));
  // Closing the page without submitting must still end the awaiting coroutine, with an empty
  // result instead of a record.
  page->finish();
  ASSERT_TRUE(runUntil([this] { return done; }));
  EXPECT_FALSE(result);
}

TEST_F(IdentitySetupPageTest, WithoutTheRequestSectionThereIsNoRequestField) {
  auto *page = open(false);
  // The section must be left out altogether, not merely hidden: a hidden field would still be
  // found here.
  EXPECT_EQ(find<QPlainTextEdit>(page, "setupRequest"), nullptr);
  EXPECT_EQ(find<QWidget>(page, "setupRequestSection"), nullptr);
}

TEST_F(IdentitySetupPageTest, RefusesBeforeCreatingAnything) {
  struct Case {
    const char *name;
    QString nickname;
    QString request;
    QString error;
    const char *fieldToFix;
  };
  // Each row breaks one rule alone. Three spaces count as no name, while the second row has a
  // valid name, so its refusal can come from the request text and nothing else.
  const Case cases[] = {
      {"blank name", QStringLiteral("   "), QString(), QStringLiteral("Enter a name for this identity."),
       "setupName"},
      {"not a request", QStringLiteral("Ada"), QStringLiteral("hello there"),
       QStringLiteral(
           "The pasted request isn't a Tallowmark request. Clear it, or copy it again from the website."),
       "setupRequest"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    auto *page = open();
    runFor(20); // shown, the name field focused
    type(page, "setupName", c.nickname);
    type(page, "setupRequest", c.request);
    const QByteArray listBefore = testsupport::readAll(listFile());
    submit(page);
    runFor(20);
    EXPECT_EQ(errorShown(page), c.error);
    EXPECT_EQ(QApplication::focusWidget(), find<QWidget>(page, c.fieldToFix))
        << "the keyboard is on the field to mend, not "
        << (QApplication::focusWidget() ? QApplication::focusWidget()->objectName().toStdString()
                                        : "nothing");
    // An empty trace shows that the refusal came before key generation was even asked for; the
    // folder and list checks below cover what reaches the disk.
    EXPECT_TRUE(core->trace.isEmpty()) << core->trace.join(",").toStdString();
    EXPECT_TRUE(identityFolders().isEmpty());
    EXPECT_EQ(testsupport::readAll(listFile()), listBefore);
    page->finish();
    ASSERT_TRUE(runUntil([this] { return done; }));
  }
}

TEST_F(IdentitySetupPageTest, ClearingAnUnreadableRequestAllowsTheSetUp) {
  auto *page = open();
  type(page, "setupName", QStringLiteral("Ada"));
  type(page, "setupRequest", QStringLiteral("not a request"));
  submit(page);
  runFor(20);
  ASSERT_TRUE(errorShown(page));
  // An empty request field means no request at all, so the same form now goes through and hands
  // back no pending request.
  type(page, "setupRequest", QString());
  submit(page);
  ASSERT_TRUE(runUntil([this] { return done; }));
  ASSERT_TRUE(result);
  EXPECT_FALSE(result->pendingRequest);
}

TEST_F(IdentitySetupPageTest, APastedRequestIsShownAndHandedBack) {
  auto *page = open();
  type(page, "setupName", QStringLiteral("Ada"));
  type(page, "setupRequest", kSignInRequest);
  auto *banner = page->findChild<ResultBanner *>(QStringLiteral("setupRequestBanner"));
  ASSERT_FALSE(banner->isHidden());
  EXPECT_EQ(banner->title(), QStringLiteral("Sign-in request from shop.example"));
  EXPECT_EQ(banner->message(),
            QStringLiteral("You'll review it after setup. Nothing is signed without your approval."));
  // In a Qt button text "&&" stands for one visible "&"; a single one would turn the next
  // character into a shortcut.
  EXPECT_EQ(find<QPushButton>(page, "setupSubmit")->text(),
            QStringLiteral("Create identity && review request"));
  // Every change is read again: a signing request names itself so.
  type(page, "setupRequest",
       QStringLiteral(
           R"({"sid":"s","nonce":"n","rp":"docs.example","cb":"https://docs.example/cb","t":"sign"})"));
  // The same banner is updated in place: "t":"sign" changes the wording from sign-in to signature,
  // and "rp" supplies the new site name.
  EXPECT_EQ(banner->title(), QStringLiteral("Signature request from docs.example"));
  submit(page);
  ASSERT_TRUE(runUntil([this] { return done; }));
  ASSERT_TRUE(result && result->pendingRequest);
  // The request handed back is the one last in the field, docs.example, not the shop.example one
  // pasted first.
  EXPECT_EQ(result->pendingRequest->rp(), QStringLiteral("docs.example"));
}

TEST_F(IdentitySetupPageTest, ClearedBootstrapMakesALocalOnlyIdentity) {
  auto *page = open();
  type(page, "setupName", QStringLiteral("  Ada  "));
  type(page, "setupBootstrap", QStringLiteral("  "));
  submit(page);
  ASSERT_TRUE(runUntil([this] { return done; }));
  ASSERT_TRUE(result);
  // A missing peer is reported through publishError although nothing was attempted; the zero
  // connect and publish counts below show that the network was left alone.
  EXPECT_EQ(result->publishError, QStringLiteral("No bootstrap peer set — not published."));
  EXPECT_EQ(result->record.nickname, QStringLiteral("Ada"));
  EXPECT_TRUE(result->record.vladHex.isEmpty()) << "the record as it was made";
  EXPECT_EQ(core->count("netConnect"), 0);
  EXPECT_EQ(core->count("netPublishIdentity"), 0);
  // The stored record is fetched again because the one in the result was taken before the vlad was
  // filled in. There the hex form has 98 digits, which is 49 bytes.
  const auto active = ids().active();
  ASSERT_TRUE(active);
  EXPECT_EQ(active->id, result->record.id);
  EXPECT_EQ(active->bootstrap, QString());
  EXPECT_EQ(active->vladHex.size(), 98);
  EXPECT_FALSE(active->vlad.isEmpty());
}

TEST_F(IdentitySetupPageTest, PublishesThroughTheBootstrapPeerWhileTheFormIsBlocked) {
  const QString peer = QStringLiteral("/ip4/127.0.0.1/udp/1984/quic-v1/p2p/12D3KooWTest");
  // Set before submitting, so the publish stops midway and the busy form can be examined. Without
  // it the page could close before the checks run.
  core->publishHeld = std::make_shared<SharedOutcome<bool>>();
  auto *page = open();
  type(page, "setupName", QStringLiteral("Ada"));
  type(page, "setupBootstrap", peer);
  auto *button = find<QPushButton>(page, "setupSubmit");
  QStringList labels;
  // Connected after the typing, so the list starts with the first label that follows submit.
  // Repeats are dropped when the label equals the last one kept, because one step may signal
  // several changes.
  QObject::connect(page->model(), &IdentitySetupModel::changed, page, [&] {
    // What the button shows: "&&" is one "&", and no letter is taken as a shortcut.
    EXPECT_TRUE(QKeySequence::mnemonic(button->text()).isEmpty()) << button->text().toStdString();
    const QString shownText = QString(button->text()).replace(QStringLiteral("&&"), QStringLiteral("&"));
    if (labels.isEmpty() || labels.back() != shownText)
      labels << shownText;
  });
  submit(page);
  // The core writes its trace entry before it waits, so a count of 1 means the publish has begun
  // and is now held.
  ASSERT_TRUE(runUntil([&] { return core->count("netPublishIdentity") == 1; }));
  // Busy: the page stays, whatever the user does.
  EXPECT_FALSE(button->isEnabled());
  EXPECT_FALSE(find<QLineEdit>(page, "setupName")->isEnabled());
  EXPECT_FALSE(find<QToolButton>(page, "pageBack")->isEnabled());
  QTest::keyClick(page, Qt::Key_Escape);
  runFor(10);
  EXPECT_EQ(nav->top(), page);
  // Releases the held publish; from here the set-up can finish and close the page.
  core->publishHeld->set(true);
  ASSERT_TRUE(runUntil([this] { return done; }));
  // The last entry is the idle label: the form leaves its busy state before the page is gone.
  EXPECT_EQ(labels,
            (QStringList{QStringLiteral("Generating keys & genesis entry…"),
                         QStringLiteral("Connecting to the network…"),
                         QStringLiteral("Publishing your identity…"), QStringLiteral("Create identity")}));
  ASSERT_TRUE(result);
  EXPECT_FALSE(result->publishError);
  ASSERT_EQ(core->connects.size(), 1u);
  EXPECT_EQ(core->connects[0].bootstrap, peer);
  EXPECT_EQ(core->connects[0].folder, ids().dirForId(result->record.id));
  EXPECT_EQ(ids().active()->bootstrap, peer);
}

TEST_F(IdentitySetupPageTest, APublishFailureIsTheResultsAndTheIdentityStays) {
  core->publishError = QStringLiteral("offline");
  auto *page = open();
  type(page, "setupName", QStringLiteral("Ada"));
  submit(page);
  ASSERT_TRUE(runUntil([this] { return done; }));
  ASSERT_TRUE(result);
  // A failed publish still closes the page with a result, unlike a failed generation, which keeps
  // the form open. The checks below confirm that the new identity is active and its wrapped
  // primary key is on disk.
  EXPECT_EQ(result->publishError, QStringLiteral("offline"));
  EXPECT_EQ(ids().activeId(), result->record.id);
  EXPECT_TRUE(QFileInfo::exists(ambrel::KeyVault::wrappedPath(ids().dirForId(result->record.id), "primary")));
}

TEST_F(IdentitySetupPageTest, TheNewIdentityIsAnnouncedOnlyOnceItsKeysAndVladAreStored) {
  // Gives the controller an active identity from the start, which the handler below relies on when
  // it reads active() without a check.
  makeIdentity(QStringLiteral("First"));
  QStringList seen;
  QObject::connect(&ids(), &IdentityController::changed, window, [&] {
    const auto active = ids().active();
    const QString dir = ids().dirForId(active->id);
    // Notes what a listener would find at the moment of the signal. An announcement made too early
    // would read "Second without vlad without keys".
    seen << active->nickname + (active->vladHex.isEmpty() ? " without vlad" : "") +
                (QFileInfo::exists(ambrel::KeyVault::wrappedPath(dir, "encrypt")) ? "" : " without keys");
  });
  auto *page = open();
  type(page, "setupName", QStringLiteral("Second"));
  submit(page);
  ASSERT_TRUE(runUntil([this] { return done; }));
  // One entry means one signal for the whole set-up. A signal sent before the switch would have
  // added "First" in front.
  EXPECT_EQ(seen, QStringList{QStringLiteral("Second")});
}

TEST_F(IdentitySetupPageTest, AFailedGenerationLeavesNothingAndKeepsTheActiveIdentity) {
  makeIdentity(QStringLiteral("First"));
  const IdentityRecord second = makeIdentity(QStringLiteral("Second"));
  // The user works as the second identity, which is not the first in the list.
  await(ids().setActive(second.id));
  // Taken after both identities exist and the second is active, so any difference later comes from
  // the failed attempt. The spy below is likewise created late, to leave out the signals of this
  // preparation.
  const QByteArray listBefore = testsupport::readAll(listFile());
  const QStringList foldersBefore = identityFolders();
  QSignalSpy changed(&ids(), &IdentityController::changed);
  core->generateError = QStringLiteral("entropy source unavailable");

  auto *page = open();
  type(page, "setupName", QStringLiteral("Third"));
  submit(page);
  ASSERT_TRUE(runUntil([&] { return errorShown(page).has_value(); }));
  EXPECT_EQ(errorShown(page), QStringLiteral("entropy source unavailable"));
  EXPECT_EQ(page->findChild<ResultBanner *>(QStringLiteral("setupError"))->title(),
            QStringLiteral("Couldn't create the identity"));
  EXPECT_EQ(identityFolders(), foldersBefore);
  EXPECT_EQ(testsupport::readAll(listFile()), listBefore);
  EXPECT_EQ(ids().activeId(), second.id);
  EXPECT_EQ(changed.count(), 0);
  EXPECT_FALSE(done);
  // The form is usable again and a second try goes through.
  EXPECT_TRUE(find<QPushButton>(page, "setupSubmit")->isEnabled());
  EXPECT_EQ(find<QPushButton>(page, "setupSubmit")->text(), QStringLiteral("Create identity"));
  // The keyboard is back in the name field, where Return tries again.
  auto *name = find<QLineEdit>(page, "setupName");
  EXPECT_TRUE(name->hasFocus());
  core->generateError.reset();
  QTest::keyClick(name, Qt::Key_Return);
  ASSERT_TRUE(runUntil([this] { return done; }));
  ASSERT_TRUE(result);
  // Two from the preparation and one from the second try; the failed try must not have left a
  // fourth.
  EXPECT_EQ(ids().identities().size(), 3);
  EXPECT_EQ(ids().active()->nickname, QStringLiteral("Third"));
}

TEST_F(IdentitySetupPageTest, TheFirstIdentityMovesTheFullPeerBeforeItPublishes) {
  // With no identity yet the full peer runs in the "default" folder, the state from which the
  // first set-up has to move it.
  await(PeerNodeController::instance().start());
  ASSERT_EQ(core->startFolders.size(), 1);
  EXPECT_EQ(core->startFolders[0], ids().identitiesDir() + QStringLiteral("/default"));
  // Drops the first start from the trace, so the positions compared below belong to the move.
  // startFolders isn't cleared, which is why the move is expected as its second entry.
  core->trace.clear();
  auto *page = open();
  type(page, "setupName", QStringLiteral("Ada"));
  submit(page);
  ASSERT_TRUE(runUntil([this] { return done; }));
  ASSERT_TRUE(result);
  const QString dir = ids().dirForId(result->record.id);
  ASSERT_EQ(core->startFolders.size(), 2);
  EXPECT_EQ(core->startFolders[1], dir);
  const qsizetype start = core->trace.lastIndexOf(QStringLiteral("peerNodeStart"));
  EXPECT_LT(core->trace.indexOf(QStringLiteral("peerNodeStop")), start);
  // For a trace holding peerNodeStop, peerNodeStart and netConnect in that order the positions are
  // 0, 1 and 2. If netConnect never came, its position would be -1 and this would fail too.
  EXPECT_LT(start, core->trace.indexOf(QStringLiteral("netConnect"))) << core->trace.join(",").toStdString();
  EXPECT_FALSE(PeerNodeController::instance().inFallbackFolder());
}

} // namespace
