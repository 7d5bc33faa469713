// A release's descriptor as downloaded: UTF-8 JSON read into a descriptor, and the canonical
// bytes its signature covers.
#include "FuzzSupport.h"

#include "core/CanonicalJson.h"
#include "core/Errors.h"
#include "core/Json.h"
#include "core/ReleaseDescriptor.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  using namespace tessary;
  const QByteArray input = fuzz::bytes(data, size);
  if (QString::fromUtf8(input).toUtf8() != input)
    return 0;
  try {
    const JsonValue document = parseJson(input);
    (void)canonicalJsonBytes(document);
    (void)ReleaseDescriptor::fromJson(document);
  } catch (const TessaryError &) {
  }
  return 0;
}
