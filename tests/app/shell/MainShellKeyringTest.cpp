// The main window against a desktop keyring of its own (gnome-keyring-daemon): when the keyring
// cannot give the identity's key, Home and Messages say so, and "Try again" asks it once.
#include "MainShellTestSupport.h"

#include "app/KeyringMigration.h"
#include "identity/ui/KeyringBar.h"
#include "shell/Section.h"
#include "ui/MessageBarHost.h"

#include "ambrel/keys/KeyVault.h"
#include "ambrel/keys/KeyringStatus.h"
#include "ambrel/keys/SecureKeyStore.h"
#include "platform/securekey/SecretServiceKeyring.h"

#include "KeyringSession.h"

#include <QFile>
#include <QPushButton>

using namespace shelltest;

namespace {

class MainShellKeyring : public testsupport::SharedKeyringTest<ShellFixture> {
protected:
  void setUpWithKeyring() override { ambrel::SecureKeyStore::resetForTesting(); }

  // The bar of the section shown, when it shows.
  KeyringBar *bar() const {
    for (KeyringBar *b : frame->findChildren<KeyringBar *>())
      if (b->isVisible())
        return b;
    return nullptr;
  }
  // The identity's primary key, wrapped by the keyring, and read once as the message drain does.
  void storeKey(const QString &dir) {
    ambrel::RawKeys keys;
    keys.primary = QByteArray(32, 'p');
    run(ambrel::KeyVault::importRaw(dir, keys));
  }
  // As a key user that finds nothing in memory: the wrapped file's payload, opened by the keyring.
  void readKey(const QString &dir) {
    QFile file(ambrel::KeyVault::wrappedPath(dir, QStringLiteral("primary")));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray blob = file.readAll();
    ASSERT_EQ(blob.left(1), QByteArray(1, '\1')) << "wrapped by the keyring";
    try {
      run(ambrel::SecureKeyStore::unwrap(blob.mid(1)));
    } catch (const std::exception &) {
    }
    runFor(1);
  }
};

} // namespace

TEST_F(MainShellKeyring, AMissingItemAndALockedKeyringAreToldOnHomeAndInMessages) {
  ASSERT_TRUE(run(ambrel::SecureKeyStore::isAvailable()));
  const IdentityRecord me = addIdentity(QStringLiteral("Me"));
  const QString dir = IdentityController::instance().dirForId(me.id);
  storeKey(dir);
  open();
  readKey(dir);
  EXPECT_FALSE(bar()) << "a usable keyring shows nothing";

  const ambrel::SecureKeyConfig config;
  platform::securekey::Cancellation never;
  platform::securekey::forgetKeyringKey({config.wrapLabel, config.wrapAlias, config.deviceAlias}, never);
  readKey(dir);
  struct Screen {
    Section section;
    QString consequence;
  };
  const Screen screens[] = {
      {Section::dashboard, QStringLiteral("Until then this identity can't sign, read or send.")},
      {Section::message, QStringLiteral("Until then messages can't be read or sent.")},
  };
  for (const Screen &s : screens) {
    shell->go(s.section);
    runFor(1);
    ASSERT_TRUE(bar()) << int(s.section);
    EXPECT_EQ(bar()->message(), ambrel::SecureKeyMissing::text + QLatin1Char(' ') + s.consequence);
  }

  // A new key for the identity: usable again, and the bars go.
  storeKey(dir);
  readKey(dir);
  EXPECT_FALSE(bar());

  ASSERT_TRUE(testsupport::KeyringSession::lockDefaultCollection());
  readKey(dir);
  for (const Screen &s : screens) {
    shell->go(s.section);
    runFor(1);
    ASSERT_TRUE(bar()) << int(s.section);
    EXPECT_EQ(bar()->message(), "Your keyring is locked. Unlock it and try again. " + s.consequence);
  }
  // Further key users do not raise the prompt again; "Try again" asks the keyring once.
  QHash<QString, int> &uses = testsupport::KeyringSession::uses();
  uses.clear();
  readKey(dir);
  EXPECT_EQ(uses.value("unwrap"), 0);
  QTest::mouseClick(bar()->findChild<QPushButton *>("keyringBarRetry"), Qt::LeftButton);
  ASSERT_TRUE(
      runUntil([&] { return uses.value("unwrap") == 1 && bar()->findChild<QPushButton *>()->isEnabled(); }));
  runFor(50);
  EXPECT_EQ(uses.value("unwrap"), 1);
  EXPECT_TRUE(bar());
}

// The start's wrapping of keys written in the clear finds the item gone before it wraps anything,
// and says so in the bar of the window, whose root holds none of its own.
TEST_F(MainShellKeyring, TheStartTellsAMissingItemInTheWindowsBar) {
  const IdentityRecord me = addIdentity(QStringLiteral("Me"));
  const QString dir = IdentityController::instance().dirForId(me.id);
  storeKey(dir);
  open();
  const ambrel::SecureKeyConfig config;
  platform::securekey::Cancellation never;
  platform::securekey::forgetKeyringKey({config.wrapLabel, config.wrapAlias, config.deviceAlias}, never);
  run(wrapKeysWithKeyring(QPointer<QWidget>(frame.get())));
  MessageBarHost *bar = MessageBarHost::onScreen(frame.get());
  ASSERT_TRUE(bar);
  EXPECT_TRUE(bar->isBarShown());
  EXPECT_EQ(bar->barText(), ambrel::SecureKeyMissing::text);
}
