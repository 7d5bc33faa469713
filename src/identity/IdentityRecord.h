// One identity of the installation, as stored in "identities.json".
#pragma once

#include <QString>

#include <nlohmann/json_fwd.hpp>

#include <optional>
#include <string>

namespace tallowmark {

namespace json {
class PullReader;
}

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

  // The stored object: the eight keys in field order.
  void writeTo(std::string &out) const;
  // Throws json::JsonError for a non-object, a missing "id" or a field that is not a text;
  // a missing (or null) optional field gets its default.
  static IdentityRecord readFrom(json::PullReader &r);

  // The same through a JSON tree.
  nlohmann::ordered_json toJson() const;

  static IdentityRecord fromJson(const nlohmann::json &j);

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
