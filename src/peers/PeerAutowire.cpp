/*
 * Takes the peers named on the command line to stored contacts. parse only reads the arguments;
 * run then checks the active identity and the bootstrap, connects, publishes the active identity
 * and adds the contacts in rounds, trying again those that failed. A missing identity, bootstrap
 * or connection ends run with 0, while a failed publish is only logged. The rounds share a
 * shrinking pending list and one running count.
 */
#include "PeerAutowire.h"

#include "ambrel/bindings/Operations.h"
#include "base/ErrorText.h"
#include "identity/IdentityController.h"
#include "messaging/Messaging.h"
#include "messaging/MessagingStore.h"
#include "platform/Timer.h"
#include "settings/SettingsController.h"

#include <QDebug>

#include <chrono>

namespace tallowmark {

namespace {

void log(const QString &line) {
  qDebug().noquote() << line;
}

} // namespace

QStringList PeerAutowire::parse(const QStringList &arguments) {
  const QString prefix = QStringLiteral("--peers=");
  const QString flag = QStringLiteral("--peers");
  std::optional<QString> value;
  // Every argument is looked at, even one just taken as a value: "--peers --peers=a" first stores
  // "--peers=a", then "a". A bare "--peers" at the end has no value and changes nothing.
  for (qsizetype i = 0; i < arguments.size(); ++i) {
    const QString &arg = arguments.at(i);
    if (arg.startsWith(prefix))
      value = arg.mid(prefix.size());
    else if (arg == flag && i + 1 < arguments.size())
      value = arguments.at(i + 1);
  }
  QStringList vlads;
  if (!value)
    return vlads;
  for (const QString &part : value->split(QLatin1Char(','))) {
    const QString vlad = part.trimmed().toLower();
    if (!vlad.isEmpty() && !vlads.contains(vlad))
      vlads.append(vlad);
  }
  return vlads;
}

// The list is taken by value because the coroutine still reads it after its first suspension, when
// a caller's temporary would be gone.
QCoro::Task<int> PeerAutowire::run(QStringList vlads) {
  if (vlads.isEmpty())
    co_return 0;
  auto &identities = IdentityController::instance();
  const auto active = identities.active();
  const auto folder = identities.activeDir();
  if (!active || active->id.isEmpty() || !folder || active->vladHex.isEmpty()) {
    log(QStringLiteral("[peers] no active published identity; skipping auto-wire"));
    co_return 0;
  }
  const QString ownerId = active->id;
  const QString bootstrap = SettingsController::instance().defaultPeer.trimmed();
  if (bootstrap.isEmpty()) {
    log(QStringLiteral("[peers] no bootstrap/defaultPeer set; skipping auto-wire"));
    co_return 0;
  }
  const OwnerContext owner{*folder, ownerId, bootstrap};
  if (!co_await Messaging::ensureConnected(owner.dir, owner.bootstrap)) {
    log(QStringLiteral("[peers] could not connect to ") + bootstrap + QStringLiteral("; skipping auto-wire"));
    co_return 0;
  }
  bool published = false;
  QString publishError;
  try {
    co_await ambrel::net::netPublishIdentity(*folder);
    published = true;
  } catch (const std::exception &e) {
    publishError = errorText(e);
  }
  log(published ? QStringLiteral("[peers] published self")
                : QStringLiteral("[peers] publish failed (continuing): ") + publishError);

  // The comparison relies on parse having lower-cased the list. The identity's own VLAD is left
  // out of the total too, so the final count can still reach it.
  const QString self = active->vladHex.toLower();
  QStringList pending;
  for (const QString &vlad : vlads)
    if (vlad != self)
      pending.append(vlad);
  const int total = int(pending.size());
  int added = 0;
  for (int attempt = 1; attempt <= kAttempts && !pending.isEmpty(); ++attempt) {
    QStringList still;
    for (const QString &vlad : pending) {
      // A contact already in the store counts as added, so a second start with the same list
      // reports the same number.
      if (MessagingStore::instance().contact(ownerId, vlad)) {
        ++added;
        continue;
      }
      const QString noNickname;
      const auto failure = co_await Messaging::addContact(owner, noNickname, vlad);
      if (failure)
        still.append(vlad);
      else
        ++added;
    }
    pending = still;
    // No wait follows the last attempt: six attempts wait at most five times, 25 seconds in all.
    if (!pending.isEmpty() && attempt < kAttempts) {
      log(QStringLiteral("[peers] attempt %1: %2/%3 added, %4 pending; retry in %5s")
              .arg(attempt)
              .arg(added)
              .arg(total)
              .arg(pending.size())
              .arg(kRetryDelayMs / 1000));
      co_await sleepFor(std::chrono::milliseconds(kRetryDelayMs));
    }
  }
  QString done = QStringLiteral("[peers] auto-wire done: %1/%2 contacts added").arg(added).arg(total);
  if (!pending.isEmpty())
    done += QStringLiteral(" (%1 unresolved)").arg(pending.size());
  log(done);
  co_return added;
}

} // namespace tallowmark
