// Requests that an honest extension never sends, each made to trip one rule.
#pragma once

#include "HarnessMessages.h"

#include <string>
#include <vector>

namespace harness {

// malformed, wrong-type, wrong-recipient, wrong-grant, wrong-sender, expired, far-exp, rewrap,
// bad-codes, oversize, http-origin, suffix-rpid, tampered-header, tampered-body, tampered-sig
// ("replay" is the honest envelope sent twice and needs no generator).
const std::vector<std::string> &negativeKinds();

// The envelope of one kind, built from an honest request r at time now. Throws HarnessError
// for an unknown kind.
std::string negativeRequest(const std::string &kind, Request r, const ExtensionKeys &keys, const Bytes &inbox,
                            const Bytes &idEncPub);

} // namespace harness
