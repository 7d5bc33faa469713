#include "fill/OriginPolicy.h"

#include "fill/FillOrigin.h"
#include "fill/UriParser.h"

#include <libpsl.h>

namespace tallowmark::fill {

namespace {

const psl_ctx_t *suffixList() {
  // The newest of the list built into libpsl and the packaged file; loaded once, never freed
  // (it lives as long as the process).
  static const psl_ctx_t *list = [] {
    const psl_ctx_t *latest = psl_latest(nullptr);
    return latest ? latest : psl_builtin();
  }();
  return list;
}

QString quoted(const QString &text) {
  return u'"' + text + u'"';
}

} // namespace

bool isPublicSuffix(const QString &name) {
  const psl_ctx_t *list = suffixList();
  if (!list)
    return true; // without a list nothing can be shown to be registrable
  const QByteArray utf8 = name.toLower().toUtf8();
  return psl_is_public_suffix2(list, utf8.constData(), PSL_TYPE_ANY) != 0;
}

std::optional<QString> originPolicyProblem(const QString &origin, const QString &origin2, const QString &origin3,
                                           const QString &rpId) {
  for (const QString *text : {&origin, &origin2, &origin3}) {
    const std::optional<ParsedUri> uri = parseUri(*text);
    // A "%" would let a host read differently before and after decoding.
    if (!uri || uri->host.isEmpty() || uri->host.contains(u'%') || !canonicalHost(uri->host))
      return QStringLiteral("Malformed origin ") + quoted(*text);
    if (uri->scheme != QLatin1String("https"))
      return QStringLiteral("Insecure origin ") + uri->scheme + QLatin1String("://") + uri->host +
             QStringLiteral(" (Tallowmark only fills on https)");
  }
  const std::optional<QString> site = rpId.contains(u'%') ? std::nullopt : canonicalHost(rpId);
  const QString host = originHost(origin);
  const QString mismatch =
      QStringLiteral("Site ") + quoted(rpId) + QStringLiteral(" does not match ") + origin;
  // An address is a site only of itself: no public suffix list speaks for it, and its labels
  // are no domains (10.1.1.1 must not pass for a site "1.1").
  if (site && isAddressHost(*site))
    return *site == host ? std::nullopt : std::optional<QString>(mismatch);
  if (site && site->contains(u'.') && !site->startsWith(u'.') && !site->endsWith(u'.') &&
      !isPublicSuffix(*site)) {
    if (hostWithin(host, *site))
      return std::nullopt;
    return mismatch;
  }
  return QStringLiteral("Not a registrable domain: ") + quoted(rpId);
}

} // namespace tallowmark::fill
