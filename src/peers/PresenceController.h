// Which chat contacts can be reached on the network. One instance for the whole program, shared
// by the dashboard and the peers screen; one refresh runs at a time and a second one asked for
// meanwhile is dropped.
#pragma once

#include "Presence.h"

#include "messaging/MessagingStore.h"

#include <QCoro/QCoroTask>
#include <QDateTime>
#include <QHash>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>

#include <optional>

namespace tallowmark {

class PresenceController : public QObject {
  Q_OBJECT
public:
  static PresenceController &instance();

  // A contact answered less than this long ago is not asked again.
  static constexpr qint64 kResolveReuseMs = 20'000;
  // One refresh starts no lookup after this long; the rest wait for the next refresh.
  static constexpr qint64 kRefreshBudgetMs = 10'000;

  // By VLAD hex; never cleared. A VLAD without an entry is unknown.
  const QHash<QString, Presence> &presence() const { return m_presence; }
  Presence presenceOf(const QString &vladHex) const { return m_presence.value(vladHex, Presence::unknown); }
  bool refreshing() const { return m_refreshing; }
  const std::optional<QString> &networkNote() const { return m_networkNote; }

  // Never fails.
  QCoro::Task<void> refresh(QString bootstrap, QList<Contact> contacts, QString folder);
  int onlineCount(const QStringList &vladHexes) const;

  void resetForTesting();

signals:
  void changed();

private:
  PresenceController() = default;
  QCoro::Task<void> runRefresh(QString bootstrap, QList<Contact> contacts, QString folder);
  void setRefreshing(bool on);

  QHash<QString, Presence> m_presence;
  bool m_refreshing = false;
  std::optional<QString> m_networkNote;
  // When each VLAD's lookup last answered (or failed).
  QHash<QString, QDateTime> m_answeredAt;
};

} // namespace tallowmark
