#include "fill/Punycode.h"

#include <QStringList>
#include <QUrl>

namespace tallowmark::fill {

QString hostToUnicode(const QString &host) {
  if (!isIdnHost(host))
    return host;
  const QString shown = QUrl::fromAce(host.toUtf8(), QUrl::IgnoreIDNWhitelist);
  // Qt leaves a label that is not valid IDNA in its ACE form and gives nothing for a malformed
  // name; either way the whole host is shown as it came.
  if (shown.isEmpty() || isIdnHost(shown))
    return host;
  return shown;
}

bool isIdnHost(const QString &host) {
  const QStringList labels = host.split(u'.');
  for (const QString &label : labels) {
    if (label.toLower().startsWith(QLatin1String("xn--")))
      return true;
  }
  return false;
}

} // namespace tallowmark::fill
