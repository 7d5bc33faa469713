#include "IdentityRecord.h"

#include <nlohmann/json.hpp>

#include <string>

namespace tallowmark {

nlohmann::ordered_json IdentityRecord::toJson() const {
  nlohmann::ordered_json j = nlohmann::ordered_json::object();
  j["id"] = id.toStdString();
  j["nickname"] = nickname.toStdString();
  j["vlad"] = vlad.toStdString();
  j["vladHex"] = vladHex.toStdString();
  j["peerId"] = peerId.toStdString();
  j["createdAt"] = createdAt.toStdString();
  j["bootstrap"] = bootstrap.toStdString();
  j["purpose"] = purpose.toStdString();
  return j;
}

IdentityRecord IdentityRecord::fromJson(const nlohmann::json &j) {
  if (!j.is_object())
    throw IdentityFormatError("identity record is not an object");
  auto text = [&j](const char *key, const std::optional<QString> &fallback) -> QString {
    const auto it = j.find(key);
    if (it == j.end() || it->is_null()) {
      if (fallback)
        return *fallback;
      throw IdentityFormatError(std::string("identity record without \"") + key + "\"");
    }
    if (!it->is_string())
      throw IdentityFormatError(std::string("identity field \"") + key + "\" is not a text");
    return QString::fromStdString(it->template get<std::string>());
  };
  IdentityRecord r;
  r.id = text("id", std::nullopt);
  r.nickname = text("nickname", QString());
  r.vlad = text("vlad", QString());
  r.vladHex = text("vladHex", QString());
  r.peerId = text("peerId", QString());
  r.createdAt = text("createdAt", QString());
  r.bootstrap = text("bootstrap", QString());
  r.purpose = text("purpose", QStringLiteral("personal"));
  return r;
}

} // namespace tallowmark
