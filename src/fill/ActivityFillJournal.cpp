#include "fill/FillJournal.h"

#include "fill/FillOrigin.h"
#include "fill/Punycode.h"
#include "fill/VaultEntry.h"

#include "platform/Clock.h"

#include <QStringList>

namespace tallowmark::fill {

namespace {

const QString kSeparator = QStringLiteral(" · ");

// A host is shown in the form the program contacts (ACE), the decoded name beside it: a decoded
// name alone can pass for another in a different script.
QString shownSite(const QString &site) {
  const QString ace = canonicalHost(plainText(site)).value_or(plainText(site));
  const QString decoded = plainText(hostToUnicode(ace));
  return decoded == ace ? ace : ace + QStringLiteral(" (") + decoded + QLatin1Char(')');
}

QString stateOf(const AuthEvent &e) {
  const QStringList parts = e.detail.value_or(QStringLiteral("Browser")).split(kSeparator);
  return parts.last();
}

} // namespace

QString ActivityFillJournal::detail(const QString &label, const QString &origin, const QString &state) {
  QStringList parts{QStringLiteral("Browser"), plainText(label)};
  if (!origin.isEmpty())
    parts << normalizeOrigin(plainText(origin)).value_or(plainText(origin));
  parts << state;
  return parts.join(kSeparator);
}

QCoro::Task<void> ActivityFillJournal::add(QString label, QString requestId, QString origin, QString state,
                                           QString site, AuthStatus status) {
  AuthEvent event;
  event.id = requestId;
  event.relyingParty = site.isEmpty() ? QStringLiteral("Browser request") : shownSite(site);
  event.time = Clock::instance().stamp();
  event.status = status;
  event.detail = detail(label, origin, state);
  co_await ActivityStore::instance().addAuth(event);
}

QCoro::Task<void> ActivityFillJournal::update(QString requestId, QString state, AuthStatus status) {
  // A replayed request is journalled under the id of the one it repeats; the decision and the
  // browser's report belong to the request that was accepted, never to the refusal.
  const auto accepted = [](const AuthEvent &e) {
    return !stateOf(e).startsWith(QLatin1String("rejected: "));
  };
  const QList<AuthEvent> history = ActivityStore::instance().auth();
  std::optional<AuthEvent> found;
  for (const AuthEvent &e : history) {
    if (e.id && *e.id == requestId && accepted(e)) {
      found = e;
      break;
    }
  }
  if (!found)
    co_return;
  QStringList parts = found->detail.value_or(QStringLiteral("Browser")).split(kSeparator);
  if (parts.size() > 1)
    parts.removeLast();
  parts << state;
  const std::optional<QString> newDetail = parts.join(kSeparator);
  co_await ActivityStore::instance().updateAuthWhere(requestId, accepted, newDetail, status);
}

} // namespace tallowmark::fill
