// A fetched page's HTML, and the message text a preview's address is taken from.
#include "FuzzSupport.h"

#include "messaging/LinkPreviewParser.h"

#include <QUrl>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  using namespace tallowmark;
  const QString text = QString::fromUtf8(fuzz::bytes(data, size));
  static const QUrl requested(QStringLiteral("https://www.example.com/a"));
  (void)linkpreview::parsePage(text, requested);
  (void)linkpreview::unescape(text);
  if (const auto url = firstUrlIn(text))
    (void)linkpreview::displayHost(QUrl(*url));
  return 0;
}
