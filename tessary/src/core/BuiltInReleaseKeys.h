#pragma once

#include "ReleaseSignature.h"

namespace tessary {

// The release key this build trusts, set when it is configured
// (-DTESSARY_RELEASE_KEY_ID=… -DTESSARY_RELEASE_PUBLIC_KEY=…); empty when none was given,
// which switches updating off.
ReleasePublicKeyTable builtInReleasePublicKeys();

} // namespace tessary
