#include "IdentityKeyRotation.h"

#include "IdentityPublish.h"
#include "base/ErrorText.h"
#include "identity/IdentityController.h"
#include "messaging/Messaging.h"
#include "peers/PeerNodeController.h"

#include "ambrel/bindings/Operations.h"
#include "ambrel/keys/KeyRotation.h"
#include "ambrel/keys/KeyVault.h"

#include <QDebug>

#include <exception>

namespace tallowmark {

namespace {

BrowserKeysChanged &browserHandler() {
  static BrowserKeysChanged handler;
  return handler;
}

// The primary public key the core's log names for the folder, or none when it cannot tell.
QCoro::Task<std::optional<QByteArray>> loggedPrimary(QString dir) {
  std::optional<QByteArray> key;
  try {
    const ambrel::CurrentKeys keys = co_await ambrel::identity::identityCurrentKeys(dir);
    key = keys.primaryPublic;
  } catch (const std::exception &) {
    key.reset();
  }
  co_return key;
}

QCoro::Task<QStringList> browsersFollowUp(QString dir, QByteArray oldPrimary) {
  QStringList labels;
  const BrowserKeysChanged handler = browserHandler();
  if (!handler)
    co_return labels;
  try {
    labels = co_await handler(dir, oldPrimary);
  } catch (const std::exception &e) {
    qDebug().noquote() << QStringLiteral("rotate: browser follow-up failed: ") + errorText(e);
    labels.clear();
  }
  co_return labels;
}

QCoro::Task<bool> publishRotated(QString dir) {
  auto &identities = IdentityController::instance();
  QString own;
  for (const IdentityRecord &r : identities.identities()) {
    if (identities.dirForId(r.id) == dir) {
      own = r.bootstrap;
      break;
    }
  }
  const QString bootstrap = bootstrapForPublish(own);
  bool published = false;
  bool connected = false;
  try {
    connected = co_await Messaging::ensureConnected(dir, bootstrap);
    if (connected) {
      co_await ambrel::net::netPublishIdentity(dir);
      published = true;
    }
  } catch (const std::exception &e) {
    qDebug().noquote() << QStringLiteral("rotate: publish failed: ") + errorText(e);
    published = false;
  }
  // The core keeps renewing the presence it was given with the key of before, which a contact
  // who read the new log no longer accepts: sign it anew with the new key. After the publish, so
  // a contact checking it finds the log that names that key.
  if (connected)
    co_await Messaging::announcePresence(dir);
  co_return published;
}

} // namespace

void setBrowserKeysChanged(BrowserKeysChanged handler) {
  browserHandler() = std::move(handler);
}

QCoro::Task<KeyRotationOutcome> rotateIdentityKeys(QString dir) {
  KeyRotationOutcome outcome;
  // Read before: the hand-over to the browsers' relays is signed with the key they know, and a
  // failure is judged by whether the log moved on from it.
  QByteArray oldPrimary;
  std::optional<QByteArray> before;
  std::exception_ptr error;
  try {
    oldPrimary = co_await ambrel::KeyVault::primary(dir);
    before = co_await loggedPrimary(dir);
    co_await ambrel::KeyRotation::rotate(dir);
  } catch (...) {
    error = std::current_exception();
  }
  if (error) {
    const std::optional<QByteArray> after = co_await loggedPrimary(dir);
    const bool committed = before && after && *before != *after;
    if (!committed)
      throw KeysNotChanged(errorText(error).toStdString());
    outcome.finishError = errorText(error);
    qDebug().noquote() << QStringLiteral("rotate: finishing failed: ") + *outcome.finishError;
  }

  outcome.browsersToRepair = co_await browsersFollowUp(dir, oldPrimary);

  auto &node = PeerNodeController::instance();
  if (node.info() && node.info()->running) {
    // Never fails its caller; its own failures are in the debug log.
    co_await node.restartForActiveIdentity();
  }

  outcome.published = co_await publishRotated(dir);
  co_return outcome;
}

QString keyRotationNotes(const KeyRotationOutcome &outcome) {
  QStringList notes;
  if (outcome.finishError) {
    notes << QStringLiteral("Your keys were rotated, but finishing the rotation failed: ") +
                 *outcome.finishError + QStringLiteral("\nRestart Tallowmark to complete it.");
  } else {
    notes << QStringLiteral("Your new keys are in use.");
  }
  if (!outcome.browsersToRepair.isEmpty())
    notes << QStringLiteral("Pair again: ") + outcome.browsersToRepair.join(QStringLiteral(", ")) +
                 QStringLiteral(" (in the browser, open Tallowmark and choose \"Pair again\").");
  if (!outcome.published)
    notes << QStringLiteral("Couldn't reach the network to publish the change. When you're back online, use "
                            "Manage identities → Publish so contacts and websites see your new keys.");
  notes << QStringLiteral("Make a new backup now: Settings → Backups. Older backups restore your old keys.");
  return notes.join(QStringLiteral("\n\n"));
}

} // namespace tallowmark
