/*
 * Queues the set-up page for a start without identities and words the message about its outcome.
 */
#include "FirstRun.h"

#include "identity/IdentityController.h"

#include <QTimer>

namespace tallowmark {

void FirstRunRoute::route(const IdentityController &identities, QObject *context,
                          std::function<void()> open) {
  if (m_routed || !identities.identities().isEmpty())
    return;
  // Set before the timer fires, so a second call in the same turn cannot queue open twice. Calls
  // made while identities exist leave it unset.
  m_routed = true;
  QTimer::singleShot(0, context, std::move(open));
}

QString FirstRunRoute::setupReport(const IdentitySetupResult &result) {
  const QString named = QStringLiteral("Identity \"") + result.record.nickname + QStringLiteral("\"");
  return result.publishError
             ? named + QStringLiteral(" created — couldn't publish yet, will retry on reconnect")
             : named + QStringLiteral(" is ready");
}

} // namespace tallowmark
