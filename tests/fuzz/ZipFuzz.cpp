// A downloaded release archive: the preflight of its structure and, when that holds, the
// extraction into a private folder under small caps.
#include "FuzzSupport.h"

#include "core/Errors.h"
#include "core/ZipArchive.h"

#include <QDir>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  using namespace tessary;
  const QString archive = fuzz::scratch() + QStringLiteral("/release.zip");
  const QString destination = fuzz::scratch() + QStringLiteral("/install");
  fuzz::writeFile(archive, fuzz::bytes(data, size));
  try {
    (void)preflightZipArchive(archive, 1 << 20, 4 << 20, false);
    SafeZipExtractor extractor;
    extractor.maxEntries = 1000;
    extractor.maxEntryBytes = 1 << 20;
    extractor.maxTotalBytes = 4 << 20;
    extractor.freeSpace = [](const QString &) { return std::optional<std::int64_t>(std::int64_t(1) << 40); };
    extractor.extractNow(archive, destination, QStringLiteral("linux"));
  } catch (const TessaryError &) {
  }
  QDir(destination).removeRecursively();
  return 0;
}
