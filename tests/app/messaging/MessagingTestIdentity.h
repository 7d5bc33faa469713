// An active identity for the messaging tests, in the fixture's temporary folder.
#pragma once

#include "MessagingTestSupport.h"

#include "identity/AppInstance.h"
#include "identity/IdentityController.h"

#include <QTemporaryDir>

namespace tmtest {

// Puts the process-wide IdentityController into a known state for one test and reads the active
// identity back from it. Call activate() first: the accessors dereference the controller's active
// identity unchecked. Nothing is cached here, so they follow later changes in the controller. No
// destructor undoes the setup, so the test calls tearDown() itself.
class ActiveIdentity {
public:
  explicit ActiveIdentity(QTemporaryDir &tmp) : m_tmp(tmp) {}

  // Makes a fresh active identity with a published VLAD; its folder holds keys unless asked not to.
  void activate(const QString &bootstrap = QString(), bool withKeys = true) {
    auto &ic = tallowmark::IdentityController::instance();
    ic.resetForTesting();
    ic.setAppDataDirForTesting(m_tmp.filePath(QStringLiteral("appdata")));
    run(ic.load());
    const auto record =
        run(ic.addIdentity(QStringLiteral("me"), QStringLiteral("personal"), true, bootstrap));
    // The VLAD is set by a second step, addressed by the id that addIdentity returned.
    tallowmark::IdentityChanges changes;
    changes.vladHex = QStringLiteral("5e1f00");
    run(ic.updateIdentity(record.id, changes));
    if (withKeys) {
      // folder() asks the controller for the active directory, so keys can be written only after
      // the identity exists.
      writeKey(folder(), QStringLiteral("primary"), primarySecret());
      writeKey(folder(), QStringLiteral("encrypt"), QByteArrayLiteral("encrypt-secret"));
    }
  }

  void useNamedInstance(const QString &name) {
    tallowmark::AppInstance::configure(name);
    m_named = true;
  }

  void tearDown() {
    // The instance name is process-wide too; it is cleared only if this object set it.
    if (m_named)
      tallowmark::AppInstance::configure(std::nullopt);
    m_named = false;
    tallowmark::IdentityController::instance().resetForTesting();
  }

  QString id() const { return *tallowmark::IdentityController::instance().activeId(); }
  QString folder() const { return *tallowmark::IdentityController::instance().activeDir(); }
  QString vladHex() const { return tallowmark::IdentityController::instance().active()->vladHex; }

private:
  // Held by reference, so the directory must outlive this object.
  QTemporaryDir &m_tmp;
  bool m_named = false;
};

} // namespace tmtest
