// The sign-in and signing history tabs and the request-ingest page, headless, over a scripted
// core.
#include "Waits.h"

#include "activity/ActivityStore.h"
#include "ambrel/bindings/CoreLib.h"
#include "ambrel/bindings/CoreLibApi.h"
#include "ambrel/bindings/Errors.h"
#include "platform/Clock.h"
#include "platform/Preferences.h"
#include "settings/SettingsController.h"
#include "signin/HistoryLabels.h"
#include "signin/ui/AuthHistoryView.h"
#include "signin/ui/HistoryTile.h"
#include "signin/ui/RequestIngestPage.h"
#include "signin/ui/SignTabView.h"
#include "ui/Dialog.h"
#include "ui/Navigator.h"
#include "ui/Palette.h"
#include "ui/widgets/ResultBanner.h"

#include <QApplication>
#include <QClipboard>
#include <QCoro/QCoroTimer>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QToolButton>

#include <gtest/gtest.h>

using namespace tallowmark;

namespace {

// A scripted core that answers log reads by folder. A folder with nothing set gives an empty list
// at once; a delay holds the answer back, and a failure throws in place of it. The tests can
// change these tables between reads, because the failure and the entries are looked up only when
// the answer is due.
class PlogCore : public ambrel::CoreLibApi {
public:
  QHash<QString, QList<ambrel::PlogEntry>> entries;
  QHash<QString, int> delayMs;
  QHash<QString, int> failure; // 1: core error, 2: protocol error
  QCoro::Task<QList<ambrel::PlogEntry>> coreApiIdentityReadEntries(QString folder) override {
    // Without a delay the coroutine does not suspend here. With one, the timer lives in the
    // coroutine's frame and is started before it is awaited.
    if (const int ms = delayMs.value(folder)) {
      QTimer t;
      t.setSingleShot(true);
      t.start(ms);
      co_await t;
    }
    if (failure.value(folder) == 1)
      throw ambrel::CoreError("no provenance log in this folder");
    if (failure.value(folder) == 2)
      throw ambrel::ProtocolError("unexpected reply action 9", QByteArray("\x09", 1));
    co_return entries.value(folder);
  }
};

// The sequence number is appended to a fixed cid, so entry 4 ends in 00004 and its shortened form
// in 0004. Whether the value is text is given separately from its bytes, which lets a case hold
// bytes that are marked as text but are not valid UTF-8.
ambrel::PlogEntry entry(quint64 seq, QString key, QByteArray value, bool text) {
  ambrel::PlogEntry e;
  e.seq = seq;
  e.cid = QStringLiteral("bafyreibq3k2v6xexamplecid0000000000000000") + QString::number(seq);
  e.key = std::move(key);
  e.value = std::move(value);
  e.valueIsText = text;
  return e;
}

using testsupport::runUntil;

// Runs the views over the scripted core with preferences in a temporary folder. The core and the
// clock are process-wide, so TearDown() puts both back.
class HistoryTabs : public ::testing::Test {
protected:
  void SetUp() override {
    platform::Preferences::instance().setStorageDirForTesting(tmp.filePath("prefs"));
    // The fixture keeps its own pointer to the core after installing it, so a test can change the
    // answers while a view is using it.
    core = std::make_shared<PlogCore>();
    ambrel::CoreLib::instance().installApiForTesting(core);
    ActivityStore::instance().resetForTesting();
    testsupport::waitFor(ActivityStore::instance().load());
    // A fixed time makes the time on the tiles predictable: 9:30 appears as \"9:30 a.m.\".
    Clock::instance().setNowForTesting(QDateTime(QDate(2026, 3, 14), QTime(9, 30)));
  }
  void TearDown() override {
    Clock::instance().clearNowForTesting();
    ambrel::CoreLib::instance().resetForTesting();
  }
  // Lists the titles in widget-tree order, so comparing the whole list checks the order of the
  // tiles as well as their text. The object name keeps log entries and signing events apart.
  static QStringList tileTitles(QWidget *w, const char *name = "historyTile") {
    QStringList out;
    for (auto *t : w->findChildren<HistoryTile *>(QString::fromLatin1(name)))
      out << t->look().title;
    return out;
  }
  // Checks presence in the widget tree, not isVisible(), because the history views are never shown
  // in these tests. An empty result means there is no empty-state title.
  static QString visibleTitle(QWidget *w) {
    auto *t = w->findChild<QLabel *>("emptyStateTitle");
    return t ? t->text() : QString();
  }
  QTemporaryDir tmp;
  std::shared_ptr<PlogCore> core;
};

LoginRequest request(const char *json) {
  auto r = LoginRequest::tryParse(QString::fromUtf8(json));
  if (!r)
    throw std::logic_error("fixture request does not parse");
  return *r;
}

// The two fixtures differ in kind through the t member: this one has none and is a sign-in, the
// next has \"sign\".
const char *kSignIn = R"({"v":1,"sid":"s1","nonce":"n1","cb":"https://example.org/cb","rp":"Example"})";
const char *kSign =
    R"({"v":1,"sid":"s2","nonce":"n2","cb":"https://docs.example/cb","rp":"Docs","t":"sign"})";

TEST_F(HistoryTabs, LabelsOfStatusesKindsAndEntries) {
  EXPECT_EQ(authStatusLabel(AuthStatus::approved), "Approved");
  EXPECT_EQ(authStatusLabel(AuthStatus::pending), "Pending");
  EXPECT_EQ(signKindLabel(SignKind::payment), "Payment");
  EXPECT_EQ(authStatusColor(AuthStatus::pending).rgba(), 0xFF2C6BEDu);
  EXPECT_EQ(authStatusColor(AuthStatus::denied), TmColors::danger());

  struct Case {
    ambrel::PlogEntry e;
    const char *title;
    const char *value;
  };
  // A text of 100 characters is cut to 80 and an ellipsis for the title, while the value text
  // keeps its full length.
  const QByteArray hundred(100, 'x');
  // The title comes from the value where there is one, then from the key, and is \"Entry\" when
  // both are empty; entry 0 is the genesis entry whatever its value. So /nick with 32 binary bytes
  // is titled by its size, and /name without a value by its key. A null title marks the long text,
  // which is compared separately.
  const Case cases[] = {
      {entry(0, "", "genesis", true), "Genesis entry", "genesis"},
      {entry(3, "", hundred, true), nullptr, nullptr},
      {entry(4, "/nick", QByteArray(32, '\x01'), false), "32 bytes (binary)", "32 bytes (binary)"},
      {entry(5, "", QByteArray(), true), "Entry", ""},
      {entry(6, "/name", QByteArray(), false), "/name", ""},
      // UTF-8 is read as UTF-8, bytes that are not UTF-8 as Latin-1.
      {entry(7, "", QByteArray("  Zoë 名前 "), true), "Zoë 名前", "Zoë 名前"},
      {entry(8, "", QByteArray("caf\xe9"), true), "café", "café"},
  };
  for (const Case &c : cases) {
    if (!c.title) {
      EXPECT_EQ(plogEntryTitle(c.e), QString(80, 'x') + "…");
      EXPECT_EQ(plogValueText(c.e).size(), 100);
      continue;
    }
    EXPECT_EQ(plogEntryTitle(c.e), QString::fromUtf8(c.title)) << c.e.seq;
    EXPECT_EQ(plogValueText(c.e), QString::fromUtf8(c.value)) << c.e.seq;
  }
  // The cid is shortened to its first eight and last four characters, between them an ellipsis.
  EXPECT_EQ(plogEntrySubtitle(entry(4, "/nick", {}, false)), "Entry #4 · /nick · bafyreib…0004");
  // A core error is shown in its own words. A protocol error is replaced by a fixed sentence, so
  // its technical text does not reach the user.
  EXPECT_EQ(plogReadFailureText(ambrel::CoreError("no log")), "no log");
  EXPECT_EQ(plogReadFailureText(ambrel::ProtocolError("unexpected reply action 9", {})),
            "The core gave an answer this version of Tallowmark cannot read.");
}

TEST_F(HistoryTabs, SignInTabEmptyPendingAndEvents) {
  int pasted = 0;
  int reviewed = 0;
  // Both callbacks only count, so the test can tell that each button calls its own action exactly
  // once.
  AuthHistoryView view(
      {}, std::nullopt, [&] { ++reviewed; }, [&] { ++pasted; });
  EXPECT_EQ(visibleTitle(&view), "No sign-in requests yet");
  EXPECT_EQ(view.findChild<QWidget *>("pendingRequestBanner"), nullptr);
  QTest::mouseClick(view.findChild<QPushButton *>("historyPaste"), Qt::LeftButton);
  EXPECT_EQ(pasted, 1);

  view.setInputs({}, request(kSignIn));
  QApplication::processEvents();
  ASSERT_NE(view.findChild<QWidget *>("pendingRequestBanner"), nullptr);
  EXPECT_EQ(view.findChild<QLabel *>("pendingTitle")->text(), "Sign-in request from Example");
  EXPECT_EQ(visibleTitle(&view), "No sign-in requests yet") << "the banner stands above the empty state";
  auto *review = view.findChild<QPushButton *>("pendingReview");
  EXPECT_EQ(review->text(), "Review && approve") << "a single & would be a mnemonic";
  QTest::mouseClick(review, Qt::LeftButton);
  EXPECT_EQ(reviewed, 1);

  const LocalTime t = Clock::instance().nowPrecise();
  // The first event has no detail and falls back to its status label as subtitle; the second shows
  // its detail. The tiles keep the order in which the list is given.
  QList<AuthEvent> events{{std::nullopt, "example.org", t, AuthStatus::denied, std::nullopt},
                          {QStringLiteral("x"), "bank.example", t, AuthStatus::approved,
                           QStringLiteral("Pasted · challenge n1")}};
  view.setInputs(events, std::nullopt);
  QApplication::processEvents();
  EXPECT_EQ(tileTitles(&view), (QStringList{"example.org", "bank.example"}));
  const auto tiles = view.findChildren<HistoryTile *>("historyTile");
  EXPECT_EQ(tiles[0]->look().subtitle, "Denied") << "no detail: the status label";
  EXPECT_EQ(tiles[1]->look().subtitle, "Pasted · challenge n1");
  EXPECT_EQ(tiles[1]->look().trailingTop, "Approved");
  EXPECT_EQ(tiles[1]->look().trailingBelow, "9:30 a.m.");
}

TEST_F(HistoryTabs, SigningTabStates) {
  const QString a = tmp.filePath("identities/a");
  core->entries[a] = {entry(0, "", "genesis", true), entry(1, "/nickname", "Alice", true)};
  // The delay keeps the read open long enough for the loading state to be checked before the event
  // loop runs.
  core->delayMs[a] = 30;
  SignTabView view(a, request(kSign), {}, {});
  EXPECT_TRUE(view.loading());
  ASSERT_NE(view.findChild<QWidget *>("signLoading"), nullptr);
  EXPECT_NE(view.findChild<QWidget *>("pendingRequestBanner"), nullptr);
  ASSERT_TRUE(runUntil([&] { return !view.loading(); }));
  // The core gives entries in log order, oldest first, and the view turns them round. Alice is the
  // title although the entry has a key, because the value comes first.
  EXPECT_EQ(tileTitles(&view, "plogEntryTile"), (QStringList{"Alice", "Genesis entry"})) << "newest first";
  EXPECT_EQ(view.findChildren<HistoryTile *>("plogEntryTile").last()->look().icon, IconKind::flag);
  EXPECT_EQ(view.findChild<QPushButton *>("pendingReview")->text(), "Review && sign");

  // No log, no events: the empty state.
  const QString empty = tmp.filePath("identities/empty");
  view.setInputs(empty, std::nullopt);
  ASSERT_TRUE(runUntil([&] { return !view.loading(); }));
  EXPECT_EQ(visibleTitle(&view), "Nothing signed yet");

  // A failed read with events shows the events, the header and the error; without events too.
  const QString broken = tmp.filePath("identities/broken");
  // Failure 2 is a protocol error, so the banner must carry the fixed sentence and not the
  // exception's text.
  core->failure[broken] = 2;
  view.setInputs(broken, std::nullopt);
  ASSERT_TRUE(runUntil([&] { return !view.loading(); }));
  auto *banner = view.findChild<ResultBanner *>("plogError");
  ASSERT_NE(banner, nullptr);
  EXPECT_EQ(banner->title(), "Couldn't load the provenance log");
  EXPECT_EQ(banner->message(), "The core gave an answer this version of Tallowmark cannot read.");
  // A log that could not be read must not look like one with nothing in it, so the empty state
  // stays away even though there are no events.
  EXPECT_EQ(view.findChild<QLabel *>("emptyStateTitle"), nullptr);
  const SignEvent signed_{QStringLiteral("Contract"), Clock::instance().nowPrecise(), SignKind::document,
                          std::nullopt};
  // The event is added to the store alone, without a call to setInputs(), so the tile shows that
  // the view follows the store by itself.
  testsupport::waitFor(ActivityStore::instance().addSign(signed_));
  QApplication::processEvents();
  EXPECT_EQ(tileTitles(&view, "signEventTile"), QStringList{"Contract"});
  EXPECT_EQ(view.findChild<HistoryTile *>("signEventTile")->look().subtitle, "Document");
  EXPECT_NE(view.findChild<ResultBanner *>("plogError"), nullptr);
  // Reload clears the banner before it reads again.
  core->failure.remove(broken);
  // The second read will succeed, but it is slowed down so that the missing banner can be checked
  // while the read is still running.
  core->delayMs[broken] = 50;
  QTest::mouseClick(view.findChild<QToolButton *>("reloadPlog"), Qt::LeftButton);
  EXPECT_EQ(view.findChild<ResultBanner *>("plogError"), nullptr);
  ASSERT_TRUE(runUntil([&] { return !view.loading(); }));
  // With a signing event present and an empty log, a note in the log section takes the place of
  // the empty state for the whole tab.
  EXPECT_NE(view.findChild<QLabel *>("plogNone"), nullptr);
}

TEST_F(HistoryTabs, AReadForThePreviousIdentityIsDropped) {
  const QString a = tmp.filePath("identities/a");
  const QString b = tmp.filePath("identities/b");
  core->entries[a] = {entry(0, "", "from A", true), entry(1, "", "A's entry", true)};
  core->entries[b] = {entry(0, "", "from B", true)};
  // Identity A answers after 200 ms and B at once. The wait of 300 ms below lets A's late answer
  // arrive after B's is shown.
  core->delayMs[a] = 200;
  SignTabView view(a, std::nullopt, {}, {});
  view.setInputs(b, std::nullopt);
  ASSERT_TRUE(runUntil([&] { return !view.loading(); }));
  QTest::qWait(300);
  EXPECT_EQ(tileTitles(&view, "plogEntryTile"), QStringList{"Genesis entry"});
  // Entry 0 of either log is titled \"Genesis entry\", so the count helps to tell them apart: A
  // has two entries and B has one.
  EXPECT_EQ(view.entries().size(), 1);
}

TEST_F(HistoryTabs, IngestPageReadsLiveAndReviewsOnce) {
  auto *root = new QWidget; // the navigator owns it
  Navigator nav(root);
  nav.resize(800, 600);
  nav.show();
  // The outer optional is set when the flow has ended; the inner one holds the request, or nothing
  // if the user left without one.
  std::optional<std::optional<LoginRequest>> got;
  // The lambda is kept in a variable because its captures live in the lambda object, which has to
  // outlive the coroutine that uses them.
  auto flow = [&]() -> QCoro::Task<void> { got = co_await obtainRequest(root); };
  auto running = flow();
  // Depth 2 is the root plus the ingest page, so the page is ready to be taken from the top.
  ASSERT_TRUE(runUntil([&] { return nav.depth() == 2; }));
  auto *page = qobject_cast<RequestIngestPage *>(nav.top());
  ASSERT_NE(page, nullptr);
  EXPECT_EQ(page->findChild<QLabel *>("pageTitle")->text(), "Signing or sign-in request");
  EXPECT_EQ(page->findChild<QLabel *>("ingestHeading")->text(), "Paste the signing or sign-in request");
  auto *review = page->findChild<QPushButton *>("ingestReview");
  auto *field = page->field();
  EXPECT_FALSE(review->isEnabled());

  // Typed character by character: the error until the text is a request.
  const QString text = QString::fromUtf8(kSign);
  // The closing brace is the last character, so every shorter piece is incomplete JSON and has to
  // give an error.
  for (int i = 1; i < text.size(); ++i) {
    field->setPlainText(text.left(i));
    ASSERT_TRUE(page->error()) << i;
    ASSERT_FALSE(review->isEnabled());
  }
  field->setPlainText(text);
  EXPECT_FALSE(page->error());
  EXPECT_TRUE(review->isEnabled());
  auto *info = page->findChild<ResultBanner *>("ingestInfo");
  EXPECT_EQ(info->title(), "Signature request from Docs");
  EXPECT_EQ(info->message(), "Document · sends to docs.example");
  // Deleting everything removes both.
  field->clear();
  // An empty field is a state of its own: no request, but no error either.
  EXPECT_FALSE(page->error());
  EXPECT_FALSE(page->request());
  EXPECT_FALSE(review->isEnabled());

  // An empty clipboard.
  QApplication::clipboard()->setText(QString());
  QTest::mouseClick(page->findChild<QPushButton *>("ingestPaste"), Qt::LeftButton);
  EXPECT_EQ(page->error(), "The clipboard is empty.");

  // Ctrl+Enter without a request does nothing; twice with one closes once with it.
  field->setFocus();
  // The shortcut follows the same condition as the disabled button, so the page stays open.
  QTest::keyClick(field, Qt::Key_Return, Qt::ControlModifier);
  EXPECT_EQ(nav.depth(), 2);
  QApplication::clipboard()->setText(QString::fromUtf8(kSignIn));
  QTest::mouseClick(page->findChild<QPushButton *>("ingestPaste"), Qt::LeftButton);
  EXPECT_EQ(page->findChild<ResultBanner *>("ingestInfo")->message(), "Sends to example.org");
  QTest::keyClick(field, Qt::Key_Return, Qt::ControlModifier);
  // The repeated shortcut must not close anything more or change the result: the flow ends with
  // the sign-in request and only the root remains.
  QTest::keyClick(field, Qt::Key_Return, Qt::ControlModifier);
  ASSERT_TRUE(runUntil([&] { return got.has_value(); }));
  ASSERT_TRUE(*got);
  EXPECT_EQ((*got)->rp(), "Example");
  EXPECT_EQ(nav.depth(), 1);
}

TEST_F(HistoryTabs, IngestPageForSigningAcceptsASignIn) {
  auto *root = new QWidget; // the navigator owns it
  Navigator nav(root);
  nav.show();
  std::optional<std::optional<LoginRequest>> got;
  // The purpose changes the page title but not what is accepted, so a caller that asks for a
  // signing request can still get a sign-in and has to check isSign().
  auto flow = [&]() -> QCoro::Task<void> { got = co_await obtainRequest(root, RequestPurpose::sign); };
  auto running = flow();
  ASSERT_TRUE(runUntil([&] { return nav.depth() == 2; }));
  auto *page = qobject_cast<RequestIngestPage *>(nav.top());
  EXPECT_EQ(page->findChild<QLabel *>("pageTitle")->text(), "Sign a document");
  page->field()->setPlainText(QString::fromUtf8(kSignIn));
  page->review();
  ASSERT_TRUE(runUntil([&] { return got.has_value(); }));
  EXPECT_TRUE(*got && !(*got)->isSign());
  // Left without a request: none.
  got.reset();
  auto again = flow();
  ASSERT_TRUE(runUntil([&] { return nav.depth() == 2; }));
  // Leaving through the navigator still completes the flow, so the outer optional is set while the
  // inner one is empty.
  nav.pop();
  ASSERT_TRUE(runUntil([&] { return got.has_value(); }));
  EXPECT_FALSE(*got);
}

} // namespace
