// The fill wire as a browser sends it: an envelope's text and a pairing code.
#include "FuzzSupport.h"

#include "fill/Envelope.h"
#include "fill/FillMessages.h"

#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  const std::string text(fuzz::view(data, size));
  try {
    (void)core::fill::parseEnvelope(text);
  } catch (const core::fill::FillError &) {
  }
  try {
    (void)core::fill::parseOffer(text, 1'800'000'000);
  } catch (const core::fill::FillError &) {
  }
  return 0;
}
