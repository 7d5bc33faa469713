// Which identity's logins serve browsers: remembered by id, resolved against the identities.
#pragma once

#include "identity/IdentityRecord.h"

#include <QString>

#include <optional>

namespace tallowmark {
class IdentityController;
}

namespace tallowmark::fill::FillIdentity {

// The preference key, below the instance's prefix.
inline const QString kPreferenceKey = QStringLiteral("tm_fill_vault_identity_v1");

std::optional<QString> storedId();
void store(const QString &identityId);

// The stored identity when it exists, else the first "personal" one, else the active one. An
// identity made for one relying party ("rp:" purpose) never holds the vault.
std::optional<IdentityRecord> resolve(const IdentityController &identities,
                                      const std::optional<QString> &storedId);

bool isRelyingPartyIdentity(const IdentityRecord &record);

} // namespace tallowmark::fill::FillIdentity
