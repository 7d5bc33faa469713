// The small deterministic CBOR codec of the fill formats (RFC 8949 section 4.2.1 core rules):
// maps with text keys whose values are unsigned integers, byte strings, texts or arrays of
// texts. Decoding accepts exactly the bytes the encoder would write for the same values.
#pragma once

#include "bridge/Wire.h"

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace core::fill::cbor {

using Bytes = platform::bridge::Bytes;

struct Value {
  enum class Kind { Uint, Bytes, Text, TextList } kind = Kind::Uint;
  uint64_t number = 0;
  Bytes bytes;
  std::string text;
  std::vector<std::string> texts;

  static Value uint(uint64_t n);
  static Value of(Bytes b);
  static Value of(std::string t);
  static Value of(std::vector<std::string> list);
};

using Map = std::map<std::string, Value>;

// Keys in deterministic order: shorter first, then by their bytes.
Bytes encode(const Map &map);

// None for anything that is not a map of these values in the deterministic encoding, or that
// is followed by further bytes, or that holds malformed UTF-8.
std::optional<Map> decode(const Bytes &data);

} // namespace core::fill::cbor
