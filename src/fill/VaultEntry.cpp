#include "fill/VaultEntry.h"

#include "base/json/JsonWriter.h"
#include "base/store/FieldTable.h"
#include "fill/FillOrigin.h"
#include "fill/Punycode.h"

#include <array>

namespace tallowmark::fill {

namespace {

const QString kNoSite = QStringLiteral("(no site)");

// Origins compare in their normal form, so ":443", capitals or a trailing "/" in what the browser
// sent does not stop a match.
QString normalOrRaw(const QString &origin) {
  return normalizeOrigin(origin).value_or(origin);
}

void writeOrigins(std::string &out, const VaultEntry &e) {
  tallowmark::json::appendList(out, e.origins, tallowmark::json::appendString);
}

bool readOrigins(tallowmark::json::PullReader &r, VaultEntry &e) {
  if (r.kind() != tallowmark::json::PullReader::Kind::array)
    return false;
  e.origins.clear();
  r.eachElement([&] {
    if (r.kind() != tallowmark::json::PullReader::Kind::string)
      r.fail("an origin is not a text");
    // Logins saved before hosts were kept in ACE form hold Unicode names: read in today's normal
    // form, they match what requests send; a text that has none stays as it was.
    const QString origin = normalOrRaw(r.text());
    if (!e.origins.contains(origin))
      e.origins.append(origin);
  });
  return true;
}

void writeMatch(std::string &out, const VaultEntry &e) {
  tallowmark::json::appendString(out, matchModeName(e.match));
}

bool readMatch(tallowmark::json::PullReader &r, VaultEntry &e) {
  if (r.kind() != tallowmark::json::PullReader::Kind::string)
    return false;
  e.match = parseMatchMode(r.text());
  return true;
}

using E = VaultEntry;
using W = store::When<E>;
// The members in their stored order; notes and lastUsedAt only when there are some.
const std::array kEntryFields{store::requiredText<E>("id", &E::id),
                              store::customField<E>("origins", writeOrigins, readOrigins),
                              store::customField<E>("match", writeMatch, readMatch),
                              store::textField<E>("username", &E::username),
                              store::textField<E>("password", &E::password),
                              store::optTextField<E>("notes", &E::notes, W::ifSet),
                              store::wholeField<E>("createdAt", &E::createdAt),
                              store::wholeField<E>("updatedAt", &E::updatedAt),
                              store::optWholeField<E>("lastUsedAt", &E::lastUsedAt, W::ifSet)};

} // namespace

QString matchModeName(MatchMode mode) {
  switch (mode) {
  case MatchMode::origin:
    return QStringLiteral("origin");
  case MatchMode::exact:
    return QStringLiteral("exact");
  case MatchMode::etld1:
    break;
  }
  return QStringLiteral("etld1");
}

MatchMode parseMatchMode(const QString &name) {
  if (name == QLatin1String("origin"))
    return MatchMode::origin;
  if (name == QLatin1String("exact"))
    return MatchMode::exact;
  return MatchMode::etld1;
}

VaultEntry VaultEntry::copyWith(const Changes &changes) const {
  VaultEntry copy = *this;
  if (changes.origins)
    copy.origins = *changes.origins;
  if (changes.password)
    copy.password = *changes.password;
  if (changes.updatedAt)
    copy.updatedAt = *changes.updatedAt;
  if (changes.lastUsedAt)
    copy.lastUsedAt = *changes.lastUsedAt;
  return copy;
}

QString VaultEntry::displaySite() const {
  if (origins.isEmpty())
    return kNoSite;
  const QString host = originHost(origins.first());
  if (host.isEmpty())
    return origins.first();
  return hostToUnicode(host);
}

MatchRequest MatchRequest::of(const QString &origin, const QString &rpId, const QString &topOrigin) {
  return MatchRequest{originScheme(origin), canonicalHost(rpId).value_or(QString()), normalOrRaw(origin),
                      normalOrRaw(topOrigin)};
}

bool VaultEntry::matches(const QString &origin, const QString &rpId, const QString &topOrigin) const {
  return matches(MatchRequest::of(origin, rpId, topOrigin));
}

bool VaultEntry::matches(const MatchRequest &request, const QHash<QString, QString> *hosts) const {
  for (const QString &o : origins) {
    switch (match) {
    case MatchMode::exact:
      if (o == request.origin && request.topOrigin == request.origin)
        return true;
      break;
    case MatchMode::origin:
      if (o == request.origin)
        return true;
      break;
    case MatchMode::etld1: {
      // Stored origins are normal forms, so their scheme is the text before "://".
      const qsizetype sep = o.indexOf(QLatin1String("://"));
      if (sep <= 0 || QStringView(o).left(sep) != request.scheme)
        break;
      const auto known = hosts ? hosts->constFind(o) : QHash<QString, QString>::const_iterator();
      const QString host = hosts && known != hosts->constEnd() ? *known : originHost(o);
      // Both sides are canonical, so a login saved under "bücher.de" matches a request for
      // "xn--bcher-kva.de", and an address matches only itself.
      if (hostWithin(host, request.site))
        return true;
      break;
    }
    }
  }
  return false;
}

void VaultEntry::writeTo(std::string &out) const {
  store::writeFields(out, *this, kEntryFields);
}

VaultEntry VaultEntry::readFrom(std::string_view stored) {
  tallowmark::json::PullReader r(stored);
  VaultEntry entry;
  store::readFields(r, entry, kEntryFields, "a login");
  if (!r.atEnd())
    r.fail("text after a login");
  return entry;
}

} // namespace tallowmark::fill
