// A paired browser as the fill requests see it.
#pragma once

#include "fill/FillEncoding.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <optional>

namespace tallowmark::fill {

enum class GrantStatus { active, suspended, revoked, needsRepair };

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

  QByteArray extSignPubBytes() const { return unb64u(extSignPub); }
};

} // namespace tallowmark::fill
