// The connection chip of a conversation header: a dot and "Connected", "Connecting" or
// "Offline", following the transport's connection.
#pragma once

#include <QWidget>

class QLabel;

namespace tallowmark {

class StatusDot;

class ConnChip : public QWidget {
  Q_OBJECT
public:
  explicit ConnChip(QWidget *parent = nullptr);
  QString text() const;
  QColor dotColor() const;

private:
  void refresh();

  StatusDot *m_dot;
  QLabel *m_label;
};

} // namespace tallowmark
