// A pasted sign-in or signing request: JSON, base64 JSON or a web address.
#include "FuzzSupport.h"

#include "signin/LoginRequest.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  const QString text = QString::fromUtf8(fuzz::bytes(data, size));
  if (const auto request = tallowmark::LoginRequest::tryParse(text)) {
    (void)request->isSign();
    (void)request->callbackHost();
  }
  return 0;
}
