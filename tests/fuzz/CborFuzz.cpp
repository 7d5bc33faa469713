// The deterministic CBOR of the fill formats: what decodes must encode to the same bytes.
#include "FuzzSupport.h"

#include "fill/Cbor.h"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  const core::fill::cbor::Bytes input(data, data + size);
  if (const auto map = core::fill::cbor::decode(input)) {
    if (core::fill::cbor::encode(*map) != input)
      std::abort();
  }
  return 0;
}
