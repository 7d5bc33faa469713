// Finding an identity's log on the network, verifying it against the VLAD, and the folder's
// cache of resolved identities ("resolved/<vlad>.plog").
#pragma once

#include "identity/IdentityStore.h"
#include "net/DhtNode.h"

#include <chrono>
#include <optional>
#include <string>

namespace core::net {

inline constexpr std::chrono::milliseconds kLookupTimeout{4500};

struct ResolveOutcome {
  bool found = false;    // at least one identity record was found
  bool verified = false; // one of them verified against the VLAD
  bool complete = false; // the lookup finished before the time limit
  uint32_t records = 0;
  std::optional<identity::PublicIdentity> identity; // the verified one with the longest log
};

// Trims and lower-cases; throws std::runtime_error unless it is hex of a sensible length.
std::string normalizeVlad(const std::string &text);
// A short form for event texts: first 8 and last 4 characters.
std::string shortVlad(const std::string &vladHex);

ResolveOutcome resolveOnNetwork(DhtNode &node, const std::string &vladHex,
                                std::chrono::milliseconds timeout = kLookupTimeout);

// The cached identity and how old the cache entry is; nullopt when none or when it no longer
// verifies.
std::optional<identity::PublicIdentity> cachedIdentity(const std::string &folder, const std::string &vladHex,
                                                       std::chrono::seconds *age = nullptr);
// Keeps the newer of the cached and the given log: an older log never replaces a newer one.
void storeResolved(const std::string &folder, const identity::PublicIdentity &id);

} // namespace core::net
