// The contact screens: adding by VLAD, the details sheet, and the share sheet whose QR code is
// read back by zbarimg.
#include "messaging/ChatTransport.h"
#include "messaging/ui/AddContactPage.h"
#include "messaging/ui/BusyButton.h"
#include "messaging/ui/ContactSheets.h"
#include "messaging/ui/QrCodeView.h"

#include "Waits.h"

#include "ChatTestSupport.h"
#include "base/TextHelpers.h"
#include "messaging/Messaging.h"
#include "messaging/MessagingStore.h"
#include "platform/Preferences.h"
#include "ui/MessageBarHost.h"
#include "ui/Navigator.h"
#include "ui/Palette.h"
#include "ui/Sheet.h"
#include "ui/Style.h"
#include "ui/Theme.h"
#include "ui/widgets/ResultBanner.h"

#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QFocusEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProcess>
#include <QPushButton>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QToolButton>

#include <QCoro/QCoroTimer>

#include <gtest/gtest.h>

using namespace tallowmark;

namespace {

using chattest::kOwner;
// Plays the user on the contact pages and sheets with simulated keys and clicks, then checks what
// they show, what lands on the clipboard and what the messaging store holds. A fixture supplies a
// transport whose add and resolve calls are replaced by coroutines that work on the store alone.
// Opening a screen returns something to wait on, so a test opens it, acts on it and waits for that
// result only afterwards; waiting first would leave nothing to close the screen. Widgets are found
// by object name, so renaming one in the screens breaks these tests.
const OwnerContext kActing{QStringLiteral("/f"), kOwner, QStringLiteral("/boot")};

using chattest::runUntil;

// Looks through the visible top-level windows, testing each window's own name before its
// descendants. A window whose name fits but whose type doesn't ends the search with null, while a
// child of the wrong type is passed over. Only the window's visibility is tested, so a child that
// is found may itself be hidden.
template <typename T = QWidget> T *topFind(const char *name) {
  for (QWidget *top : QApplication::topLevelWidgets())
    if (top->isVisible()) {
      if (top->objectName() == QLatin1String(name))
        return qobject_cast<T *>(top);
      if (auto *w = top->findChild<T *>(QString::fromLatin1(name)))
        return w;
    }
  return nullptr;
}

// Keeps the scripted transport, the window and the temporary directory together for one test. The
// transport's lambdas capture this fixture, so no page may call them after it is gone; TearDown
// destroys the widgets while the members still exist.
class ContactScreens : public ::testing::Test {
protected:
  void SetUp() override {
    ASSERT_TRUE(tmp.isValid());
    // Redirected before the store is reset and loaded, so that whatever those steps read or write
    // through the preferences stays in this test's own directory.
    platform::Preferences::instance().setStorageDirForTesting(tmp.filePath(QStringLiteral("prefs")));
    MessagingStore::instance().resetForTesting();
    testsupport::waitFor(MessagingStore::instance().load());
    // Stores the contact as the transport does once the network answered.
    addContact = [this](OwnerContext ctx, QString nickname,
                        QString vlad) -> QCoro::Task<std::optional<QString>> {
      const QString owner = ctx.id;
      added << vlad;
      if (addError)
        co_return addError;
      // Trimmed and lowercased, so a typed "  AB01CD02EF03  " is stored as "ab01cd02ef03".
      const QString clean = vlad.trimmed().toLower();
      // The answer follows the transport's convention: a string is the error text for the page to
      // show, and nullopt means success. A VLAD of spaces alone ends up here too.
      if (clean.isEmpty())
        co_return QStringLiteral("Enter the contact's VLAD.");
      const Contact c{owner, clean, nickname.trimmed(), false, true, true};
      co_await MessagingStore::instance().addOrUpdateContact(c);
      co_return std::nullopt;
    };
    // What the pages hold: a test may answer differently later.
    transport.addContact = [this](OwnerContext ctx, QString nickname, QString vlad) {
      // Goes through the member at call time, so assigning a new function to addContact also
      // reaches a page that is already open.
      return addContact(std::move(ctx), std::move(nickname), std::move(vlad));
    };
    // Renames only a contact the store already has, looking the VLAD up exactly as given. The
    // missing-contact answer is what the details sheet gets when the contact was deleted while it
    // was open.
    transport.resolveContact = [this](OwnerContext ctx, QString nickname,
                                      QString vlad) -> QCoro::Task<std::optional<QString>> {
      const QString owner = ctx.id;
      resolved << nickname;
      if (!MessagingStore::instance().contact(owner, vlad))
        co_return QStringLiteral("That contact no longer exists.");
      co_await MessagingStore::instance().setContactNickname(owner, vlad, nickname);
      co_return std::nullopt;
    };
    root = std::make_unique<QWidget>();
    root->resize(700, 700);
    new MessageBarHost(root.get());
    // Both the navigator and the message bar host take root as their parent, so resetting root
    // deletes them; nav must not be used after that.
    nav = new Navigator(new QWidget, root.get());
    nav->resize(700, 700);
    root->show();
  }
  void TearDown() override {
    // The widgets go first, so no open page is left to react when the store is emptied under it.
    root.reset();
    MessagingStore::instance().resetForTesting();
  }

  // Declared first and therefore destroyed last, after the other members that may still refer to
  // its directory.
  QTemporaryDir tmp;
  std::unique_ptr<QWidget> root;
  Navigator *nav = nullptr;
  // What the two calls were given, in call order: added keeps the VLAD before trimming, resolved
  // keeps the nickname.
  QStringList added, resolved;
  std::optional<QString> addError;
  std::function<QCoro::Task<std::optional<QString>>(OwnerContext, QString, QString)> addContact;
  // Starts as the regular messaging transport; SetUp replaces two of its calls and leaves the rest
  // as they are.
  ChatTransport transport = ChatTransport::messaging();
};

TEST_F(ContactScreens, AddContactKeepsTheNicknameOnErrorAndClosesWithTheContact) {
  auto *page = new AddContactPage(transport, kActing);
  auto result = nav->push(page);
  // Focus arrives while events are handled, not within push(), so typing has to wait for it.
  ASSERT_TRUE(runUntil([&] { return QApplication::focusWidget() == page->nicknameField(); }));
  QTest::keyClicks(page->nicknameField(), QStringLiteral("Mike"));
  QTest::keyClick(page->nicknameField(), Qt::Key_Return);
  EXPECT_EQ(QApplication::focusWidget(), page->vladField()) << "Return moves to the VLAD";
  // The VLAD field is still empty, so this submit takes the blank branch of the fixture's
  // addContact and the page has to stay open with its error.
  QTest::keyClick(page->vladField(), Qt::Key_Return);
  ASSERT_TRUE(runUntil([&] { return page->errorBanner()->isVisible(); }));
  EXPECT_EQ(page->errorBanner()->title(), "Couldn't add contact");
  EXPECT_EQ(page->errorBanner()->message(), "Enter the contact's VLAD.");
  EXPECT_EQ(page->nicknameField()->text(), "Mike");
  EXPECT_FALSE(page->isBusy());
  // The keyboard is back on the VLAD, where Return tries again.
  EXPECT_EQ(QApplication::focusWidget(), page->vladField());

  const QString vlad = QStringLiteral("AB01CD02EF03");
  // The nickname isn't typed again: the "Mike" expected in the result must have survived the
  // failed attempt.
  QTest::keyClicks(page->vladField(), QStringLiteral("  ") + vlad + QStringLiteral("  "));
  QTest::keyClick(page->vladField(), Qt::Key_Return);
  const QVariant closed = testsupport::waitFor(std::move(result));
  // Checked first because value() on a variant of another type gives a default Contact, and the
  // expectations below would then fail with misleading text.
  ASSERT_TRUE(closed.canConvert<Contact>());
  EXPECT_EQ(closed.value<Contact>().vladHex, vlad.toLower());
  EXPECT_EQ(closed.value<Contact>().nickname, "Mike");
}

TEST_F(ContactScreens, VladFieldAndPasteTakeAtMost512Characters) {
  auto *page = new AddContactPage(transport, kActing);
  nav->push(page);
  // Assistive technology reads each field by its label, and the frame the VLAD field shares
  // with "Paste" shows its focus ring.
  EXPECT_EQ(page->findChild<QLabel *>("addContactVladLabel")->buddy(), page->vladField());
  EXPECT_EQ(page->findChild<QLabel *>("addContactNicknameLabel")->buddy(),
            page->findChild<QLineEdit *>("addContactNickname"));
  // Sent straight to the field, so the focus ring check doesn't depend on the window being active.
  QFocusEvent in(QEvent::FocusIn, Qt::TabFocusReason);
  QApplication::sendEvent(page->vladField(), &in);
  EXPECT_EQ(page->findChild<QWidget *>("addContactVladBox")->property("tmFocusWithin").toString(), "true");
  QApplication::clipboard()->clear();
  page->vladField()->setPlainText(QStringLiteral("kept"));
  page->findChild<QPushButton *>("addContactPaste")->click();
  EXPECT_EQ(page->vladField()->toPlainText(), "kept") << "an empty clipboard changes nothing";
  QApplication::clipboard()->setText(QStringLiteral("  ab12  "));
  // The paste replaces the old "kept" and drops the spaces around the text, leaving four
  // characters.
  page->paste();
  EXPECT_EQ(page->vladField()->toPlainText(), "ab12");
  QApplication::clipboard()->setText(QString(600, QLatin1Char('a')));
  page->paste();
  EXPECT_EQ(page->vladField()->toPlainText().size(), AddContactPage::kMaxVladChars);
  // Sets the text without paste(), which shows that the field enforces the limit itself and not
  // just the paste code.
  page->vladField()->setPlainText(QString(700, QLatin1Char('b')));
  EXPECT_EQ(page->vladField()->toPlainText().size(), AddContactPage::kMaxVladChars);

  // While resolving the form ignores input.
  auto gate = std::make_shared<bool>(false);
  // Each turn awaits a 5 ms timer, giving the event loop back; a plain loop on the gate would hang
  // the test. The coroutine reaches gate through the closure stored in addContact, so that
  // function must not be replaced until the coroutine has ended.
  addContact = [gate](OwnerContext, QString, QString) -> QCoro::Task<std::optional<QString>> {
    while (!*gate) {
      QTimer timer;
      timer.setSingleShot(true);
      timer.start(5);
      co_await timer;
    }
    co_return QStringLiteral("Couldn't find that identity on the network. Is it published?");
  };
  // The coroutine runs until its first wait before submit() returns, so the busy state can be
  // checked at once, without handling events.
  page->submit();
  EXPECT_TRUE(page->isBusy());
  EXPECT_EQ(page->submitButton()->label(), "Resolving on the network…");
  EXPECT_FALSE(page->vladField()->isEnabled());
  *gate = true;
  ASSERT_TRUE(runUntil([&] { return !page->isBusy(); }));
  EXPECT_EQ(page->submitButton()->label(), "Resolve & add");
  EXPECT_EQ(page->errorBanner()->message(), "Couldn't find that identity on the network. Is it published?");
}

TEST_F(ContactScreens, DetailsOfAnUnnamedContactRenameAndGone) {
  const QString vlad = QStringLiteral("ab12ab12ab12ab12");
  // Stored with an empty nickname, which gives the "Unknown contact" subtitle and the longer
  // explanation.
  testsupport::waitFor(
      MessagingStore::instance().addOrUpdateContact(Contact{kOwner, vlad, QString(), false, true}));
  auto done = showContactDetails(root.get(), transport, kActing, vlad);
  ASSERT_TRUE(runUntil([] { return topFind("contactDetailsSheet") != nullptr; }));
  EXPECT_EQ(topFind<QLabel>("contactDetailsSubtitle")->text(), "Unknown contact");
  EXPECT_TRUE(topFind<QLabel>("contactDetailsExplain")
                  ->text()
                  .startsWith("This contact doesn't have a nickname yet."));
  auto *nickname = topFind<QLineEdit>("contactDetailsNickname");
  ASSERT_TRUE(runUntil([&] { return QApplication::focusWidget() == nickname; }));
  EXPECT_EQ(topFind<QToolButton>("contactDetailsCopy")->toolTip(), "Copy VLAD");
  QTest::keyClicks(nickname, QStringLiteral("Bea"));
  QTest::keyClick(nickname, Qt::Key_Return);
  // A successful save closes the sheet by itself, so the wait ends without a call to finish().
  testsupport::waitFor(std::move(done));
  EXPECT_EQ(resolved, QStringList{"Bea"});
  EXPECT_EQ(MessageBarHost::of(root.get())->barText(), "Contact resolved and saved");
  EXPECT_EQ(MessagingStore::instance().contact(kOwner, vlad)->nickname, "Bea");

  // Named now; deleted meanwhile: the sheet says so and stays.
  ASSERT_TRUE(runUntil([] { return topFind("contactDetailsSheet") == nullptr; }));
  // Opened only once the first sheet is gone; otherwise topFind could return the closing one, as
  // both have the same object name.
  auto again = showContactDetails(root.get(), transport, kActing, vlad);
  ASSERT_TRUE(runUntil([] { return topFind("contactDetailsSheet") != nullptr; }));
  EXPECT_TRUE(topFind<QLabel>("contactDetailsExplain")->text().startsWith("Rename this contact."));
  EXPECT_EQ(topFind<QLabel>("contactDetailsSubtitle")->text(), shortId(vlad));
  // Takes the contact out of the store behind the open sheet, so the submit below meets the
  // missing-contact answer.
  testsupport::waitFor(MessagingStore::instance().removeOwner(kOwner));
  topFind<QPushButton>("contactDetailsSubmit")->click();
  ASSERT_TRUE(runUntil([] { return topFind("contactDetailsError") != nullptr; }));
  EXPECT_EQ(topFind<ResultBanner>("contactDetailsError")->message(), "That contact no longer exists.");
  EXPECT_EQ(topFind<ResultBanner>("contactDetailsError")->title(), "Couldn't resolve contact");
  // After an error the sheet stays open, so it has to be finished by hand before its result can be
  // waited for.
  topFind<Sheet>("contactDetailsSheet")->finish({});
  testsupport::waitFor(std::move(again));
}

// Opens the share sheet, hands it to the check, then closes it.
void withShareSheet(QWidget *context, const QString &name, const QString &vlad,
                    const std::function<void(Sheet *)> &check) {
  auto done = showShareIdentity(context, name, vlad);
  ASSERT_TRUE(runUntil([] { return topFind("shareIdentitySheet") != nullptr; }));
  auto *sheet = topFind<Sheet>("shareIdentitySheet");
  // A fatal assertion inside the check returns only from the check, so the sheet is still closed
  // below and can't be mistaken for the next one.
  check(sheet);
  sheet->finish({});
  testsupport::waitFor(std::move(done));
  ASSERT_TRUE(runUntil([] { return topFind("shareIdentitySheet") == nullptr; }));
}

TEST_F(ContactScreens, ShareSheetCodeDecodesToTheVladBytes) {
  const QString zbarimg = QStandardPaths::findExecutable(QStringLiteral("zbarimg"));
  if (zbarimg.isEmpty())
    GTEST_SKIP() << "zbarimg (zbar-tools) is not installed";
  // A 49-byte VLAD whose bytes include a zero, high bytes and a newline.
  QByteArray bytes;
  // The first byte is 10, the newline; the fifth is 4 * 37 + 10 = 158, above 127. The zero is put
  // in afterwards at index 3, where the formula gives 121.
  for (int i = 0; i < 49; ++i)
    bytes.append(char((i * 37 + 10) & 0xFF));
  bytes[3] = 0;
  const QString vlad = bytesToHex(bytes);
  withShareSheet(root.get(), QStringLiteral("Ada"), vlad, [&](Sheet *sheet) {
    EXPECT_EQ(sheet->findChild<QLabel *>("shareIdentityName")->text(), "Ada");
    auto *code = sheet->findChild<QrCodeView *>("qrCode");
    ASSERT_NE(code, nullptr);
    EXPECT_EQ(sheet->accessibleName(), "Share my identity");
    EXPECT_EQ(code->accessibleName(), "QR code of your VLAD");
    EXPECT_EQ(code->width(), kShareQrSide);
    EXPECT_EQ(code->matrix().version, 4) << "the smallest version for 49 bytes at level M";
    EXPECT_EQ(sheet->findChild<QLabel *>("shareIdentityVlad")->text(), shortHex(vlad));
    // The process id in the name keeps test runs that go on at the same time from overwriting each
    // other's image.
    const QString png =
        QDir(QDir::tempPath())
            .filePath(QStringLiteral("tm-share-qr-%1.png").arg(QCoreApplication::applicationPid()));
    ASSERT_TRUE(code->grab().save(png));
    QProcess zbar;
    // --raw leaves out the symbology prefix, and -Sbinary stops zbarimg from converting the bytes
    // as text, which would change the high ones.
    zbar.start(zbarimg,
               {QStringLiteral("--quiet"), QStringLiteral("--raw"), QStringLiteral("-Sbinary"), png});
    ASSERT_TRUE(zbar.waitForFinished(20000));
    QFile::remove(png);
    QByteArray out = zbar.readAllStandardOutput();
    // zbarimg ends each symbol with a newline of its own.
    if (out.endsWith('\n'))
      out.chop(1);
    // Compared as hex, so a mismatch prints readably despite the zero and the newline.
    EXPECT_EQ(out.toHex(), bytes.toHex());
    sheet->findChild<QPushButton *>("shareIdentityCopy")->click();
    // The label shows a shortened VLAD, but the button copies all 98 hex digits.
    EXPECT_EQ(QApplication::clipboard()->text(), vlad);
    EXPECT_EQ(MessageBarHost::of(sheet)->barText(), "VLAD copied");
  });
}

TEST_F(ContactScreens, ShareSheetWithoutOrWithAnUnusualVlad) {
  // Without a VLAD there is nothing to encode or copy, so both widgets must be missing, not just
  // hidden.
  withShareSheet(root.get(), QString(), QString(), [](Sheet *sheet) {
    EXPECT_EQ(sheet->findChild<QLabel *>("shareIdentityName")->text(), "My identity");
    EXPECT_EQ(sheet->findChild<QLabel *>("shareIdentityNoVlad")->text(), "This identity has no VLAD yet.");
    EXPECT_EQ(sheet->findChild<QWidget *>("qrCode"), nullptr);
    EXPECT_EQ(sheet->findChild<QWidget *>("shareIdentityCopy"), nullptr);
  });
  // Odd digits: a code of no bytes, and the full text to copy.
  withShareSheet(root.get(), QStringLiteral("Ada"), QStringLiteral("abc"), [](Sheet *sheet) {
    auto *code = sheet->findChild<QrCodeView *>("qrCode");
    ASSERT_NE(code, nullptr);
    EXPECT_EQ(code->matrix().version, 1);
    sheet->findChild<QPushButton *>("shareIdentityCopy")->click();
    EXPECT_EQ(QApplication::clipboard()->text(), "abc");
  });
  // More than any code holds: the whole VLAD as text with its copy button, no code.
  const QString huge = QString(QStringLiteral("ab")).repeated(3000);
  // The 6000 digits stand for 3000 bytes, more than the 2953 that the largest QR code holds in
  // byte mode. The label then shows the full text in place of the short form.
  withShareSheet(root.get(), QStringLiteral("Ada"), huge, [&](Sheet *sheet) {
    EXPECT_EQ(sheet->findChild<QWidget *>("qrCode"), nullptr);
    EXPECT_EQ(sheet->findChild<QLabel *>("shareIdentityVlad")->text(), huge);
    ASSERT_NE(sheet->findChild<QWidget *>("shareIdentityCopy"), nullptr);
  });
}

} // namespace

namespace {

// Screenshots of add contact and the share sheet, light and dark (run by hand, like the
// conversation's: TM_SCREENSHOT_DIR=/tmp/shots ... --gtest_filter='*DISABLED_Screens*').
TEST_F(ContactScreens, DISABLED_Screens) {
  const QString dir = qEnvironmentVariable("TM_SCREENSHOT_DIR", QStringLiteral("/tmp"));
  QByteArray bytes;
  for (int i = 0; i < 49; ++i)
    bytes.append(char(i * 29 + 3));
  // The palettes are held as function pointers and called once per round, so both rounds share the
  // same steps.
  for (const auto &[name, palette] :
       {std::pair{"light", &TmPalette::light}, std::pair{"dark", &TmPalette::dark}}) {
    applyKitStyle(palette());
    auto *page = new AddContactPage(transport, kActing);
    nav->push(page);
    // The condition never holds, so this just handles events for 100 ms and lets the page lay out
    // and paint before the grab.
    runUntil([] { return false; }, 100);
    root->grab().save(dir + QStringLiteral("/add-contact-%1.png").arg(QLatin1String(name)));
    nav->popToRoot();
    withShareSheet(root.get(), QStringLiteral("Ada"), bytesToHex(bytes), [&](Sheet *sheet) {
      runUntil([] { return false; }, 100);
      sheet->grab().save(dir + QStringLiteral("/share-identity-%1.png").arg(QLatin1String(name)));
    });
  }
  // The style isn't tied to this test's window, so light is put back for the tests that run after
  // it in the same process.
  applyKitStyle(TmPalette::light());
}

} // namespace
