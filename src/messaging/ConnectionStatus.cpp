/*
 * Merges two inputs, the transport's connection and the outcome of the last mailbox check, into
 * one displayed state. Each input setter ends in update(), which compares the result with what was
 * last announced and emits changed() only on a difference.
 */
#include "ConnectionStatus.h"

namespace tallowmark {

ConnectionStatus &ConnectionStatus::instance() {
  static ConnectionStatus *status = new ConnectionStatus();
  return *status;
}

ConnectionStatus::ConnectionStatus() = default;

ConnState ConnectionStatus::state() const {
  if (m_checkFailing && m_connection == ConnState::connected)
    return ConnState::offline;
  return m_connection;
}

void ConnectionStatus::checkFinished(bool reached) {
  m_checkFailing = !reached;
  update();
}

void ConnectionStatus::forgetCheck() {
  m_checkFailing = false;
  update();
}

void ConnectionStatus::connectionChanged(ConnState connection) {
  m_connection = connection;
  update();
}

void ConnectionStatus::resetForTesting() {
  m_connection = ConnState::offline;
  m_checkFailing = false;
  m_shownState = state();
  m_shownFailing = false;
}

void ConnectionStatus::update() {
  const ConnState now = state();
  // Both values are compared, since a check can fail while the connection is already offline:
  // state() stays offline, yet checkFailing() has flipped and listeners must hear of it.
  if (now == m_shownState && m_checkFailing == m_shownFailing)
    return;
  // Stored before the signal, so a slot that calls back into this object compares against the new
  // values.
  m_shownState = now;
  m_shownFailing = m_checkFailing;
  emit changed();
}

QString connStateLabel(ConnState state) {
  switch (state) {
  case ConnState::connected:
    return QStringLiteral("Connected");
  case ConnState::connecting:
    return QStringLiteral("Connecting");
  case ConnState::offline:
    break;
  }
  return QStringLiteral("Offline");
}

} // namespace tallowmark
