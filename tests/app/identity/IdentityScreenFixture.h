// The fixture of the identity screen tests: a window with a navigator, an empty installation in
// a temporary folder, the test core, and helpers that find and drive widgets by object name.
#pragma once

#include "IdentityTestCore.h"
#include "Waits.h"
#include "WidgetTestSupport.h"

#include "identity/IdentityController.h"
#include "identity/TmServerClient.h"
#include "lock/ConfirmActionAuth.h"
#include "messaging/Messaging.h"
#include "messaging/MessagingStore.h"
#include "peers/PeerNodeController.h"
#include "settings/SettingsController.h"
#include "ui/Dialog.h"
#include "ui/Navigator.h"

#include "ambrel/bindings/Operations.h"
#include "ambrel/keys/KeyRotation.h"
#include "ambrel/keys/KeyVault.h"
#include "platform/Preferences.h"

#include <QApplication>
#include <QTemporaryDir>
#include <QTimer>
#include <QVBoxLayout>

#include <gtest/gtest.h>

namespace identitytest {

// Runs a task to its end and returns its result, so the steps of a test can be written as plain
// calls, each relying on the one before.
template <typename T> T await(QCoro::Task<T> task) {
  return testsupport::waitFor(std::move(task));
}

using testsupport::runFor;
using testsupport::runUntil;

// The visible top-level widget with this object name (a dialog), or null.
template <typename W = QWidget> W *shownWindow(const QString &name) {
  // Searches top-level windows only; widgets inside a window are reached with find() below.
  return testsupport::topLevel<W>(name);
}

class IdentityScreenFixture : public ::testing::Test {
protected:
  // The storage folders are redirected before anything is loaded, so no test reads or writes the
  // user's own data. The controllers are process-wide and are reset one by one; the window comes
  // last, when the state its screens show is ready.
  void SetUp() override {
    ASSERT_TRUE(tmp.isValid());
    platform::Preferences::instance().setStorageDirForTesting(tmp.filePath(QStringLiteral("prefs")));
    core = IdentityTestCore::install();
    auto &ids = tallowmark::IdentityController::instance();
    ids.resetForTesting();
    ids.setAppDataDirForTesting(tmp.filePath(QStringLiteral("appdata")));
    await(ids.load());
    tallowmark::SettingsController::instance().resetForTesting();
    tallowmark::Messaging::resetForTesting();
    tallowmark::MessagingStore::instance().resetForTesting();
    await(tallowmark::MessagingStore::instance().load());
    tallowmark::PeerNodeController::instance().resetForTesting();
    ambrel::KeyRotation::resetForTesting();
    tallowmark::Dialog::clearAnswersForTesting();
    tallowmark::setConfirmActionAuthForTesting({});

    window = new QWidget;
    window->setObjectName(QStringLiteral("testWindow"));
    auto *layout = new QVBoxLayout(window);
    layout->setContentsMargins(0, 0, 0, 0);
    nav = new tallowmark::Navigator(new QWidget, window);
    layout->addWidget(nav);
    // Code that reaches the navigator through the global key finds this one.
    tallowmark::navigatorKey().attach(nav);
    window->resize(1000, 720);
    window->show();
  }

  // The window goes first, while the controllers its widgets use still hold their state. The short
  // run lets events left by the deletion finish, and pending messages are flushed before the
  // resets.
  void TearDown() override {
    tallowmark::Dialog::clearAnswersForTesting();
    tallowmark::setConfirmActionAuthForTesting({});
    delete window;
    runFor(10);
    tallowmark::MessagingStore::instance().flush();
    tallowmark::PeerNodeController::instance().resetForTesting();
    tallowmark::Messaging::resetForTesting();
    tallowmark::IdentityController::instance().resetForTesting();
    ambrel::CoreLib::instance().resetForTesting();
  }

  static tallowmark::IdentityController &ids() { return tallowmark::IdentityController::instance(); }

  // An identity made the way the set-up makes one, without its screen.
  tallowmark::IdentityRecord makeIdentity(const QString &nickname, bool generated = true) {
    const QString purpose = QStringLiteral("personal");
    const QString bootstrap;
    tallowmark::IdentityRecord r = await(ids().prepareIdentity(nickname, purpose, bootstrap));
    // Without this step the identity is listed but has no keys and an empty vlad.
    if (generated) {
      const QString dir = ids().dirForId(r.id);
      const ambrel::GeneratedIdentity g = await(ambrel::identity::generateIdentity(dir));
      await(ambrel::KeyVault::storeGenerated(dir, g));
      tallowmark::IdentityChanges c;
      c.vlad = g.plog.vlad;
      // Reads the vlad file in the identity's folder, so it has to come after the generation.
      c.vladHex = tallowmark::TmServerClient::vladHex(dir);
      r = r.copyWith(c);
    }
    // Read before the addition, which makes the new identity active. With Alice listed, adding Bob
    // activates him and the call below returns the place to Alice; for Alice herself there is
    // nothing to restore.
    const std::optional<QString> before = ids().activeId();
    await(ids().addPrepared(r));
    // Only the first one made becomes active, as in an installation built up over time.
    if (before)
      await(ids().setActive(*before));
    // Forgets the calls made here, so a test sees only those it causes itself.
    core->trace.clear();
    return r;
  }

  // Valid only after a load, which SetUp has done; before that there may be no base directory to
  // dereference.
  QString listFile() const { return *ids().baseDir() + QStringLiteral("/identities.json"); }

  // Searches all levels below the widget and gives null when no child has both this name and this
  // type.
  template <typename W> W *find(QWidget *in, const QString &name) { return in->findChild<W *>(name); }

  QTemporaryDir tmp;
  std::shared_ptr<IdentityTestCore> core;
  QWidget *window = nullptr;
  tallowmark::Navigator *nav = nullptr;
};

} // namespace identitytest
