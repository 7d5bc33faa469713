// What every store does when the disk fails it: a write that fails is answered in the user's
// words and loses nothing, and a stored text that cannot be read leaves its store read-only
// with the file as it was.
#include "tests/platform/ClockTestSupport.h"

#include "activity/ActivityStore.h"
#include "base/ErrorText.h"
#include "base/store/StoreError.h"
#include "base/store/StoreJournal.h"
#include "base/store/StoredJson.h"
#include "fill/BrowserRegistry.h"
#include "fill/VaultStore.h"
#include "identity/IdentityController.h"
#include "lock/PinAttempts.h"
#include "messaging/MessagingStore.h"
#include "settings/SettingsController.h"

#include "platform/AtomicFile.h"
#include "platform/Preferences.h"

#include <QDir>
#include <QFile>
#include <QScopeGuard>
#include <QTemporaryDir>

#include <cerrno>
#include <cstring>
#include <functional>
#include <unistd.h>
#include <vector>

using namespace tallowmark;
using tallowmark::testing::run;

namespace {

// The file behind a stored key, so a test can look at the disk, or change it, without going
// through the store.
QString fileOf(const char *key) {
  return platform::Preferences::instance().filePathOf(QString::fromLatin1(key));
}

// A file that is missing or cannot be opened reads as empty, the same as an empty one. Permissions
// therefore have to be given back before a comparison.
QByteArray bytesOf(const QString &path) {
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// The parse result is used unchecked, so the text must be a valid time.
LocalTime at(const char *text) {
  return *LocalTime::parse(std::string_view(text));
}

// The stores are singletons that keep their values between tests, so SetUp() empties both the disk
// and their memory. It also collects what the message bar would show and clears the list of
// read-only stores, which is process-wide.
class StoreFailuresTest : public ::testing::Test {
protected:
  void SetUp() override {
    tallowmark::testing::clearPrefs();
    SettingsController::instance().resetForTesting();
    ActivityStore::instance().resetForTesting();
    MessagingStore::instance().resetForTesting();
    // The presenter holds this fixture's address, which is why TearDown() has to remove it before
    // the fixture goes.
    StoreProblems::instance().setPresenter([this](const QString &text) { shown << text; });
    StoreProblems::instance().clearReadOnlyForTesting();
  }
  void TearDown() override {
    // The injected faults go first, so nothing that follows meets a failing disk.
    StoredJson::setFaultForTesting(nullptr);
    StoreJournal::setReadFailureForTesting(std::nullopt);
    StoreProblems::instance().setPresenter(nullptr);
    fill::BrowserRegistry::resetForTesting();
    fill::VaultStore::resetForTesting();
    IdentityController::instance().resetForTesting();
    IdentityController::instance().setAppDataDirForTesting({});
  }

  // The disk refuses every write of a stored text from now on, as a full disk does.
  static void diskFull(bool full) {
    // A null function removes the fault, and later writes reach the disk again.
    if (!full)
      return StoredJson::setFaultForTesting(nullptr);
    // The fault function decides for each operation: a text makes it fail with that reason,
    // nullopt lets it through. Reads still work here, as they do on a disk that is merely full.
    StoredJson::setFaultForTesting([](StoreError::Op op, const QString &) -> std::optional<std::string> {
      if (op == StoreError::Op::write)
        return std::string(std::strerror(ENOSPC));
      return std::nullopt;
    });
  }

  QStringList shown; // the texts the message bar was given
};

// The same cause reads differently by operation: EIO on a write gives "could not be written",
// while on a read it gives "could not be read (a disk error)" and says that changes are not saved
// until then. A full disk and a used-up quota share one wording.
TEST(StoreErrorText, NamesTheCauseWithoutPaths) {
  struct Case {
    const char *name;
    StoreError::Op op;
    int err;
    const char *subject;
    const char *text;
  };
  const std::vector<Case> cases = {
      {"full", StoreError::Op::write, ENOSPC, "your change", "The disk is full — your change was not saved."},
      {"quota", StoreError::Op::write, EDQUOT, "your message",
       "The disk is full — your message was not saved."},
      {"denied", StoreError::Op::write, EACCES, "your change",
       "Tallowmark is not allowed to write to its data folder — your change was not saved."},
      {"read-only disk", StoreError::Op::write, EROFS, "your change",
       "The disk is read-only — your change was not saved."},
      {"disk error", StoreError::Op::write, EIO, "your change",
       "The disk could not be written — your change was not saved."},
      {"read denied", StoreError::Op::read, EACCES, "Your settings",
       "Your settings could not be read (permission denied) — changes are not saved until they can be."},
      {"read fails", StoreError::Op::read, EIO, "Your chats",
       "Your chats could not be read (a disk error) — changes are not saved until they can be."},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    // The detail is built as a store builds it, a path followed by the system's reason. The
    // expected texts contain no part of the path.
    const std::string detail =
        std::string("cannot write /home/u/.local/share/x/tm.key.value.tmp: ") + std::strerror(c.err);
    const StoreError e(c.op, detail, QString::fromUtf8(c.subject));
    // The error carries its own subject, so in the "quota" row "your message" has to win over the
    // "your change" passed to errorText().
    EXPECT_EQ(e.userText(), QString::fromUtf8(c.text));
    EXPECT_EQ(errorText(e, QStringLiteral("your change")), QString::fromUtf8(c.text))
        << "a store's error keeps its own words";
  }
  // The core's texts end in the system's reason too.
  EXPECT_EQ(errorText(std::runtime_error("cannot write /d/resolved/ab.plog: No space left on device"),
                      QStringLiteral("the contact")),
            QStringLiteral("The disk is full — the contact was not saved."));
  // Plain exceptions have no operation or subject. One that ends in a disk reason gets the user's
  // words, and this one does not, so its text passes through unchanged.
  EXPECT_EQ(errorText(std::runtime_error("mailbox full"), QStringLiteral("your change")),
            QStringLiteral("mailbox full"))
      << "a failure that is not the disk's is told as it is";
}

// ---- a full disk ----

TEST_F(StoreFailuresTest, ASettingsChangeOnAFullDiskIsNamedAndWrittenLater) {
  // How the change reaches the disk once there is space again.
  struct Case {
    const char *name;
    std::function<void()> whenSpaceReturns;
  };
  auto &s = SettingsController::instance();
  const std::vector<Case> cases = {
      {"the next change",
       [&] { EXPECT_FALSE(s.mutate([](SettingsController &c) { c.compactChatList = true; })); }},
      {"the retry (also at quit)", [&] { EXPECT_TRUE(s.flush()); }},
  };
  // Both ways of catching up start from an empty disk and a reset controller, so the second cannot
  // pass on what the first wrote.
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    tallowmark::testing::clearPrefs();
    s.resetForTesting();
    shown.clear();
    run(s.load());
    diskFull(true);
    // mutate() hands the failure back instead of throwing. An empty optional means the change was
    // stored.
    const std::optional<StoreError> failed =
        s.mutate([](SettingsController &c) { c.themeMode = ThemeMode::dark; });
    ASSERT_TRUE(failed);
    EXPECT_EQ(failed->userText(), QStringLiteral("The disk is full — your change was not saved."));
    EXPECT_EQ(s.themeMode, ThemeMode::dark) << "the change stays in memory";
    EXPECT_TRUE(s.mutate([](SettingsController &c) { c.enterToSend = false; }));
    EXPECT_EQ(shown, QStringList({QStringLiteral("The disk is full — your change was not saved.")}))
        << "one bar for a run of failed writes";
    // Two changes have failed by now, and neither may have left a file behind.
    EXPECT_FALSE(QFile::exists(fileOf(SettingsController::kStorageKey)));
    // A PIN is a change like any other: its caller learns that it is not stored.
    const std::optional<StoreError> pinFailed = run(s.setPin(QStringLiteral("2468")));
    // The PIN is the third failure in the same run, and it is still reported to its caller
    // although the bar was shown just once.
    ASSERT_TRUE(pinFailed);
    EXPECT_EQ(pinFailed->userText(), QStringLiteral("The disk is full — your change was not saved."));

    diskFull(false);
    c.whenSpaceReturns();
    // Drops the values in memory, so what load() gives afterwards can have come from the disk
    // alone. In the first case the later change touched compactChatList only, yet the theme,
    // enterToSend and the PIN are all there: a write carries the whole state, not just the last
    // change.
    s.resetForTesting();
    run(s.load());
    EXPECT_EQ(s.themeMode, ThemeMode::dark);
    EXPECT_FALSE(s.enterToSend);
    EXPECT_TRUE(run(s.verifyPin(QStringLiteral("2468"))));
  }
}

// The history reports a failed write by throwing, where the settings return the error. The entry
// still stays in memory, which is what gives flush() something to write later.
TEST_F(StoreFailuresTest, AHistoryEntryOnAFullDiskFailsItsChangeAndIsWrittenLater) {
  auto &h = ActivityStore::instance();
  run(h.load());
  diskFull(true);
  const AuthEvent ev{QStringLiteral("a1"), QStringLiteral("shop.example"), at("2026-12-16T09:00:00.000"),
                     AuthStatus::approved, std::nullopt};
  // A try block rather than EXPECT_THROW, because the words in the error are checked as well.
  try {
    run(h.addAuth(ev));
    ADD_FAILURE() << "a change that is not saved must fail";
  } catch (const StoreError &e) {
    EXPECT_EQ(e.userText(), QStringLiteral("The disk is full — your change was not saved."));
  }
  EXPECT_EQ(shown, QStringList({QStringLiteral("The disk is full — your change was not saved.")}));
  // Kept although its write failed. An entry offered while the store is read-only is dropped
  // instead, as the last test shows.
  EXPECT_EQ(h.auth().size(), 1);

  diskFull(false);
  EXPECT_TRUE(h.flush());
  h.resetForTesting();
  run(h.load());
  ASSERT_EQ(h.auth().size(), 1);
  // Compares the whole entry, so its time and status have to survive the round trip too.
  EXPECT_EQ(h.auth().first(), ev);
}

TEST_F(StoreFailuresTest, APairedBrowserChangeOnAFullDiskIsNamedAndWrittenLater) {
  QTemporaryDir identity;
  ASSERT_TRUE(identity.isValid());
  // The registry keeps its file at this place below the folder given to forDir().
  const QString file = identity.path() + QStringLiteral("/fill/browsers.json");
  fill::BrowserGrant g;
  g.grantId = QStringLiteral("g1");
  g.extSignPub = QStringLiteral("ZXh0");
  g.status = fill::GrantStatus::active;
  struct Case {
    const char *name;
    // Takes the registry as an argument because each round resets the registries and asks forDir()
    // for one again.
    std::function<void(fill::BrowserRegistry &)> whenSpaceReturns;
  };
  const std::vector<Case> cases = {
      {"the next change",
       [](fill::BrowserRegistry &r) { run(r.rename(QStringLiteral("g1"), QStringLiteral("Work"))); }},
      {"the retry (also at quit)", [](fill::BrowserRegistry &r) { EXPECT_TRUE(r.flush()); }},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    // The reset comes before the file is removed, so the registry asked for below starts with
    // neither old memory nor an old file.
    fill::BrowserRegistry::resetForTesting();
    QFile::remove(file);
    shown.clear();
    auto &browsers = fill::BrowserRegistry::forDir(identity.path());
    // The grant is saved while the disk still works, so the failure that follows hits the
    // revocation alone and the file has a known earlier content.
    run(browsers.add(g));
    const QByteArray before = bytesOf(file);
    diskFull(true);
    try {
      run(browsers.revoke(QStringLiteral("g1")));
      ADD_FAILURE() << "a change that is not saved must fail";
    } catch (const StoreError &e) {
      EXPECT_EQ(e.userText(), QStringLiteral("The disk is full — your change was not saved."));
    }
    EXPECT_EQ(shown, QStringList({QStringLiteral("The disk is full — your change was not saved.")}));
    // A revoked browser has to count as revoked at once, even though the file still lists the
    // grant as active.
    EXPECT_EQ(browsers.byGrantId(QStringLiteral("g1"))->status, fill::GrantStatus::revoked)
        << "the change stays in memory";
    EXPECT_EQ(bytesOf(file), before);

    diskFull(false);
    c.whenSpaceReturns(browsers);
    // A fresh registry reads the file again. In the first case the later change was only a rename,
    // so finding the grant revoked shows that the earlier change was written along with it.
    fill::BrowserRegistry::resetForTesting();
    auto &again = fill::BrowserRegistry::forDir(identity.path());
    run(again.load());
    EXPECT_EQ(again.byGrantId(QStringLiteral("g1"))->status, fill::GrantStatus::revoked);
  }
}

// ---- a stored text that cannot be read ----

struct ReadErrorCase {
  const char *name;
  // The file that is made unreadable for this row.
  QString path;
  // Put there before the load and compared afterwards, byte for byte.
  QByteArray stored;
  // Some stores report the failed read by throwing from load(). Their rows expect the exception
  // inside this function, so the loop can treat every store alike.
  std::function<void()> load;
  // Asked in each store's own way: a readOnly() flag, a reason that is not empty, or, for saved
  // passwords and identities, not being loaded at all.
  std::function<bool()> readOnly;
  // Makes a change; true when the change was refused.
  std::function<bool()> change;
  QString text; // the bar's text
};

// Puts seven stores through the same steps: write a file, make it unreadable, load, try a change,
// make it readable again and compare. A new store gets a row here, with its own way of loading and
// of refusing a change.
TEST_F(StoreFailuresTest, AnUnreadableTextLeavesEveryStoreReadOnly) {
  // Root can open a file whatever its permissions, so under root the failure has to be injected.
  const bool root = ::geteuid() == 0; // permissions do not stop root: the seams do
  auto &settings = SettingsController::instance();
  auto &history = ActivityStore::instance();
  auto &chats = MessagingStore::instance();
  QTemporaryDir identity;
  ASSERT_TRUE(identity.isValid());
  // The folder has to exist before the loop writes the paired browsers' file into it.
  QDir().mkpath(identity.path() + QStringLiteral("/fill"));
  fill::BrowserRegistry::resetForTesting();
  auto &browsers = fill::BrowserRegistry::forDir(identity.path());
  auto &pinTries = PinAttempts::instance();
  fill::VaultStore::resetForTesting();
  auto &vault = fill::VaultStore::forDir(identity.path());
  auto &identities = IdentityController::instance();
  QTemporaryDir data;
  ASSERT_TRUE(data.isValid());
  identities.resetForTesting();
  identities.setAppDataDirForTesting(data.path());
  // Fails when the store refused it.
  const auto refused = [](auto task) {
    // Only a StoreError counts as a refusal. Any other exception passes through and fails the
    // test.
    try {
      run(std::move(task));
    } catch (const StoreError &) {
      return true;
    }
    return false;
  };
  const std::vector<ReadErrorCase> cases = {
      {"settings", fileOf(SettingsController::kStorageKey), R"({"displayName":"Ann","themeMode":"dark"})",
       [&] { run(settings.load()); }, [&] { return settings.readOnly(); },
       [&] {
         // For the settings, an error in the returned optional is the refusal.
         return settings.mutate([](SettingsController &c) { c.displayName = QStringLiteral("Bo"); })
             .has_value();
       },
       QStringLiteral(
           "Your settings could not be read (permission denied) — changes are not saved until they can be.")},
      {"history", fileOf(ActivityStore::kStorageKey), R"({"auth":[],"sign":[],"messages":[]})",
       [&] { run(history.load()); }, [&] { return history.readOnly(); },
       [&] {
         try {
           run(history.addSign(
               SignEvent{QStringLiteral("t"), at("2026-12-16T09:00:00.000"), SignKind::email, std::nullopt}));
         } catch (const StoreError &) {
           return true;
         }
         return false;
       },
       QStringLiteral("Your sign-in history could not be read (permission denied) — changes are not saved "
                      "until they can be.")},
      {"chats", fileOf(MessagingStore::kStorageKey),
       R"({"contacts":[],"messages":[],"groups":[],"lastRead":{}})", [&] { run(chats.load()); },
       [&] { return !chats.readOnlyReason().isEmpty(); },
       [&] {
         // Adding a contact does not report the failure itself. It shows in saved(), so that is
         // what the row waits for.
         run(chats.addOrUpdateContact(
             Contact{QStringLiteral("o"), QStringLiteral("ab"), QString(), false, true}));
         try {
           run(chats.saved());
         } catch (const std::exception &) {
           // A failed save counts as a refusal only if flush() cannot write either, which tells a
           // read-only store from one with a write still to be retried.
           return !chats.flush();
         }
         return false;
       },
       QStringLiteral(
           "Your chats could not be read (permission denied) — changes are not saved until they can be.")},
      {"paired browsers", identity.path() + QStringLiteral("/fill/browsers.json"), R"({"v":1,"browsers":[]})",
       [&] { run(browsers.load()); }, [&] { return browsers.readOnly(); },
       [&] {
         fill::BrowserGrant g;
         g.grantId = QStringLiteral("g1");
         try {
           run(browsers.add(g));
         } catch (const StoreError &) {
           return true;
         }
         return false;
       },
       QStringLiteral("Your paired browsers could not be read (permission denied) — changes are not saved "
                      "until they can be.")},
      {"saved passwords", vault.vaultPath(), "sealed bytes",
       [&] { EXPECT_THROW(run(vault.load()), StoreError); }, [&] { return !vault.loaded(); },
       [&] {
         // The vault never loaded, so adding to it has to fail rather than start an empty vault
         // over the existing one.
         return refused(vault.add({QStringLiteral("a.test")}, QStringLiteral("ann"), QStringLiteral("pw")));
       },
       QStringLiteral("Your saved passwords could not be read (permission denied) — changes are not saved "
                      "until they can be.")},
      {"identities", data.path() + QStringLiteral("/identities.json"), R"({"activeId":null,"identities":[]})",
       [&] { EXPECT_THROW(run(identities.load()), StoreError); }, [&] { return !identities.loaded(); },
       [&] { return refused(identities.addIdentity(QStringLiteral("Ann"), QStringLiteral("personal"))); },
       QStringLiteral("Your identities could not be read (permission denied) — changes are not saved until "
                      "they can be.")},
      {"wrong PIN tries", fileOf(PinAttempts::kStorageKey), R"({"failures":2})", [&] { pinTries.reload(); },
       [&] { return pinTries.readOnly(); },
       [&] {
         // No PIN is set, so every try is wrong; the count goes on in memory only.
         run(pinTries.tryPin(QStringLiteral("1234")));
         // The stored count is 2 but could not be read, so counting starts from 0 and one wrong
         // try makes 1. Had the file been read, this would be 3.
         return pinTries.failures() == 1;
       },
       QStringLiteral("The count of wrong PIN tries could not be read (permission denied) — changes are not "
                      "saved until they can be.")},
  };
  for (const ReadErrorCase &c : cases) {
    SCOPED_TRACE(c.name);
    shown.clear();
    const QString &path = c.path;
    // Written while the file can still be accessed, so the failure comes from reading it and not
    // from its being absent.
    platform::writeFileAtomically(path, c.stored);
    if (root) {
      // The same reason a refused open would give, so both branches expect the same text on the
      // bar.
      const std::string denied = std::strerror(EACCES);
      StoredJson::setFaultForTesting(
          [denied](StoreError::Op op, const QString &) -> std::optional<std::string> {
            if (op == StoreError::Op::read)
              return denied;
            return std::nullopt;
          });
      // The journal has a read seam of its own. Both are set, so a store meets the failure
      // whichever of the two it reads through.
      StoreJournal::setReadFailureForTesting(QString::fromStdString(denied));
    } else {
      // Takes away every permission, so opening the file fails with "permission denied".
      ASSERT_TRUE(QFile::setPermissions(path, {}));
    }
    // Stores stay listed from earlier rows, since nothing clears the list between them. The row
    // therefore checks for one more text, at the end of the list.
    const qsizetype listed = StoreProblems::instance().readOnlyTexts().size();
    c.load();
    EXPECT_TRUE(c.readOnly());
    // Named on the bar that stays, not on one that goes after a few seconds.
    EXPECT_TRUE(shown.isEmpty());
    ASSERT_EQ(StoreProblems::instance().readOnlyTexts().size(), listed + 1);
    EXPECT_EQ(StoreProblems::instance().readOnlyTexts().last(), c.text);
    EXPECT_TRUE(c.change());

    // The faults and permissions are undone before the comparison. Otherwise bytesOf() would
    // return nothing and the loop would go on with a failing disk.
    StoredJson::setFaultForTesting(nullptr);
    StoreJournal::setReadFailureForTesting(std::nullopt);
    QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner);
    EXPECT_EQ(bytesOf(path), c.stored) << "nothing is written over a text that could not be read";
  }
}

// Settings and history that cannot be read at start: both stay named until they can be read,
// every change meanwhile is refused with the values kept and the file untouched, and once the
// files can be read again both are loaded by themselves.
TEST_F(StoreFailuresTest, UnreadableSettingsAndHistoryStayNamedRefuseChangesAndLoadOnceReadable) {
  auto &settings = SettingsController::instance();
  auto &history = ActivityStore::instance();
  // Lets the test move the timers by hand, so the periodic recheck runs when asked and no real
  // time passes.
  Clock::instance().useTimersForTesting(true);
  // A guard, because a failing ASSERT leaves the test early and the setting would otherwise stay
  // on for the tests after it.
  const auto timersOff = qScopeGuard([] { Clock::instance().useTimersForTesting(false); });
  const QByteArray storedSettings =
      R"({"displayName":"Ann","typingIndicators":true,"messagingExtrasV2":true})";
  const QByteArray storedHistory =
      R"({"auth":[],"sign":[{"title":"Lease","time":"2026-12-16T09:00:00.000","kind":"document","subtitle":null}],"messages":[]})";
  platform::writeFileAtomically(fileOf(SettingsController::kStorageKey), storedSettings);
  platform::writeFileAtomically(fileOf(ActivityStore::kStorageKey), storedHistory);
  // Captured by reference below, so setting it to false makes the files readable without touching
  // the stores or replacing the fault.
  bool denied = true;
  StoredJson::setFaultForTesting([&denied](StoreError::Op op, const QString &) -> std::optional<std::string> {
    if (denied && op == StoreError::Op::read)
      return std::string(std::strerror(EACCES));
    return std::nullopt;
  });
  run(settings.load());
  run(history.load());
  // Both reports of the start, in the order the stores were read.
  EXPECT_EQ(
      StoreProblems::instance().readOnlyTexts(),
      QStringList({QStringLiteral("Your settings could not be read (permission denied) — changes are not "
                                  "saved until they can be."),
                   QStringLiteral("Your sign-in history could not be read (permission denied) — changes "
                                  "are not saved until they can be.")}));

  // Collects the fields of each change notice, to see what the screens are told.
  std::vector<SettingsFields> announced;
  QObject::connect(&settings, &SettingsController::changed, &settings,
                   [&](const SettingsFields &f) { announced.push_back(f); });
  const std::optional<StoreError> refused =
      settings.mutate([](SettingsController &c) { c.typingIndicators = true; });
  ASSERT_TRUE(refused.has_value());
  // The error names the read and not a write: the change was refused because the file is unread,
  // and no write was tried in vain.
  EXPECT_EQ(refused->op(), StoreError::Op::read);
  EXPECT_FALSE(settings.typingIndicators) << "the value the screens show stays what is in memory";
  // A notice goes out although the value did not change. Without it, a switch the user has just
  // moved would keep showing the refused value.
  ASSERT_EQ(announced.size(), 1u);
  EXPECT_TRUE(announced[0].has(SettingsField::typingIndicators)) << "so the moved switch goes back";
  EXPECT_THROW(run(history.addSign(SignEvent{QStringLiteral("t"), at("2026-12-17T09:00:00.000"),
                                             SignKind::email, std::nullopt})),
               StoreError);
  EXPECT_TRUE(history.sign().isEmpty()) << "a refused entry is not kept in memory either";

  // Still unreadable at the next look: still named.
  Clock::instance().advanceTimersForTesting(std::chrono::milliseconds(StoredJson::kRecheckMs));
  // The first recheck still fails. It has to leave both texts in place and add no second copy of
  // either.
  EXPECT_EQ(StoreProblems::instance().readOnlyTexts().size(), 2);
  denied = false;
  // One more recheck period. Nobody calls load() again, so the values checked below come from the
  // stores' own recheck.
  Clock::instance().advanceTimersForTesting(std::chrono::milliseconds(StoredJson::kRecheckMs));
  EXPECT_TRUE(StoreProblems::instance().readOnlyTexts().isEmpty());
  EXPECT_FALSE(settings.readOnly());
  EXPECT_FALSE(history.readOnly());
  // The name was in the file all along, and it appears in memory only now that the read has
  // succeeded.
  EXPECT_EQ(settings.displayName, QStringLiteral("Ann"));
  EXPECT_TRUE(settings.typingIndicators);
  ASSERT_EQ(history.sign().size(), 1);
  // The single entry is the stored one. The refused "t" does not come back after the load.
  EXPECT_EQ(history.sign()[0].title, QStringLiteral("Lease"));
  // Catching up is a read and nothing more: both files keep their exact bytes, with neither the
  // refused changes nor a rewrite of the same values.
  EXPECT_EQ(bytesOf(fileOf(SettingsController::kStorageKey)), storedSettings);
  EXPECT_EQ(bytesOf(fileOf(ActivityStore::kStorageKey)), storedHistory);
  // From start to recovery nothing went to the passing bar, since a read-only store is named in
  // the lasting list instead.
  EXPECT_TRUE(shown.isEmpty());
}

} // namespace

// This test program brings its own entry point, which hands the arguments to the shared runner and
// returns its result as the exit status.
int main(int argc, char **argv) {
  return tallowmark::testing::runAllTests(argc, argv);
}
