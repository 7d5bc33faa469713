/*
 * Composes the title of the host window from the active account and the lock state, then sends it
 * over a method channel. The title is worked out afresh for each update, not stored, so identity
 * and lock changes share one path. followIdentityAndLockInTitle ties both signals to that path.
 */
#include "WindowTitle.h"

#include "identity/IdentityController.h"
#include "lock/AppLock.h"
#include "messaging/MessagingStore.h"

#include "platform/MethodChannel.h"

#include <QDebug>

namespace tallowmark {

QString desktopWindowTitle(const QString &account) {
  return account.isEmpty() ? QStringLiteral("Tallowmark") : QStringLiteral("Tallowmark - ") + account;
}

QString activeAccountName() {
  const std::optional<IdentityRecord> active = IdentityController::instance().active();
  if (!active)
    return QString();
  // A nickname of spaces alone counts as none, so the title falls through to the short id.
  const QString nickname = active->nickname.trimmed();
  if (!nickname.isEmpty())
    return nickname;
  if (!active->vladHex.isEmpty())
    return shortId(active->vladHex);
  return QString();
}

QString currentDesktopWindowTitle() {
  // Every task bar and switcher shows the title: it names nobody behind the lock.
  return desktopWindowTitle(appLockActive() ? QString() : activeAccountName());
}

void followIdentityAndLockInTitle() {
  // Call this once: each further call adds another pair of connections, and each change would then
  // send the title several times. Sender and context are the same object, so a connection lasts as
  // long as that object. The returned task is dropped, and nobody waits for the host.
  QObject::connect(&IdentityController::instance(), &IdentityController::changed,
                   &IdentityController::instance(), [] { updateDesktopWindowTitle(); });
  QObject::connect(&AppLockState::instance(), &AppLockState::changed, &AppLockState::instance(),
                   [] { updateDesktopWindowTitle(); });
}

QCoro::Task<void> updateDesktopWindowTitle() {
  // Read before the first suspension, so the title sent is the one that held when the update was
  // asked for.
  const QString title = currentDesktopWindowTitle();
  try {
    platform::MethodChannel channel(QStringLiteral("tallowmark/window"), platform::ChannelSide::App);
    // A named argument: g++ 12 destroys some temporaries of a co_await expression twice.
    const QString method = QStringLiteral("setTitle");
    co_await channel.invokeMethod(method, title);
  } catch (const std::exception &e) {
    qDebug().noquote() << "window title not set:" << e.what();
  }
}

} // namespace tallowmark
