// One saved website login and the rules that match it against a request.
#pragma once

#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>

#include <nlohmann/json.hpp>

#include <optional>

namespace tallowmark::fill {

enum class MatchMode { etld1, origin, exact };

QString matchModeName(MatchMode mode);
// The mode of that name; a missing or unknown name gives etld1.
MatchMode parseMatchMode(const QString &name);

// Texts that browsers can send and screens show: control and bidirectional formatting characters
// removed, so a stored login can never make a shown line read as another. Line breaks and tabs
// stay when keepLines is true (notes).
QString plainText(const QString &text, bool keepLines = false);
// plainText on one line: line breaks and tabs become spaces, runs of white space one space.
QString plainLine(const QString &text);

// A request's side of matching, worked out once for a whole vault.
struct MatchRequest {
  QString scheme;
  QString rpId;
  QString unicodeRpId;
  QString origin;
  QString topOrigin;
  static MatchRequest of(const QString &origin, const QString &rpId, const QString &topOrigin);
};

class VaultEntry {
public:
  QString id;
  QStringList origins;
  MatchMode match = MatchMode::etld1;
  QString username;
  QString password;
  std::optional<QString> notes;
  qint64 createdAt = 0;
  qint64 updatedAt = 0;
  std::optional<qint64> lastUsedAt;

  struct Changes {
    std::optional<QStringList> origins;
    std::optional<QString> password;
    std::optional<qint64> updatedAt;
    std::optional<qint64> lastUsedAt;
  };
  VaultEntry copyWith(const Changes &changes) const;

  // "(no site)" without origins, else the first origin's host in its Unicode form (the origin
  // text itself when it has no host).
  QString displaySite() const;

  bool matches(const QString &origin, const QString &rpId, const QString &topOrigin) const;
  // hosts, when given, holds the host of each stored origin already worked out (a vault's matching
  // parses each origin once, not once per request).
  bool matches(const MatchRequest &request, const QHash<QString, QString> *hosts = nullptr) const;

  nlohmann::ordered_json toJson() const;
  // Throws std::exception for an object of the wrong shape.
  static VaultEntry fromJson(const nlohmann::json &object);

  bool operator==(const VaultEntry &) const = default;
};

} // namespace tallowmark::fill
