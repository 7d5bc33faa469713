#include "PresenceController.h"

#include "ambrel/bindings/Operations.h"
#include "base/ErrorText.h"
#include "base/TextHelpers.h"
#include "messaging/Messaging.h"
#include "platform/Clock.h"

#include <QDebug>

#include <algorithm>

namespace tallowmark {

PresenceController &PresenceController::instance() {
  static PresenceController *controller = new PresenceController();
  return *controller;
}

int PresenceController::onlineCount(const QStringList &vladHexes) const {
  return int(std::count_if(vladHexes.begin(), vladHexes.end(),
                           [this](const QString &v) { return presenceOf(v) == Presence::online; }));
}

void PresenceController::setRefreshing(bool on) {
  m_refreshing = on;
  emit changed();
}

QCoro::Task<void> PresenceController::refresh(QString bootstrap, QList<Contact> contacts, QString folder) {
  if (m_refreshing || contacts.isEmpty())
    co_return;
  setRefreshing(true);
  // Whatever happens inside, the flag goes down again: a refresh left "running" would block
  // every later one for the rest of the run.
  try {
    co_await runRefresh(bootstrap, contacts, folder);
  } catch (const std::exception &e) {
    qDebug().noquote() << QStringLiteral("presence: refresh failed: ") + errorText(e);
  } catch (...) {
    qDebug().noquote() << QStringLiteral("presence: refresh failed");
  }
  setRefreshing(false);
}

QCoro::Task<void> PresenceController::runRefresh(QString bootstrap, QList<Contact> contacts, QString folder) {
  const QDateTime started = Clock::instance().now();
  // Contacts answered a moment ago keep what they showed; the others are asked, those waiting
  // longest first, so a long list is covered across refreshes.
  QList<Contact> due;
  for (const auto &c : contacts) {
    const auto at = m_answeredAt.constFind(c.vladHex);
    if (at == m_answeredAt.constEnd() || at->msecsTo(started) >= kResolveReuseMs || at->msecsTo(started) < 0)
      due.append(c);
  }
  std::stable_sort(due.begin(), due.end(), [this](const Contact &a, const Contact &b) {
    const QDateTime ta = m_answeredAt.value(a.vladHex);
    const QDateTime tb = m_answeredAt.value(b.vladHex);
    if (!ta.isValid() || !tb.isValid())
      return !ta.isValid() && tb.isValid();
    return ta < tb;
  });
  QHash<QString, Presence> before;
  for (const auto &c : due) {
    before.insert(c.vladHex, presenceOf(c.vladHex));
    m_presence.insert(c.vladHex, Presence::checking);
  }
  emit changed();

  if (!bootstrap.isEmpty()) {
    bool connected = false;
    try {
      connected = co_await Messaging::ensureConnected(folder, bootstrap);
    } catch (const std::exception &) {
      connected = false;
    }
    m_networkNote =
        connected ? std::nullopt : std::optional<QString>(QStringLiteral("Could not reach the network."));
  } else {
    m_networkNote = QStringLiteral("No bootstrap peer configured — running offline.");
  }

  if (m_networkNote) {
    // Nothing can be asked: no contact shows an earlier answer as if it were current.
    for (const auto &c : contacts) {
      m_answeredAt.remove(c.vladHex);
      m_presence.insert(c.vladHex, Presence::unknown);
      emit changed();
    }
    co_return;
  }

  bool outOfTime = false;
  for (const auto &c : due) {
    if (!outOfTime && started.msecsTo(Clock::instance().now()) >= kRefreshBudgetMs)
      outOfTime = true;
    if (outOfTime) {
      // Not asked this time: show what was known before.
      m_presence.insert(c.vladHex, before.value(c.vladHex, Presence::unknown));
      emit changed();
      continue;
    }
    Presence result = Presence::offline;
    try {
      const QString vlad = c.vladHex;
      // A signed record its owner renews while connected, not the identity record, which
      // stays on the network for days after its owner left.
      const ambrel::PresenceInfo answer = co_await ambrel::net::netPresence(folder, vlad);
      result = answer.online ? Presence::online : Presence::offline;
    } catch (const std::exception &e) {
      qDebug().noquote() << QStringLiteral("presence: check of ") + shortMiddle(c.vladHex, 6, 4) +
                                QStringLiteral(" failed: ") + errorText(e);
      result = Presence::offline;
    }
    m_answeredAt.insert(c.vladHex, Clock::instance().now());
    m_presence.insert(c.vladHex, result);
    emit changed();
  }
}

void PresenceController::resetForTesting() {
  m_presence.clear();
  m_refreshing = false;
  m_networkNote.reset();
  m_answeredAt.clear();
}

} // namespace tallowmark
