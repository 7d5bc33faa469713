// The one account of the network connection that the screens show. The connection chips, the
// conversations' offline strip and the peers screen all read it, so they change together: the
// mailbox check that fails is what the strip reports, and the chips stop claiming "Connected"
// until a check gets through again.
#pragma once

#include "ConnState.h"

#include <QObject>
#include <QString>

namespace tallowmark {

class ConnectionStatus : public QObject {
  Q_OBJECT
public:
  // The process's account, the one the transport tells; tests build their own.
  static ConnectionStatus &instance();
  ConnectionStatus();

  // The messaging connection, except that it is never `connected` while the last mailbox check
  // failed: then it is `offline`, or `connecting` while a connect is being tried.
  ConnState state() const;
  // The last mailbox check failed; cleared by the next one that gets through.
  bool checkFailing() const { return m_checkFailing; }

  // Told by every mailbox check of the network when it ends (not by one that joined another).
  void checkFinished(bool reached);
  // A new identity starts with nothing checked.
  void forgetCheck();
  // Told by the transport at each change of its connection.
  void connectionChanged(ConnState connection);

  void resetForTesting();

signals:
  // After a change of state() or checkFailing().
  void changed();

private:
  void update();

  ConnState m_connection = ConnState::offline;
  bool m_checkFailing = false;
  ConnState m_shownState = ConnState::offline;
  bool m_shownFailing = false;
};

// "Connected", "Connecting", "Offline".
QString connStateLabel(ConnState state);

} // namespace tallowmark
