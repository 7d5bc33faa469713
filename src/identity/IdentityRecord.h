// One identity of the installation, as stored in "identities.json".
#pragma once

#include <QString>

#include <nlohmann/json.hpp>

#include <optional>
#include <stdexcept>
#include <string>

namespace tallowmark {

// A stored record that cannot be read.
class IdentityFormatError : public std::runtime_error {
public:
  using std::runtime_error::runtime_error;
};

// Optional new values of the fields a record may change.
struct IdentityChanges {
  std::optional<QString> bootstrap = std::nullopt;
  std::optional<QString> nickname = std::nullopt;
  std::optional<QString> vlad = std::nullopt;
  std::optional<QString> vladHex = std::nullopt;
};

struct IdentityRecord {
  QString id;
  QString nickname;
  QString vlad;
  QString vladHex;
  QString peerId;
  QString createdAt;
  QString bootstrap;
  QString purpose = QStringLiteral("personal");

  bool operator==(const IdentityRecord &) const = default;

  // The eight keys in field order.
  nlohmann::ordered_json toJson() const {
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

  // Throws IdentityFormatError for a non-object, a missing "id" or a field that is not a text;
  // a missing (or null) optional field gets its default.
  template <typename Json> static IdentityRecord fromJson(const Json &j) {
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

  IdentityRecord copyWith(const IdentityChanges &changes) const {
    IdentityRecord r = *this;
    if (changes.bootstrap)
      r.bootstrap = *changes.bootstrap;
    if (changes.nickname)
      r.nickname = *changes.nickname;
    if (changes.vlad)
      r.vlad = *changes.vlad;
    if (changes.vladHex)
      r.vladHex = *changes.vladHex;
    return r;
  }
};

} // namespace tallowmark
