// The update feed as downloaded: UTF-8 JSON read into a release index, the item chosen for a
// running version, and the canonical bytes its signature covers.
#include "FuzzSupport.h"

#include "core/CanonicalJson.h"
#include "core/DesktopVersion.h"
#include "core/Errors.h"
#include "core/Json.h"
#include "core/ReleaseIndex.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  using namespace tessary;
  const QByteArray input = fuzz::bytes(data, size);
  if (QString::fromUtf8(input).toUtf8() != input)
    return 0; // refused before it is parsed
  try {
    const JsonValue document = parseJson(input);
    (void)canonicalJsonBytes(document);
    const ReleaseIndex index = ReleaseIndex::fromJson(document);
    static const DesktopVersionInfo running =
        DesktopVersionInfo::fromParts(QStringLiteral("5"), QStringLiteral("1.2.3"));
    (void)selectReleaseIndexItem(running, index, QStringLiteral("linux"));
  } catch (const TessaryError &) {
  }
  return 0;
}
