// The own VLAD of an identity, as group messaging and its screens compare it.
#pragma once

#include <QString>

#include <optional>

namespace tallowmark {

class IdentityLookup {
public:
  // The lower-case VLAD hex of the identity with that id, or none (no such identity, or one
  // whose VLAD is not known yet).
  static std::optional<QString> selfVlad(const QString &identityId);
};

} // namespace tallowmark
