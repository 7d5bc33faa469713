// The content hash that ties one build of the bindings to one build of the core: an FNV-1a
// hash of the text of the function and record tables.
#pragma once

#include <cstdint>

namespace platform::bridge {

constexpr uint32_t fnv1a(const char *text) {
  uint32_t hash = 2166136261u;
  for (; *text != 0; ++text)
    hash = (hash ^ static_cast<uint8_t>(*text)) * 16777619u;
  return hash;
}

inline constexpr char kTableText[] =
#define AMBREL_FN(id, module, name, args, result, err) #id " " #module " " #name " (" args ") -> " result " " #err "\n"
#define AMBREL_RECORD(name, fields) #name " {" fields "}\n"
#define AMBREL_ENUM(name, values) #name " [" values "]\n"
#include "CoreFunctions.def"
#include "CoreRecords.def"
#undef AMBREL_FN
#undef AMBREL_RECORD
#undef AMBREL_ENUM
    "";

inline constexpr int32_t kContentHash = static_cast<int32_t>(fnv1a(kTableText));

} // namespace platform::bridge
