// The legacy key-file text form (".mk" files of the older key layout):
//   -----BEGIN TALLOWMARK SECRET KEY-----
//   <standard padded base64 of the 32 secret bytes, may be split over lines>
//   -----END TALLOWMARK SECRET KEY-----
// Blank lines, surrounding blanks and CR LF line ends are accepted.
#pragma once

#include "bridge/Wire.h"

#include <string>

namespace core::identity {

using Bytes = platform::bridge::Bytes;

inline constexpr char kLegacyKeyBegin[] = "-----BEGIN TALLOWMARK SECRET KEY-----";
inline constexpr char kLegacyKeyEnd[] = "-----END TALLOWMARK SECRET KEY-----";

// The stored secret bytes; throws IdentityError with the reason for anything else.
Bytes decodeLegacyKeyFile(const std::string &text);
// The text form of a secret, lines of at most 64 characters, ending with a line break.
std::string encodeLegacyKeyFile(const Bytes &secret);

} // namespace core::identity
