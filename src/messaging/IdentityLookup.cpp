/*
 * Finds an identity by id in the controller's list and yields its VLAD hex trimmed and lower-case,
 * with blank counted as none.
 */
#include "IdentityLookup.h"

#include "identity/IdentityController.h"

namespace tallowmark {

std::optional<QString> IdentityLookup::selfVlad(const QString &identityId) {
  for (const IdentityRecord &r : IdentityController::instance().identities())
    if (r.id == identityId) {
      const QString hex = r.vladHex.trimmed().toLower();
      if (hex.isEmpty())
        return std::nullopt;
      return hex;
    }
  return std::nullopt;
}

} // namespace tallowmark
