// Where screens follow the observable parts of the transport.
#pragma once

#include <QObject>

namespace tallowmark {

enum class ConnState { offline, connecting, connected };

class MessagingSignals : public QObject {
  Q_OBJECT
public:
  using QObject::QObject;

signals:
  void connectionChanged(tallowmark::ConnState state);
  void typingTickChanged(int tick);
  // After either of the two above.
  void changed();
};

} // namespace tallowmark
