/*
 * Chooses the bootstrap peer for a publish and publishes an identity again, whether or not it is
 * the active one.
 */
#include "IdentityPublish.h"

#include "identity/IdentityController.h"
#include "messaging/Messaging.h"
#include "settings/SettingsController.h"

#include "ambrel/bindings/Operations.h"

#include <exception>

namespace tallowmark {

QString bootstrapForPublish(const QString &recordBootstrap) {
  if (!recordBootstrap.isEmpty())
    return recordBootstrap;
  const QString setting = SettingsController::instance().defaultPeer;
  if (!setting.isEmpty())
    return setting;
  return QString::fromLatin1(SettingsController::kDefaultBootstrapPeer);
}

QCoro::Task<void> republishIdentity(const IdentityRecord &recordArg) {
  // The argument is a reference and the coroutine outlives its first wait, so it works on its own
  // copy.
  const IdentityRecord record = recordArg;
  auto &identities = IdentityController::instance();
  const QString bootstrap = bootstrapForPublish(record.bootstrap);
  const QString dir = identities.dirForId(record.id);
  const bool active = identities.activeId() == record.id;
  // Held back rather than left to propagate, so that the connection is marked as lost after a
  // failed attempt too.
  std::exception_ptr error;
  try {
    co_await ambrel::net::netConnect(dir, bootstrap);
    co_await ambrel::net::netPublishIdentity(dir);
    // Reached only after a successful publish, so a peer that failed is not stored. An error from
    // this update is still thrown, though the identity is already published.
    if (record.bootstrap.isEmpty()) {
      IdentityChanges changes;
      changes.bootstrap = bootstrap;
      co_await identities.updateIdentity(record.id, changes);
    }
  } catch (...) {
    error = std::current_exception();
  }
  // The core's node now serves the other identity's folder: the active identity's next send or
  // drain must connect again instead of trusting the old connection.
  if (!active)
    Messaging::markDisconnected();
  if (error)
    std::rethrow_exception(error);
}

} // namespace tallowmark
