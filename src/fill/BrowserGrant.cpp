#include "fill/BrowserGrant.h"

#include "fill/FillEncoding.h"

#include <cmath>

namespace tallowmark::fill {

namespace {

struct StatusName {
  GrantStatus status;
  const char *name;
};
constexpr StatusName kStatusNames[] = {{GrantStatus::active, "active"},
                                       {GrantStatus::suspended, "suspended"},
                                       {GrantStatus::revoked, "revoked"},
                                       {GrantStatus::needsRepair, "needsRepair"}};

[[noreturn]] void bad(const char *key) {
  throw FormatError(QStringLiteral("browser grant member \"%1\" has the wrong type").arg(QLatin1String(key)));
}

const nlohmann::json *member(const nlohmann::json &object, const char *key) {
  const auto it = object.find(key);
  if (it == object.end() || it->is_null())
    return nullptr;
  return &*it;
}

QString requiredText(const nlohmann::json &object, const char *key) {
  const nlohmann::json *value = member(object, key);
  if (!value || !value->is_string())
    bad(key);
  return QString::fromStdString(value->get<std::string>());
}

QString text(const nlohmann::json &object, const char *key, const QString &fallback = QString()) {
  const nlohmann::json *value = member(object, key);
  if (!value)
    return fallback;
  if (!value->is_string())
    bad(key);
  return QString::fromStdString(value->get<std::string>());
}

qint64 whole(const nlohmann::json &value, const char *key) {
  if (value.is_number_integer())
    return value.get<qint64>();
  if (!value.is_number_float())
    bad(key);
  const double d = value.get<double>();
  // A number no 64-bit integer holds is as unreadable as a text would be.
  if (!std::isfinite(d) || std::fabs(d) >= 9.2e18)
    bad(key);
  return static_cast<qint64>(std::trunc(d));
}

std::optional<qint64> number(const nlohmann::json &object, const char *key) {
  const nlohmann::json *value = member(object, key);
  if (!value)
    return std::nullopt;
  return whole(*value, key);
}

} // namespace

QString grantStatusName(GrantStatus status) {
  for (const StatusName &s : kStatusNames)
    if (s.status == status)
      return QString::fromLatin1(s.name);
  return QStringLiteral("revoked");
}

GrantStatus parseGrantStatus(const QString &name) {
  for (const StatusName &s : kStatusNames)
    if (name == QLatin1String(s.name))
      return s.status;
  return GrantStatus::revoked;
}

BrowserGrant BrowserGrant::copyWith(const Changes &changes) const {
  BrowserGrant copy = *this;
  if (changes.idEncPub)
    copy.idEncPub = *changes.idEncPub;
  if (changes.idSignPub)
    copy.idSignPub = *changes.idSignPub;
  if (changes.label)
    copy.label = *changes.label;
  if (changes.lastUsedAt)
    copy.lastUsedAt = *changes.lastUsedAt;
  if (changes.mismatches)
    copy.mismatches = *changes.mismatches;
  if (changes.status)
    copy.status = *changes.status;
  return copy;
}

QByteArray BrowserGrant::extSignPubBytes() const {
  return unb64u(extSignPub);
}

nlohmann::ordered_json BrowserGrant::toJson() const {
  nlohmann::ordered_json o;
  o["grantId"] = grantId.toStdString();
  o["label"] = label.toStdString();
  o["browser"] = browser.toStdString();
  o["extSignPub"] = extSignPub.toStdString();
  o["extEncPub"] = extEncPub.toStdString();
  o["relay"] = relay.toStdString();
  o["createdAt"] = createdAt;
  o["idSignPub"] = idSignPub.toStdString();
  o["idEncPub"] = idEncPub.toStdString();
  o["lastUsedAt"] = lastUsedAt ? nlohmann::ordered_json(*lastUsedAt) : nlohmann::ordered_json(nullptr);
  o["status"] = grantStatusName(status).toStdString();
  nlohmann::ordered_json list = nlohmann::ordered_json::array();
  for (const qint64 t : mismatches)
    list.push_back(t);
  o["mismatches"] = std::move(list);
  return o;
}

BrowserGrant BrowserGrant::fromJson(const nlohmann::json &object) {
  if (!object.is_object())
    throw FormatError(QStringLiteral("a browser grant is not an object"));
  BrowserGrant g;
  g.grantId = requiredText(object, "grantId");
  g.label = text(object, "label", QStringLiteral("Browser"));
  g.browser = text(object, "browser");
  g.extSignPub = requiredText(object, "extSignPub");
  g.extEncPub = text(object, "extEncPub");
  g.relay = text(object, "relay");
  g.createdAt = number(object, "createdAt").value_or(0);
  g.idSignPub = text(object, "idSignPub");
  g.idEncPub = text(object, "idEncPub");
  g.lastUsedAt = number(object, "lastUsedAt");
  g.status = parseGrantStatus(text(object, "status"));
  if (const nlohmann::json *list = member(object, "mismatches")) {
    if (!list->is_array())
      bad("mismatches");
    for (const auto &t : *list)
      g.mismatches.append(whole(t, "mismatches"));
  }
  return g;
}

} // namespace tallowmark::fill
