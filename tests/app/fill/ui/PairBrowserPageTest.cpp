// The pairing page offscreen, with the test relay and the browser harness as processes.
#include "tests/app/fill/FillServiceFixture.h"

#include "fill/ui/PairBrowserPage.h"

#include "fill/FillEncoding.h"
#include "lock/ConfirmActionAuth.h"
#include "ui/MessageBarHost.h"
#include "ui/Navigator.h"
#include "ui/Page.h"
#include "ui/widgets/ResultBanner.h"

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QTest>

using namespace tallowmark;
using namespace tallowmark::fill;
using testsupport::HarnessPairing;
using testsupport::runUntil;

namespace {

// Ends inside an open bracket: a test appends the cause and the closing bracket, as in the
// too-long case, or compares only this prefix and leaves the cause open.
const QString kInvalid = QStringLiteral(
    "That isn't a valid Tallowmark pairing code, or it has expired. Show a new one in the extension. (");

// Drives one pairing page inside a real Navigator. The fixture answers the confirmations and keeps
// the reasons they were asked with in order, so a test can tell a question that was refused from
// one that was not asked.
class PairBrowserPageTest : public testsupport::FillServiceFixture {
protected:
  void SetUp() override {
    FillServiceFixture::SetUp();
    reasons.clear();
    // The handler reads the answer at the moment it is asked, so a test can change it between two
    // calls. The reason is recorded first, so a refusal leaves its entry too.
    setConfirmActionAuthForTesting([this](QObject *, const QString &reason) -> QCoro::Task<bool> {
      reasons.append(reason);
      co_return answer;
    });
    root = new Page(QStringLiteral("Settings"), new QWidget);
    nav = new Navigator(root);
    nav->resize(700, 900);
    nav->show();
  }
  // The navigator goes first, while the service that the page was built on is still set up. The
  // confirmation handler holds a pointer to this fixture and must be removed before the fixture is
  // destroyed.
  void TearDown() override {
    delete nav;
    setConfirmActionAuthForTesting({});
    FillServiceFixture::TearDown();
  }
  PairBrowserPage *open() {
    page = new PairBrowserPage(service());
    auto pushed = nav->push(page);
    Q_UNUSED(pushed);
    QCoreApplication::processEvents();
    return page;
  }
  // Searches below the current page only, so it must not be called once the page has closed.
  template <typename T = QWidget> T *find(const char *name) const {
    return page->findChild<T *>(QString::fromLatin1(name));
  }
  // Goes through the field and the button as a user would, then waits for parsing to finish. The
  // assertion returns only from this helper, so callers still check the offer themselves.
  void enterCode(const QString &code) {
    find<QPlainTextEdit>("pair-paste")->setPlainText(code);
    find<QPushButton>("pair-continue")->click();
    ASSERT_TRUE(runUntil([&] { return !page->parsing(); }));
  }
  // Visibility is asked relative to the page, so the window itself need not be on screen. A hidden
  // banner reads as empty, even if it still holds an old message.
  QString banner() const {
    auto *b = find<ResultBanner>("pairError");
    return b && b->isVisibleTo(page) ? b->message() : QString();
  }
  QString stateFile() const { return m_tmp.filePath(QStringLiteral("browser.json")); }

  Page *root = nullptr;
  Navigator *nav = nullptr;
  // Turns null when the page is destroyed, which is how a test sees that a finished pairing closed
  // it.
  QPointer<PairBrowserPage> page;
  QStringList reasons;
  bool answer = true;
};

} // namespace

TEST_F(PairBrowserPageTest, PairsAndTheBrowserShowsTheSameDigits) {
  service().start();
  HarnessPairing harness;
  harness.start(m_relay, stateFile());
  open();
  EXPECT_FALSE(page->chooserShown()) << "one identity";
  EXPECT_EQ(page->identity()->id, m_me.id);
  enterCode(harness.code());
  ASSERT_TRUE(page->hasOffer()) << banner().toStdString();
  EXPECT_TRUE(find("pairStepConfirm")->isVisibleTo(page));
  EXPECT_EQ(find<QLabel>("pair-browser")->text(), QStringLiteral("Firefox 128 on Linux"));
  EXPECT_EQ(find<QLabel>("pair-relay")->text(), QStringLiteral("via 127.0.0.1"));
  EXPECT_EQ(find<QLineEdit>("pair-label")->text(), QStringLiteral("Firefox 128 on Linux"))
      << "an empty name is filled";
  const QString sas = *page->sas();
  // The label puts a space after the third character, so 123456 would show as 123 456. Four
  // characters is the least that leaves something on both sides.
  ASSERT_GE(sas.size(), 4);
  EXPECT_EQ(find<QLabel>("pair-sas")->text(), sas.left(3) + QLatin1Char(' ') + sas.mid(3));
  EXPECT_TRUE(find<QPushButton>("pair-confirm")->isEnabled());

  find<QLineEdit>("pair-label")->setText(QStringLiteral("  Work Firefox "));
  find<QPushButton>("pair-confirm")->click();
  ASSERT_TRUE(runUntil([&] { return !page; }, 30000)) << banner().toStdString();
  EXPECT_EQ(reasons, QStringList{QStringLiteral("Pair Work Firefox")});
  EXPECT_EQ(harness.sas(), sas);
  const QString paired = harness.paired();
  EXPECT_TRUE(paired.endsWith(QStringLiteral(", identity \"Me\", label \"Work Firefox\"")))
      << paired.toStdString();
  EXPECT_EQ(MessageBarHost::of(root)->barText(),
            QStringLiteral("Work Firefox paired. Check it shows ") + sas + QStringLiteral("."));
  EXPECT_EQ(FillIdentity::storedId(), m_me.id) << "the first pairing fixes the vault identity";
  ASSERT_EQ(registry().grants().size(), 1);
  EXPECT_EQ(registry().grants().first().status, GrantStatus::active);
}

TEST_F(PairBrowserPageTest, RefusedCodesStayOnTheFirstStep) {
  open();
  // Typed before any offer exists, to check at the end that the browser's name fills only an empty
  // field.
  find<QLineEdit>("pair-label")->setText(QStringLiteral("Typed first"));
  enterCode(QStringLiteral("   "));
  EXPECT_TRUE(banner().isEmpty()) << "an empty code does nothing";

  enterCode(QStringLiteral("tm-pair:nonsense"));
  EXPECT_FALSE(page->hasOffer());
  EXPECT_TRUE(banner().startsWith(kInvalid)) << banner().toStdString();
  EXPECT_TRUE(find("pairStepCode")->isVisibleTo(page));

  enterCode(QStringLiteral("tm-pair:") + QString(5000, QLatin1Char('A')));
  EXPECT_EQ(banner(), kInvalid + QStringLiteral("the code is too long)"));

  HarnessPairing harness;
  // Only the scheme of the relay's address changes, so the code still parses as far as the https
  // check.
  const QString http = QString(m_relay.url()).replace(QStringLiteral("https:"), QStringLiteral("http:"));
  harness.start(m_relay, stateFile(), false, http);
  enterCode(harness.code());
  EXPECT_EQ(banner(), kInvalid + QStringLiteral("The relay must use https)"));
  EXPECT_FALSE(page->hasOffer());

  HarnessPairing good;
  good.start(m_relay, stateFile());
  enterCode(good.code());
  ASSERT_TRUE(page->hasOffer());
  EXPECT_TRUE(banner().isEmpty());
  EXPECT_EQ(find<QLineEdit>("pair-label")->text(), QStringLiteral("Typed first")) << "a typed name stays";
  // Going back drops both the offer and its digits, but the pasted code is kept so it can be
  // submitted again.
  find<QPushButton>("pair-back")->click();
  EXPECT_FALSE(page->hasOffer());
  EXPECT_FALSE(page->sas());
  EXPECT_EQ(find<QPlainTextEdit>("pair-paste")->toPlainText(), good.code()) << "the code stays in its field";
}

TEST_F(PairBrowserPageTest, RefusedConfirmationOrNoNameChangesNothing) {
  HarnessPairing harness;
  harness.start(m_relay, stateFile());
  open();
  enterCode(harness.code());
  ASSERT_TRUE(page->hasOffer());
  // Spaces alone count as no name. This is checked before the confirmation, so no reason is
  // recorded.
  find<QLineEdit>("pair-label")->setText(QStringLiteral("  "));
  testsupport::waitFor(page->pair());
  EXPECT_EQ(banner(), QStringLiteral("Give this browser a name."));
  EXPECT_TRUE(reasons.isEmpty());

  find<QLineEdit>("pair-label")->setText(QStringLiteral("Laptop"));
  answer = false;
  testsupport::waitFor(page->pair());
  EXPECT_EQ(reasons, QStringList{QStringLiteral("Pair Laptop")});
  EXPECT_TRUE(page->hasOffer());
  // The browser's own wait, however late a loaded machine lets it reach the relay.
  runUntil([this] { return !m_relay.exchanges().empty(); }, 20000);
  EXPECT_EQ(m_relay.exchanges().size(), 1u) << "only the browser's own wait reached the relay";
  EXPECT_FALSE(service().vault()) << "nothing attached";
  EXPECT_FALSE(FillIdentity::storedId());
}

TEST_F(PairBrowserPageTest, TheChooserListsPersonalIdentitiesAndChangesTheDigits) {
  // Three identities exist after this setup: the fixture's own, Work with generated keys, and
  // Shop, whose rp: value ties it to one website. The chooser must offer the first two.
  const IdentityRecord work = testsupport::waitFor(
      ids().addIdentity(QStringLiteral("Work"), QStringLiteral("work"), false, QString()));
  const ambrel::GeneratedIdentity generated =
      testsupport::waitFor(ambrel::identity::generateIdentity(ids().dirForId(work.id)));
  testsupport::waitFor(ambrel::KeyVault::storeGenerated(ids().dirForId(work.id), generated));
  testsupport::waitFor(
      ids().addIdentity(QStringLiteral("Shop"), QStringLiteral("rp:shop.example"), false, QString()));

  HarnessPairing harness;
  harness.start(m_relay, stateFile());
  open();
  EXPECT_TRUE(page->chooserShown()) << "two identities, none stored";
  auto *chooser = find<QComboBox>("pairIdentity");
  ASSERT_EQ(chooser->count(), 2) << "no identity made for one website";
  EXPECT_EQ(chooser->currentData().toString(), m_me.id);
  enterCode(harness.code());
  ASSERT_TRUE(page->sas());
  const QString mine = *page->sas();

  // The digits depend on the chosen identity as well as on the code: the same offer gives new ones
  // without the code being entered again.
  testsupport::waitFor(page->chooseIdentity(work.id));
  ASSERT_TRUE(page->sas());
  EXPECT_NE(*page->sas(), mine);
  EXPECT_EQ(page->identity()->id, work.id);

  // With a stored vault identity the chooser is not offered.
  FillIdentity::store(work.id);
  delete page;
  open();
  EXPECT_FALSE(page->chooserShown());
  EXPECT_EQ(page->identity()->id, work.id);
}
