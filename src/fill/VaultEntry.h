// One saved website login and the rules that match it against a request.
#pragma once

#include "base/TextHelpers.h"
#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>
#include <string>
#include <string_view>

namespace tallowmark::fill {

enum class MatchMode { etld1, origin, exact };

QString matchModeName(MatchMode mode);
// The mode of that name; a missing or unknown name gives etld1.
MatchMode parseMatchMode(const QString &name);

// Texts that browsers send and screens show go through the one cleaning of outside texts.
using tallowmark::plainLines;
using tallowmark::plainText;

// A request's side of matching, worked out once for a whole vault.
struct MatchRequest {
  QString scheme;
  QString site; // the rpId in canonical form (ACE name or address); empty when it has none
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

  void writeTo(std::string &out) const;
  // Throws tallowmark::json::JsonError for an object of the wrong shape.
  static VaultEntry readFrom(std::string_view stored);

  bool operator==(const VaultEntry &) const = default;
};

} // namespace tallowmark::fill
