// Settings → Browsers offscreen: the tiles by status, their actions, the code-entry setting and
// the paused-browser prompt.
#include "fill/ui/BrowsersPage.h"
#include "fill/ui/GrantTile.h"
#include "fill/ui/UnpairPrompt.h"

#include "fill/BrowserRegistry.h"
#include "fill/FillService.h"
#include "fill/VaultStore.h"
#include "lock/ConfirmActionAuth.h"
#include "settings/SettingsController.h"
#include "ui/Dialog.h"
#include "ui/MessageBarHost.h"
#include "ui/Navigator.h"
#include "ui/Palette.h"
#include "ui/widgets/EmptyState.h"

#include "Waits.h"

#include <QApplication>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

using namespace tallowmark;
using namespace tallowmark::fill;

namespace {

// The last use is left unset, which the page shows as "never used". The default relay has a path,
// so a tile that shows the host alone can be told from one that shows the whole address.
BrowserGrant grant(const QString &id, GrantStatus status, const QString &browser = QStringLiteral("Firefox"),
                   const QString &relay = QStringLiteral("https://relay.example.net/base")) {
  BrowserGrant g;
  g.grantId = id;
  g.label = QStringLiteral("Label ") + id;
  g.browser = browser;
  g.extSignPub = QStringLiteral("ZXh0");
  g.relay = relay;
  g.status = status;
  return g;
}

// Answers the next dialog with this title: its text field gets text, then the button is clicked.
void answerDialog(const QString &title, const QString &button, std::optional<QString> text = std::nullopt) {
  // Call this before the action that opens the dialog: the test then waits inside that action, and
  // the timer fires from its event loop. The values are captured by copy because this function has
  // returned by then.
  QTimer::singleShot(50, [=] {
    for (QWidget *w : QApplication::topLevelWidgets()) {
      auto *dialog = qobject_cast<Dialog *>(w);
      // Looks at title and visibility, so that another window or a dialog already closed is not
      // answered by mistake.
      if (!dialog || dialog->titleText() != title || !dialog->isVisible())
        continue;
      if (text)
        dialog->findChild<QLineEdit *>()->setText(*text);
      for (QPushButton *b : dialog->findChildren<QPushButton *>())
        if (b->text() == button)
          b->click();
      return;
    }
    // Reached when no dialog fits after the 50 ms, so a dialog that never came is named in the
    // failure.
    ADD_FAILURE() << "no dialog " << title.toStdString();
  });
}

class BrowsersPageTest : public ::testing::Test {
protected:
  // The service, registries and stores outlive a test, so they are reset before the page is built.
  // The page thus starts with no identity attached.
  void SetUp() override {
    ASSERT_TRUE(tmp.isValid());
    dir = tmp.path() + QStringLiteral("/identity");
    QDir().mkpath(dir);
    FillService::instance().resetForTesting();
    BrowserRegistry::resetForTesting();
    VaultStore::resetForTesting();
    reasons.clear();
    // Stands in for the question to the user: it notes the reason and returns what the answer
    // field holds at that moment, so a test can refuse first and agree later. It refers to this
    // fixture, so TearDown() takes it out again.
    setConfirmActionAuthForTesting([this](QObject *, const QString &reason) -> QCoro::Task<bool> {
      reasons.append(reason);
      co_return answer;
    });
    page = new BrowsersPage;
    nav = new Navigator(page);
    bar = new MessageBarHost(page);
    nav->resize(760, 900);
    nav->show();
  }
  void TearDown() override {
    // The widgets go before the service is reset, so the page does not have to react to the reset.
    delete nav;
    setConfirmActionAuthForTesting({});
    Dialog::clearAnswersForTesting();
    FillService::instance().resetForTesting();
  }
  // The name "Me" is what the page then shows as the vault identity. A test that needs a second
  // identity attaches it through the service itself.
  void attach(const QString &folder) {
    testsupport::waitFor(
        FillService::instance().attach(folder, QStringLiteral("id-1"), QStringLiteral("Me")));
    settle();
  }
  BrowserRegistry &registry() { return BrowserRegistry::forDir(dir); }
  void seed(const QList<BrowserGrant> &grants) {
    // Added one after another in list order, which makes the last one the newest.
    for (const BrowserGrant &g : grants)
      testsupport::waitFor(registry().add(g));
    settle();
  }
  // Handling one event can queue the next, hence several passes. The number is fixed, so an action
  // that takes longer needs QTest::qWaitFor() on its result.
  void settle() {
    for (int i = 0; i < 3; ++i)
      QCoreApplication::processEvents();
  }
  template <typename T = QWidget> T *find(const QString &name) const { return page->findChild<T *>(name); }
  QString text(const QString &name) const {
    auto *label = find<QLabel>(name);
    return label ? label->text() : QStringLiteral("<none>");
  }
  QStringList tiles() const {
    // Asks whether a tile is shown within the page, so the result does not depend on the window
    // being on screen. The id is what follows the prefix in the object name: "browserTilea" gives
    // "a".
    QStringList out;
    for (GrantTile *t : page->findChildren<GrantTile *>())
      if (t->isVisibleTo(page))
        out << t->objectName().mid(QStringLiteral("browserTile").size());
    return out;
  }
  void click(const QString &name) {
    auto *b = find<QPushButton>(name);
    // A failed assertion leaves this function but not the test that called it, which goes on with
    // its next line.
    ASSERT_TRUE(b) << name.toStdString();
    b->click();
    settle();
  }

  QTemporaryDir tmp;
  QString dir;
  BrowsersPage *page = nullptr;
  Navigator *nav = nullptr;
  MessageBarHost *bar = nullptr;
  QStringList reasons;
  bool answer = true;
};

} // namespace

TEST_F(BrowsersPageTest, ShowsTheEmptyStatesUntilThereAreBrowsers) {
  // Without an identity there is no vault to pair with, so the page shows a notice and no pairing
  // button.
  EXPECT_TRUE(find<EmptyState>(QStringLiteral("browsersNoIdentity")));
  EXPECT_FALSE(find(QStringLiteral("browsers-pair")));
  attach(dir);
  EXPECT_FALSE(find<EmptyState>(QStringLiteral("browsersNoIdentity")));
  EXPECT_TRUE(find<EmptyState>(QStringLiteral("browsersEmpty")));
  EXPECT_TRUE(find(QStringLiteral("browsers-pair")));
  EXPECT_EQ(text(QStringLiteral("browsers-vault-identity")), QStringLiteral("Vault identity: Me"));
  EXPECT_TRUE(tiles().isEmpty());

  seed({grant(QStringLiteral("a"), GrantStatus::active)});
  EXPECT_EQ(tiles(), QStringList{QStringLiteral("a")});
  EXPECT_FALSE(find<EmptyState>(QStringLiteral("browsersEmpty")));
  // The grants were added in the order a, b, c, and the tiles must come out the other way round.
  seed({grant(QStringLiteral("b"), GrantStatus::active), grant(QStringLiteral("c"), GrantStatus::active)});
  EXPECT_EQ(tiles(), (QStringList{QStringLiteral("c"), QStringLiteral("b"), QStringLiteral("a")}))
      << "newest first";
}

TEST_F(BrowsersPageTest, EachStatusHasItsLabelColourLineAndActions) {
  attach(dir);
  BrowserGrant used = grant(QStringLiteral("act"), GrantStatus::active);
  // One minute ago by the real clock. How the page words that time is left open, so the check
  // further down compares just the start of the line.
  used.lastUsedAt = QDateTime::currentSecsSinceEpoch() - 60;
  seed({used, grant(QStringLiteral("sus"), GrantStatus::suspended),
        grant(QStringLiteral("rev"), GrantStatus::revoked),
        grant(QStringLiteral("rep"), GrantStatus::needsRepair),
        grant(QStringLiteral("odd"), GrantStatus::active, QString(), QStringLiteral("::"))});
  // The four flags say whether the button exists at all, not whether it is enabled. A revoked
  // browser can only be removed, and the others must be revoked first. A null note means that the
  // tile has no note label.
  const struct {
    const char *id;
    const char *label;
    const char *tone; // the kit's tone of the status
    bool rename, resume, revoke, remove;
    const char *note;
  } rows[] = {
      {"act", "Active", "online", true, false, true, false, nullptr},
      {"sus", "Paused", "warning", true, true, true, false, "Paused after repeated wrong codes."},
      {"rev", "Revoked", "danger", false, false, false, true, nullptr},
      {"rep", "Needs re-pair", "warning", true, false, true, false,
       "Your identity's keys changed, so this browser can't check its replies anymore. In the browser, open "
       "Tallowmark and pair again; this entry is replaced."},
  };
  for (const auto &row : rows) {
    const QString id = QString::fromLatin1(row.id);
    SCOPED_TRACE(row.id);
    EXPECT_EQ(text(QStringLiteral("browser-status-") + id), QString::fromLatin1(row.label));
    EXPECT_EQ(find<QLabel>(QStringLiteral("browser-status-") + id)->property("tmTone").toString(),
              QString::fromLatin1(row.tone));
    EXPECT_EQ(bool(find(QStringLiteral("browser-rename-") + id)), row.rename);
    EXPECT_EQ(bool(find(QStringLiteral("browser-resume-") + id)), row.resume);
    EXPECT_EQ(bool(find(QStringLiteral("browser-revoke-") + id)), row.revoke);
    EXPECT_EQ(bool(find(QStringLiteral("browser-remove-") + id)), row.remove);
    EXPECT_EQ(text(QStringLiteral("browser-note-") + id),
              row.note ? QString::fromUtf8(row.note) : QStringLiteral("<none>"));
  }
  EXPECT_TRUE(text(QStringLiteral("browser-detail-act"))
                  .startsWith(QStringLiteral("Firefox · relay.example.net · last used ")));
  EXPECT_EQ(text(QStringLiteral("browser-detail-sus")),
            QStringLiteral("Firefox · relay.example.net · never used"));
  // With no browser name the tile falls back to "Browser", and a relay that gives no host is shown
  // as it was stored.
  EXPECT_EQ(text(QStringLiteral("browser-detail-odd")), QStringLiteral("Browser · :: · never used"));
}

TEST_F(BrowsersPageTest, RenameResumeRevokeAndRemove) {
  attach(dir);
  seed({grant(QStringLiteral("a"), GrantStatus::suspended)});

  // The answer is queued first, because waiting for rename() lasts until the dialog is closed.
  answerDialog(QStringLiteral("Rename browser"), QStringLiteral("Save"), QStringLiteral("   "));
  testsupport::waitFor(find<GrantTile>(QStringLiteral("browserTilea"))->rename());
  EXPECT_EQ(registry().byGrantId(QStringLiteral("a"))->label, QStringLiteral("Label a"))
      << "spaces change nothing";
  answerDialog(QStringLiteral("Rename browser"), QStringLiteral("Cancel"), QStringLiteral("Other"));
  testsupport::waitFor(find<GrantTile>(QStringLiteral("browserTilea"))->rename());
  EXPECT_EQ(registry().byGrantId(QStringLiteral("a"))->label, QStringLiteral("Label a"));
  // The new name is trimmed and loses the invisible direction mark U+202E, so "Home Firefox" is
  // what gets stored and shown.
  answerDialog(QStringLiteral("Rename browser"), QStringLiteral("Save"),
               QStringLiteral("  Home \u202eFirefox "));
  testsupport::waitFor(find<GrantTile>(QStringLiteral("browserTilea"))->rename());
  settle();
  EXPECT_EQ(registry().byGrantId(QStringLiteral("a"))->label, QStringLiteral("Home Firefox"));
  EXPECT_EQ(text(QStringLiteral("browser-label-a")), QStringLiteral("Home Firefox"));

  answer = false;
  // Called directly instead of by a click, so the refusal has run to its end before the status is
  // checked.
  testsupport::waitFor(find<GrantTile>(QStringLiteral("browserTilea"))->resume());
  EXPECT_EQ(reasons, QStringList{QStringLiteral("Resume Home Firefox")});
  EXPECT_EQ(registry().byGrantId(QStringLiteral("a"))->status, GrantStatus::suspended) << "refused: nothing";
  answer = true;
  click(QStringLiteral("browser-resume-a"));
  // A click does not hand back the task it starts, so the test polls the registry until the new
  // status is there.
  ASSERT_TRUE(QTest::qWaitFor(
      [&] { return registry().byGrantId(QStringLiteral("a"))->status == GrantStatus::active; }));
  settle();
  EXPECT_EQ(text(QStringLiteral("browser-status-a")), QStringLiteral("Active"));

  click(QStringLiteral("browser-revoke-a"));
  // The Remove button belongs to a revoked tile, so its arrival shows that the revoke has reached
  // the page as well as the registry.
  ASSERT_TRUE(QTest::qWaitFor([&] { return bool(find(QStringLiteral("browser-remove-a"))); }));
  EXPECT_EQ(registry().byGrantId(QStringLiteral("a"))->status, GrantStatus::revoked);
  EXPECT_EQ(bar->barText(), QStringLiteral("Home Firefox unpaired"));
  // Both reasons come from the two attempts to resume.
  EXPECT_EQ(reasons.size(), 2) << "revoking asks nobody";

  click(QStringLiteral("browser-remove-a"));
  ASSERT_TRUE(QTest::qWaitFor([&] { return tiles().isEmpty(); }));
  EXPECT_TRUE(registry().grants().isEmpty());
  EXPECT_TRUE(find<EmptyState>(QStringLiteral("browsersEmpty")));
}

TEST_F(BrowsersPageTest, TheCodeEntrySettingFollowsAndSetsTheSetting) {
  attach(dir);
  // Changed from outside the page, so the explanation has to follow the setting without a click.
  SettingsController::instance().mutate(
      [](SettingsController &s) { s.fillCodeEntry = QStringLiteral("tap"); });
  settle();
  EXPECT_TRUE(text(QStringLiteral("fill-code-entry-explanation"))
                  .startsWith(QStringLiteral("Pick your browser's code")));
  // The button is found by its text among the children of the control; the lookup leaves null if
  // no text fits, which the assertion catches before the click.
  QPushButton *typing = nullptr;
  for (QPushButton *b : find(QStringLiteral("fill-code-entry"))->findChildren<QPushButton *>())
    if (b->text() == QStringLiteral("Typing the code"))
      typing = b;
  ASSERT_TRUE(typing);
  typing->click();
  settle();
  EXPECT_EQ(SettingsController::instance().fillCodeEntry, QStringLiteral("type"));
  EXPECT_TRUE(text(QStringLiteral("fill-code-entry-explanation"))
                  .startsWith(QStringLiteral("Type the 4-digit code")));
}

TEST_F(BrowsersPageTest, ThePausedPromptRevokesInTheVaultItStartedWith) {
  // Both vaults hold a grant with the same id, so a revoke that went to the wrong one would show
  // in its status.
  const QString other = tmp.path() + QStringLiteral("/other");
  QDir().mkpath(other);
  attach(dir);
  const BrowserGrant paused = grant(QStringLiteral("p"), GrantStatus::suspended);
  seed({paused});
  testsupport::waitFor(BrowserRegistry::forDir(other).add(paused));

  // Declining the prompt must leave the browser paused, neither resumed nor revoked.
  Dialog::queueNextAnswerForTesting(false);
  testsupport::waitFor(promptUnpairSuspended(page, paused));
  EXPECT_EQ(Dialog::lastTitleForTesting(),
            QStringLiteral("Someone may be trying to use Label p. Unpair it?"));
  EXPECT_EQ(registry().byGrantId(QStringLiteral("p"))->status, GrantStatus::suspended) << "kept paused";

  // The prompt starts here and stays open while the service moves to the other identity. The
  // answer is queued only after the move, because waiting for attach() runs the event loop and an
  // earlier timer could click before the switch.
  QCoro::Task<void> prompt = promptUnpairSuspended(page, paused);
  testsupport::waitFor(
      FillService::instance().attach(other, QStringLiteral("id-2"), QStringLiteral("Other")));
  answerDialog(QStringLiteral("Someone may be trying to use Label p. Unpair it?"), QStringLiteral("Unpair"));
  testsupport::waitFor(std::move(prompt));
  // registry() belongs to the first folder, not to the identity attached now. The revoke must land
  // there, and the other vault's grant must stay paused.
  EXPECT_EQ(registry().byGrantId(QStringLiteral("p"))->status, GrantStatus::revoked);
  EXPECT_EQ(BrowserRegistry::forDir(other).byGrantId(QStringLiteral("p"))->status, GrantStatus::suspended);
}
