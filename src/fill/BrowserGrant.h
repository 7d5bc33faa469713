// One paired browser extension as the identity keeps it: the keys of both sides, its relay, its
// state and its recent wrong codes.
#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

#include <optional>
#include <string>
#include <string_view>

namespace tallowmark::fill {

enum class GrantStatus { active, suspended, revoked, needsRepair };

QString grantStatusName(GrantStatus status);
// The status of that name; any other text (or none) reads as revoked.
GrantStatus parseGrantStatus(const QString &name);

struct BrowserGrant {
  QString grantId;
  QString label = QStringLiteral("Browser");
  QString browser;
  QString extSignPub;
  QString extEncPub;
  QString relay;
  qint64 createdAt = 0;
  QString idSignPub;
  QString idEncPub;
  std::optional<qint64> lastUsedAt;
  GrantStatus status = GrantStatus::revoked;
  QList<qint64> mismatches;

  // The only fields a grant may change after pairing; what is left out keeps its value, so
  // lastUsedAt never goes back to none.
  struct Changes {
    std::optional<QString> idEncPub;
    std::optional<QString> idSignPub;
    std::optional<QString> label;
    std::optional<qint64> lastUsedAt;
    std::optional<QList<qint64>> mismatches;
    std::optional<GrantStatus> status;
  };
  BrowserGrant copyWith(const Changes &changes) const;

  // unb64u of extSignPub; throws FormatError when it is not base64url.
  QByteArray extSignPubBytes() const;

  // The twelve members in their stored order, lastUsedAt as null when there is none.
  void writeTo(std::string &out) const;
  // Throws tallowmark::json::JsonError for a missing grantId or extSignPub or a member of the wrong type.
  static BrowserGrant readFrom(std::string_view stored);

  bool operator==(const BrowserGrant &) const = default;
};

} // namespace tallowmark::fill
