// Deterministic CBOR maps on libcbor: text keys, values of unsigned integers, byte strings,
// texts and arrays of texts.
#pragma once

#include "HarnessCrypto.h"

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace harness::cbor {

struct Value {
  enum class Kind { Uint, Bytes, Text, TextList } kind = Kind::Uint;
  uint64_t number = 0;
  Bytes bytes;
  std::string text;
  std::vector<std::string> texts;
};

Value uint(uint64_t n);
Value bytes(Bytes b);
Value text(std::string t);
Value texts(std::vector<std::string> list);

using Map = std::map<std::string, Value>;

// Keys sorted by their encoded bytes (shorter first), every head in its shortest form.
Bytes encode(const Map &map);
// Only the deterministic encoding of such a map, with nothing after it.
std::optional<Map> decode(const Bytes &data);

} // namespace harness::cbor
