/*
 * Stores the chosen identity's id and resolves it to a record, trying the stored one, then the
 * first "personal" one, then the active one.
 */
#include "fill/FillIdentity.h"

#include "identity/IdentityController.h"
#include "platform/Preferences.h"

namespace tallowmark::fill::FillIdentity {

// A blank preference counts as none, and surrounding spaces are dropped.
std::optional<QString> storedId() {
  const std::optional<QString> id = platform::Preferences::instance().getString(kPreferenceKey);
  if (!id || id->trimmed().isEmpty())
    return std::nullopt;
  return id->trimmed();
}

void store(const QString &identityId) {
  platform::Preferences::instance().setString(kPreferenceKey, identityId);
}

bool isRelyingPartyIdentity(const IdentityRecord &record) {
  return record.purpose.startsWith(QLatin1String("rp:"));
}

std::optional<IdentityRecord> resolve(const IdentityController &identities,
                                      const std::optional<QString> &storedId) {
  if (storedId) {
    const std::optional<IdentityRecord> stored = identities.byId(storedId);
    // A stored id that is unknown or names an "rp:" identity is no error; the search goes on with
    // the next choice.
    if (stored && !isRelyingPartyIdentity(*stored))
      return stored;
  }
  if (std::optional<IdentityRecord> personal = identities.firstWithPurpose(QStringLiteral("personal")))
    return personal;
  const std::optional<IdentityRecord> active = identities.active();
  if (active && !isRelyingPartyIdentity(*active))
    return active;
  // Reached when there is no active identity or it is an "rp:" one.
  return std::nullopt;
}

} // namespace tallowmark::fill::FillIdentity
