// Whether a browser's fill request may be served at all, before anybody is asked.
#pragma once

#include <QString>

#include <optional>

namespace tallowmark::fill {

// The reason text when the request must not be filled, none when it may. Every origin must be
// a well-formed https URL with a host; origin must lie within rpId, and rpId must be a
// registrable domain (not itself a public suffix of the packaged list, ICANN or private) or an
// IP address equal to the origin's. Hosts and the site are compared in their canonical form
// (ACE names, canonical addresses).
std::optional<QString> originPolicyProblem(const QString &origin, const QString &origin2, const QString &origin3,
                                           const QString &rpId);

// True when the lower-cased name, in ACE or Unicode form, is a public suffix.
bool isPublicSuffix(const QString &name);

} // namespace tallowmark::fill
