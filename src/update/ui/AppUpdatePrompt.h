#pragma once

#include <QWidget>

namespace tallowmark {

// Shows its child alone while no update controller exists; the update dialogs stack over it
// once one does.
class AppUpdatePrompt : public QWidget {
  Q_OBJECT
public:
  explicit AppUpdatePrompt(QWidget *child, QWidget *parent = nullptr);
  QWidget *child() const { return m_child; }

private:
  QWidget *m_child;
};

} // namespace tallowmark
