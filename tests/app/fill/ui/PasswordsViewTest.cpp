/*
 * Drives the saved-logins list, its login editor and the clearing of copied secrets against a
 * vault in a temporary directory. A test attaches the vault through the fill service, changes
 * logins directly in the store or through an editor pushed on the navigator, and lets queued
 * events run before it reads the widgets. Confirmations, dialogs, the clock and storage errors are
 * controlled through test hooks. The store, the service and the clock are shared by the whole
 * process, so the fixture resets them around its tests. The main function prepares settings
 * directories and the core library before any test runs.
 */
#include "fill/ui/PasswordsView.h"
#include "fill/ui/CopySecret.h"
#include "fill/ui/LoginEditorPage.h"

#include "base/store/StoredJson.h"
#include "fill/FillService.h"
#include "fill/VaultStore.h"
#include "lock/ConfirmActionAuth.h"
#include "platform/Clock.h"
#include "platform/Preferences.h"
#include "ui/Dialog.h"
#include "ui/MessageBarHost.h"
#include "ui/Navigator.h"
#include "ui/widgets/EmptyState.h"

#include "ambrel/bindings/CoreLib.h"
#include "ambrel/keys/SecureKeyStore.h"
#include "platform/MethodChannel.h"

#include "FileTestSupport.h"
#include "Waits.h"

#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QMimeData>
#include <QPushButton>
#include <QSlider>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>

using namespace tallowmark;
using namespace tallowmark::fill;

namespace {

// Holds the list as the navigator's root page. The vault is not attached here, so a test can also
// look at the view before there is one.
class PasswordsViewTest : public ::testing::Test {
protected:
  void SetUp() override {
    ASSERT_TRUE(tmp.isValid());
    dir = tmp.path() + QStringLiteral("/identity");
    QDir().mkpath(dir);
    // Both objects outlive a single test. They are reset before the view is built, so it cannot
    // start out with the logins of an earlier test.
    VaultStore::resetForTesting();
    FillService::instance().resetForTesting();
    reasons.clear();
    setConfirmActionAuthForTesting([this](QObject *, const QString &reason) -> QCoro::Task<bool> {
      reasons.append(reason);
      co_return answer;
    });
    view = new PasswordsView;
    nav = new Navigator(view);
    nav->resize(700, 600);
    nav->show();
    // A fixed time makes stamps and clipboard deadlines exact; tests move on from this second by
    // setting the clock again.
    Clock::instance().setNowForTesting(QDateTime::fromSecsSinceEpoch(1'700'000'000, Qt::UTC));
  }
  // The storage fault goes first, since a test that stopped at a failed assertion may have left
  // one set. The widgets are deleted before the service they show is reset.
  void TearDown() override {
    StoredJson::setFaultForTesting(nullptr);
    delete nav;
    setConfirmActionAuthForTesting({});
    FillService::instance().resetForTesting();
    Clock::instance().clearNowForTesting();
    QApplication::clipboard()->clear();
  }

  void attach() {
    testsupport::waitFor(FillService::instance().attach(dir, QStringLiteral("id-1"), QStringLiteral("Me")));
  }
  // Looks the store up by directory at each call, so no reference is kept across a reset of the
  // stores.
  VaultStore &store() { return VaultStore::forDir(dir); }
  // Writes straight to the store, past the editor and its confirmation, so the recorded reasons
  // stay empty during setup.
  void addLogin(const QString &site, const QString &user, const QString &password = QStringLiteral("pw")) {
    const QStringList origins{site};
    testsupport::waitFor(store().add(origins, user, password));
  }
  template <typename T> T *find(const char *name) const {
    return nav->findChild<T *>(QString::fromLatin1(name));
  }
  // Shown titles of the list, in order.
  QStringList sites() const {
    QStringList out;
    for (const VaultEntry &e : view->rows())
      out.append(e.displaySite());
    return out;
  }
  // Without an entry the editor starts a new login; with one it edits that login. A successful
  // save or delete destroys the page, so callers that look at it afterwards hold it in a QPointer.
  LoginEditorPage *openEditor(std::optional<VaultEntry> entry) {
    auto *page = new LoginEditorPage(store(), std::move(entry));
    auto pushed = nav->push(page);
    Q_UNUSED(pushed);
    return page;
  }
  void fill(LoginEditorPage *page, const QString &site, const QString &user, const QString &password) {
    page->findChild<QLineEdit *>(QStringLiteral("login-site"))->setText(site);
    page->findChild<QLineEdit *>(QStringLiteral("login-username"))->setText(user);
    page->findChild<QLineEdit *>(QStringLiteral("login-password"))->setText(password);
  }
  // Events posted while the first pass runs may be left over, so a second pass picks them up
  // before the widgets are checked.
  void settle() {
    QCoreApplication::processEvents();
    QCoreApplication::processEvents();
  }

  QTemporaryDir tmp;
  QString dir;
  PasswordsView *view = nullptr;
  Navigator *nav = nullptr;
  QStringList reasons;
  bool answer = true;
};

} // namespace

TEST_F(PasswordsViewTest, ThreeStatesAndTryAgain) {
  settle();
  EXPECT_TRUE(find<EmptyState>("passwordsNoVault"));
  // Written before the vault is attached, so that the very first opening fails and the view goes
  // from no vault to the banner.
  testsupport::writeAll(dir + QStringLiteral("/fill/vault.bin"), "damaged");
  attach();
  settle();
  auto *retry = find<QPushButton>("passwordsRetry");
  ASSERT_TRUE(retry);
  EXPECT_FALSE(find<QWidget>("passwordsLoaded"));
  QTest::mouseClick(retry, Qt::LeftButton);
  settle();
  EXPECT_TRUE(find<QPushButton>("passwordsRetry")) << "the banner stays after a failed retry";
  // With the damaged file gone the vault opens as a new, empty one, so the next retry succeeds and
  // shows the empty state.
  QFile::remove(dir + QStringLiteral("/fill/vault.bin"));
  // The button is looked up again, because the failed retry may have rebuilt the banner and
  // replaced the earlier button.
  QTest::mouseClick(find<QPushButton>("passwordsRetry"), Qt::LeftButton);
  settle();
  ASSERT_TRUE(find<QWidget>("passwordsLoaded"));
  EXPECT_EQ(find<QLabel>("passwordsHolder")->text(), QStringLiteral("Held by Me"));
  auto *empty = find<EmptyState>("passwordsEmpty");
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->findChild<QLabel *>() != nullptr);
  // No retry or reload follows this: the list has to pick up a change in the store by itself.
  addLogin(QStringLiteral("b.test"), QStringLiteral("bob"));
  settle();
  EXPECT_EQ(sites(), QStringList{QStringLiteral("b.test")});
}

// The banner names the cause when the keyring lost the vault key's wrapping key: the vault is
// not damaged, and a backup brings the key back.
TEST_F(PasswordsViewTest, UnavailableBannerTellsAKeyringWithoutTheKeyFromDamage) {
  platform::MethodChannel keyring(ambrel::SecureKeyStore::channelName, platform::ChannelSide::Host);
  keyring.setMethodCallHandler([](const QString &, const QVariant &) -> QCoro::Task<QVariant> {
    throw platform::PlatformException(QStringLiteral("key_missing"), QStringLiteral("no such item"));
    // Not reached, but a co_return is what makes the lambda a coroutine. The exception therefore
    // travels inside the task and appears when the caller awaits it, not at the call itself.
    co_return QVariant();
  });
  struct Case {
    const char *name;
    // First byte of the wrapped key file. The case that needs the keyring uses 1, the other two
    // use 0.
    char keyMode;
    bool unreadable; // the vault's file cannot be read at all
    QString says;
  };
  const QList<Case> cases = {
      {"keyring without the key", '\1', false, ambrel::SecureKeyMissing::text},
      {"damaged", '\0', false,
       QStringLiteral("The password vault could not be opened. It may be damaged, or its key is "
                      "missing. Restore from a backup.")},
      {"unreadable", '\0', true,
       QStringLiteral("Your saved passwords could not be read (permission denied) — changes are not saved "
                      "until they can be.")},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    // The previous case left a vault that failed to open. Both resets make the next attach read
    // the files written below.
    VaultStore::resetForTesting();
    FillService::instance().resetForTesting();
    // The one-byte array keeps a zero byte, which a plain C string would take for its end. The
    // file is thus four bytes long in each case: the mode, then "key".
    testsupport::writeAll(dir + QStringLiteral("/fill/vault.key.wrapped"), QByteArray(1, c.keyMode) + "key");
    testsupport::writeAll(dir + QStringLiteral("/fill/vault.bin"), "sealed logins");
    // The fault holds a reference to the current case, so it is removed at the end of each round.
    // It hits reads of vault.bin alone; the key file stays readable, and an empty result lets the
    // operation go ahead.
    StoredJson::setFaultForTesting(
        [&c](StoreError::Op op, const QString &path) -> std::optional<std::string> {
          if (c.unreadable && op == StoreError::Op::read && path.endsWith(QStringLiteral("vault.bin")))
            return std::string(std::strerror(EACCES));
          return std::nullopt;
        });
    attach();
    settle();
    // The banners of earlier rebuilds are gone only once their deletion has run.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    auto *banner = find<QWidget>("passwordsUnavailableBanner");
    ASSERT_TRUE(banner);
    QStringList texts;
    for (const QLabel *label : banner->findChildren<QLabel *>())
      texts << label->text();
    // Compares whole labels, so the message must stand in one label with nothing added to it.
    EXPECT_TRUE(texts.contains(c.says)) << texts.join(QStringLiteral(" | ")).toStdString();
    StoredJson::setFaultForTesting(nullptr);
  }
}

TEST_F(PasswordsViewTest, SearchFiltersAsTyped) {
  attach();
  // Added in reverse order on purpose: the expected lists below show that rows are sorted by site,
  // not by time of adding.
  addLogin(QStringLiteral("zeta.test"), QStringLiteral("someone@example.test"));
  addLogin(QStringLiteral("alpha.test"), QStringLiteral("ann"));
  settle();
  auto *edit = find<QLineEdit>("passwordsSearchEdit");
  ASSERT_TRUE(edit);
  const std::pair<const char *, QStringList> cases[] = {
      {"", {"alpha.test", "zeta.test"}},
      {" EXAMPLE ", {"zeta.test"}},
      {"   ", {"alpha.test", "zeta.test"}},
      {"ALPHA", {"alpha.test"}},
  };
  for (const auto &[query, expected] : cases) {
    edit->setText(QString::fromUtf8(query));
    settle();
    EXPECT_EQ(sites(), expected) << query;
  }
  edit->setText(QStringLiteral("nothing"));
  settle();
  auto *empty = find<EmptyState>("passwordsEmpty");
  ASSERT_TRUE(empty);
  QStringList texts;
  for (QLabel *l : empty->findChildren<QLabel *>())
    texts.append(l->text());
  EXPECT_TRUE(texts.contains(QStringLiteral("No matches")));
  EXPECT_TRUE(texts.contains(QStringLiteral("Nothing matches \"nothing\".")));
}

TEST_F(PasswordsViewTest, RequiredFieldsAndOrigins) {
  attach();
  struct Case {
    const char *site, *user, *password;
    bool saved;
  };
  // A site of only commas and spaces leaves no site at all, and a username of spaces counts as
  // missing. The password is taken literally: three spaces are a valid one and are stored
  // unchanged.
  const Case cases[] = {
      {" , ,, ", "ann", "pw", false},
      {"a.test", "   ", "pw", false},
      {"a.test", "ann", "", false},
      {"a.test", "ann", "   ", true},
  };
  for (const Case &c : cases) {
    LoginEditorPage *page = openEditor(std::nullopt);
    fill(page, QString::fromUtf8(c.site), QString::fromUtf8(c.user), QString::fromUtf8(c.password));
    QPointer<LoginEditorPage> alive(page);
    testsupport::waitFor(page->save());
    settle();
    if (c.saved) {
      EXPECT_FALSE(alive) << c.site;
    } else {
      ASSERT_TRUE(alive);
      EXPECT_EQ(page->error(), QStringLiteral("Website, username and password are required.")) << c.site;
      // A refused save leaves the editor open, so it is closed here before the next case pushes
      // its own.
      nav->pop();
    }
  }
  ASSERT_EQ(store().entries().size(), 1);
  EXPECT_EQ(store().entries().first().password, QStringLiteral("   "));

  LoginEditorPage *two = openEditor(std::nullopt);
  fill(two, QStringLiteral("a.test, b.test"), QStringLiteral("bob"), QStringLiteral("pw"));
  testsupport::waitFor(two->save());
  // An ftp address is not refused, but the login ends up without a site to show. It is the third
  // entry, after the login with the blank password and bob.
  LoginEditorPage *ftp = openEditor(std::nullopt);
  fill(ftp, QStringLiteral("ftp://x"), QStringLiteral("carl"), QStringLiteral("pw"));
  testsupport::waitFor(ftp->save());
  settle();
  const VaultEntry bob = store().entries().at(1);
  EXPECT_EQ(bob.origins, (QStringList{QStringLiteral("https://a.test"), QStringLiteral("https://b.test")}));
  EXPECT_EQ(store().entries().at(2).displaySite(), QStringLiteral("(no site)"));
  LoginEditorPage *edit = openEditor(bob);
  EXPECT_EQ(edit->findChild<QLineEdit *>(QStringLiteral("login-site"))->text(),
            QStringLiteral("https://a.test, https://b.test"));
  // Three logins were saved and three reasons recorded, so the three incomplete drafts were turned
  // away before the owner was asked.
  EXPECT_EQ(reasons, (QStringList{QStringLiteral("Save new login"), QStringLiteral("Save new login"),
                                  QStringLiteral("Save new login")}));
}

TEST_F(PasswordsViewTest, ConfirmationReasons) {
  attach();
  addLogin(QStringLiteral("a.test"), QStringLiteral("ann"));
  settle();
  // A new login: reveal, hide and copy never ask.
  LoginEditorPage *fresh = openEditor(std::nullopt);
  EXPECT_TRUE(fresh->revealed());
  testsupport::waitFor(fresh->toggleReveal());
  testsupport::waitFor(fresh->toggleReveal());
  testsupport::waitFor(fresh->copyPassword());
  EXPECT_TRUE(reasons.isEmpty());
  // The generated password has 20 characters until the slider is moved; the slider itself runs
  // from 12 to 64.
  fresh->generate();
  EXPECT_EQ(fresh->findChild<QLineEdit *>(QStringLiteral("login-password"))->text().size(), 20);
  auto *slider = fresh->findChild<QSlider *>(QStringLiteral("loginLength"));
  slider->setValue(slider->maximum());
  EXPECT_EQ(fresh->generatorLength(), 64);
  slider->setValue(slider->minimum());
  EXPECT_EQ(fresh->generatorLength(), 12);
  nav->pop();

  LoginEditorPage *page = openEditor(store().entries().first());
  EXPECT_FALSE(page->revealed());
  // The refused attempt still records its reason, which is why "Show password" stands twice in the
  // list checked below.
  answer = false;
  testsupport::waitFor(page->toggleReveal());
  EXPECT_FALSE(page->revealed());
  answer = true;
  testsupport::waitFor(page->toggleReveal());
  EXPECT_TRUE(page->revealed());
  testsupport::waitFor(page->toggleReveal()); // hiding asks nothing
  EXPECT_FALSE(page->revealed());
  testsupport::waitFor(page->copyPassword());
  nav->pop();
  testsupport::waitFor(view->copyPassword(0));
  // The last two entries differ because the editor's copy does not name the site, while a copy
  // from the list does.
  EXPECT_EQ(reasons,
            (QStringList{QStringLiteral("Show password"), QStringLiteral("Show password"),
                         QStringLiteral("Copy password"), QStringLiteral("Copy password for a.test")}));

  // Delete: cancelled dialog, refused confirmation, then done.
  reasons.clear();
  LoginEditorPage *del = openEditor(store().entries().first());
  QPointer<LoginEditorPage> alive(del);
  // The answer must be queued before the call, since deleteLogin shows its dialog while it is
  // being waited for. Cancelling there ends the deletion before any confirmation is asked.
  Dialog::queueNextAnswerForTesting(false);
  testsupport::waitFor(del->deleteLogin());
  EXPECT_TRUE(reasons.isEmpty());
  answer = false;
  Dialog::queueNextAnswerForTesting(true);
  testsupport::waitFor(del->deleteLogin());
  // The dialog was accepted this time, so the confirmation is reached. Its refusal keeps the
  // login.
  EXPECT_EQ(reasons, QStringList{QStringLiteral("Delete login")});
  EXPECT_EQ(store().entries().size(), 1);
  answer = true;
  Dialog::queueNextAnswerForTesting(true);
  testsupport::waitFor(del->deleteLogin());
  settle();
  EXPECT_FALSE(alive);
  EXPECT_TRUE(store().entries().isEmpty());
}

// The section from the keyboard alone: Tab from the search field through "Add" to the list,
// the arrows move between rows, the copy shortcut copies the row's password (with the owner's
// confirmation), Return and Space open the row.
TEST_F(PasswordsViewTest, ListWorksFromTheKeyboard) {
  attach();
  addLogin(QStringLiteral("a.test"), QStringLiteral("ann"), QStringLiteral("pw-a"));
  addLogin(QStringLiteral("b.test"), QStringLiteral("bob"), QStringLiteral("pw-b"));
  addLogin(QStringLiteral("c.test"), QStringLiteral("cy"), QStringLiteral("pw-c"));
  settle();
  // Qt reports a focus widget only for the active window, and the Tab walk below depends on it.
  QApplication::setActiveWindow(nav);
  ASSERT_TRUE(QTest::qWaitForWindowActive(nav));
  auto *search = find<QLineEdit>("passwordsSearchEdit");
  auto *list = find<QListView>("passwordsList");
  ASSERT_TRUE(search && list);
  search->setFocus(Qt::TabFocusReason);
  QStringList visited;
  // Stops after four Tabs, so a broken focus chain fails the test instead of looping. The visited
  // names are printed to show where the focus went.
  for (int i = 0; i < 4 && QApplication::focusWidget() != list; ++i) {
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    visited << QApplication::focusWidget()->objectName();
  }
  ASSERT_EQ(QApplication::focusWidget(), list) << visited.join(QLatin1Char(' ')).toStdString();
  EXPECT_TRUE(visited.contains(QStringLiteral("passwords-add"))) << "Add comes before the list";
  EXPECT_EQ(list->currentIndex().row(), 0) << "the keyboard starts on the first row";

  // From row 0 the keys lead to 1, 2 and back to 1, so both directions are tried and the row to
  // copy is b.test.
  QTest::keyClick(list, Qt::Key_Down);
  QTest::keyClick(list, Qt::Key_Down);
  QTest::keyClick(list, Qt::Key_Up);
  ASSERT_EQ(list->currentIndex().row(), 1);
  QTest::keySequence(list, QKeySequence::Copy);
  ASSERT_TRUE(
      testsupport::runUntil([] { return QApplication::clipboard()->text() == QStringLiteral("pw-b"); }, 5000))
      << "the password, not the row's text";
  EXPECT_EQ(reasons, QStringList{QStringLiteral("Copy password for b.test")});
  // A refused confirmation copies nothing.
  QApplication::clipboard()->clear();
  answer = false;
  QTest::keySequence(list, QKeySequence::Copy);
  settle();
  EXPECT_EQ(QApplication::clipboard()->text(), QString());
  answer = true;

  struct Case {
    const char *name;
    Qt::Key key;
    int row;
  };
  for (const Case &c : {Case{"Return", Qt::Key_Return, 1}, Case{"Space", Qt::Key_Space, 2}}) {
    SCOPED_TRACE(c.name);
    list->setCurrentIndex(list->model()->index(c.row, 0));
    QTest::keyClick(list, c.key);
    // The key press does not have to open the editor at once, so the test waits until it is the
    // navigator's top page.
    ASSERT_TRUE(testsupport::runUntil([this] { return qobject_cast<LoginEditorPage *>(nav->top()); }, 5000));
    EXPECT_EQ(nav->top()->findChild<QLineEdit *>(QStringLiteral("login-username"))->text(),
              view->rows().at(c.row).username);
    nav->pop();
    settle();
  }
}

TEST_F(PasswordsViewTest, SavingNeverOverwritesANewerLogin) {
  attach();
  addLogin(QStringLiteral("a.test"), QStringLiteral("ann"));
  const VaultEntry opened = store().entries().first();
  LoginEditorPage *page = openEditor(opened);
  // Fifty seconds later, so the stamp of the touch can be told from the time the editor was
  // opened. A touch alone does not count as a change, and the save below goes through.
  Clock::instance().setNowForTesting(QDateTime::fromSecsSinceEpoch(1'700'000'050, Qt::UTC));
  testsupport::waitFor(store().touch(opened.id));
  // A fill meanwhile keeps its stamp when this editor saves.
  page->findChild<QLineEdit *>(QStringLiteral("login-username"))->setText(QStringLiteral("anna"));
  QPointer<LoginEditorPage> alive(page);
  testsupport::waitFor(page->save());
  settle();
  EXPECT_FALSE(alive);
  EXPECT_EQ(store().entries().first().username, QStringLiteral("anna"));
  EXPECT_EQ(store().entries().first().lastUsedAt, 1'700'000'050);

  // Another editor's save changed the login: this one refuses.
  LoginEditorPage *stale = openEditor(store().entries().first());
  // A second copy of the login plays the other editor. It is saved a good while after the first
  // one was opened, so the two versions do not share a second.
  VaultEntry other = store().entries().first();
  other.username = QStringLiteral("other");
  Clock::instance().setNowForTesting(QDateTime::fromSecsSinceEpoch(1'700'000'100, Qt::UTC));
  testsupport::waitFor(store().update(other));
  stale->findChild<QLineEdit *>(QStringLiteral("login-username"))->setText(QStringLiteral("mine"));
  testsupport::waitFor(stale->save());
  EXPECT_EQ(stale->error(),
            QStringLiteral("This login was changed meanwhile. Close the editor and open it again."));
  EXPECT_EQ(store().entries().first().username, QStringLiteral("other"));
}

TEST_F(PasswordsViewTest, FailedDeleteSaysSo) {
  attach();
  addLogin(QStringLiteral("a.test"), QStringLiteral("ann"));
  LoginEditorPage *page = openEditor(store().entries().first());
  // Only writes fail. The vault can still be read, so the error comes from saving the list without
  // the login.
  StoredJson::setFaultForTesting([](StoreError::Op op, const QString &) -> std::optional<std::string> {
    if (op == StoreError::Op::write)
      return std::string(std::strerror(ENOSPC));
    return std::nullopt;
  });
  Dialog::queueNextAnswerForTesting(true);
  testsupport::waitFor(page->deleteLogin());
  EXPECT_EQ(page->error(), QStringLiteral("Couldn't delete: The disk is full — your change was not saved."))
      << "in plain words, without the file's path";
  StoredJson::setFaultForTesting(nullptr);
}

TEST_F(PasswordsViewTest, ClipboardClearsAfterAMinuteOnlyWhenStillOurs) {
  QClipboard *clipboard = QApplication::clipboard();
  // Moves the clock to a number of seconds after the fixture's start and runs the due clears by
  // hand, so no test waits a real minute.
  const auto at = [](qint64 s) {
    Clock::instance().setNowForTesting(QDateTime::fromSecsSinceEpoch(1'700'000'000 + s, Qt::UTC));
    ClipboardClearer::instance().clearDue();
  };
  // Cleared at 61 s, and the copy is marked for clipboard managers.
  testsupport::waitFor(copySecret(view, QStringLiteral("secret-1")));
  EXPECT_EQ(clipboard->text(), QStringLiteral("secret-1"));
  EXPECT_EQ(clipboard->mimeData()->data(QStringLiteral("x-kde-passwordManagerHint")), QByteArray("secret"));
  // The secret must not reach the X11 selection either, where a middle click would paste it.
  EXPECT_NE(clipboard->text(QClipboard::Selection), QStringLiteral("secret-1"));
  at(59);
  EXPECT_EQ(clipboard->text(), QStringLiteral("secret-1"));
  at(61);
  EXPECT_EQ(clipboard->text(), QString());

  // Another text set at 30 s is left alone.
  at(0);
  testsupport::waitFor(copySecret(view, QStringLiteral("secret-2")));
  at(30);
  // The clipboard no longer holds the copied secret when its minute ends, so the clear passes it
  // by.
  clipboard->setText(QStringLiteral("mine"));
  at(61);
  EXPECT_EQ(clipboard->text(), QStringLiteral("mine"));

  // A second copy at 30 s is cleared at the first copy's minute.
  at(0);
  testsupport::waitFor(copySecret(view, QStringLiteral("secret-3")));
  at(30);
  testsupport::waitFor(copySecret(view, QStringLiteral("secret-3")));
  at(61);
  EXPECT_EQ(clipboard->text(), QString());
  at(100);
  // The second copy's own minute ended at 90 s. By 100 s it is dropped as well, although the
  // clipboard was already empty.
  EXPECT_EQ(ClipboardClearer::instance().pendingCount(), 0);

  // A pending clear is done at quit.
  at(0);
  testsupport::waitFor(copySecret(view, QStringLiteral("secret-4")));
  ClipboardClearer::instance().clearAll();
  EXPECT_EQ(clipboard->text(), QString());
}

// The directory is declared first, so it is removed only after the application object is gone. The
// two variables are set before that object is created, so that no path is taken from the real
// home.
int main(int argc, char **argv) {
  QTemporaryDir home;
  qputenv("XDG_DATA_HOME", (home.path() + QStringLiteral("/data")).toUtf8());
  qputenv("XDG_CONFIG_HOME", (home.path() + QStringLiteral("/config")).toUtf8());
  QApplication app(argc, argv);
  platform::Preferences::instance().setStorageDirForTesting(home.path() + QStringLiteral("/prefs"));
  // Without the core library the tests could not run, so a failure here ends the program with an
  // error before any of them starts.
  try {
    testsupport::waitFor(ambrel::CoreLib::instance().init());
  } catch (const std::exception &e) {
    fprintf(stderr, "core: %s\n", e.what());
    return 1;
  }
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
