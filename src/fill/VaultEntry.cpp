#include "fill/VaultEntry.h"

#include "fill/FillOrigin.h"
#include "fill/Punycode.h"

#include <cmath>
#include <limits>
#include <stdexcept>

namespace tallowmark::fill {

namespace {

const QString kNoSite = QStringLiteral("(no site)");

QString textOf(const nlohmann::json &object, const char *key) {
  const auto it = object.find(key);
  if (it == object.end() || it->is_null())
    return {};
  return QString::fromStdString(it->get<std::string>());
}

// Any JSON number, truncated toward zero; a value beyond 64 bits is refused rather than wrapped.
std::optional<qint64> numberOf(const nlohmann::json &object, const char *key) {
  const auto it = object.find(key);
  if (it == object.end() || it->is_null())
    return std::nullopt;
  if (it->is_number_integer())
    return it->get<qint64>();
  if (it->is_number_unsigned()) {
    const auto value = it->get<std::uint64_t>();
    if (value > static_cast<std::uint64_t>(std::numeric_limits<qint64>::max()))
      throw std::out_of_range("time out of range");
    return static_cast<qint64>(value);
  }
  if (it->is_number_float()) {
    const double value = std::trunc(it->get<double>());
    if (!std::isfinite(value) || value >= 9.2e18 || value <= -9.2e18)
      throw std::out_of_range("time out of range");
    return static_cast<qint64>(value);
  }
  throw std::invalid_argument("time is not a number");
}

// Origins compare in their normal form, so ":443", capitals or a trailing "/" in what the browser
// sent does not stop a match.
QString normalOrRaw(const QString &origin) {
  return normalizeOrigin(origin).value_or(origin);
}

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

nlohmann::ordered_json VaultEntry::toJson() const {
  nlohmann::ordered_json object;
  object["id"] = id.toStdString();
  nlohmann::ordered_json list = nlohmann::ordered_json::array();
  for (const QString &o : origins)
    list.push_back(o.toStdString());
  object["origins"] = std::move(list);
  object["match"] = matchModeName(match).toStdString();
  object["username"] = username.toStdString();
  object["password"] = password.toStdString();
  if (notes)
    object["notes"] = notes->toStdString();
  object["createdAt"] = createdAt;
  object["updatedAt"] = updatedAt;
  if (lastUsedAt)
    object["lastUsedAt"] = *lastUsedAt;
  return object;
}

VaultEntry VaultEntry::fromJson(const nlohmann::json &object) {
  if (!object.is_object())
    throw std::invalid_argument("entry is not an object");
  VaultEntry entry;
  entry.id = QString::fromStdString(object.at("id").get<std::string>());
  const auto origins = object.find("origins");
  if (origins != object.end() && !origins->is_null()) {
    // Logins saved before hosts were kept in ACE form hold Unicode names: read in today's normal
    // form, they match what requests send; a text that has none stays as it was.
    for (const auto &o : origins->get<std::vector<std::string>>()) {
      const QString origin = normalOrRaw(QString::fromStdString(o));
      if (!entry.origins.contains(origin))
        entry.origins.append(origin);
    }
  }
  entry.match = parseMatchMode(textOf(object, "match"));
  entry.username = textOf(object, "username");
  entry.password = textOf(object, "password");
  const auto notes = object.find("notes");
  if (notes != object.end() && !notes->is_null())
    entry.notes = QString::fromStdString(notes->get<std::string>());
  entry.createdAt = numberOf(object, "createdAt").value_or(0);
  entry.updatedAt = numberOf(object, "updatedAt").value_or(0);
  entry.lastUsedAt = numberOf(object, "lastUsedAt");
  return entry;
}

} // namespace tallowmark::fill
