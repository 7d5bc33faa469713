// The two buttons of a decision, side by side and equally wide: a framed one that declines and a
// filled one that goes ahead, its glyph giving way to a busy arc while the decision runs.
#pragma once

#include "ui/Icons.h"

#include <QTimer>
#include <QWidget>

class QPushButton;

namespace tallowmark {

class DecisionRow : public QWidget {
  Q_OBJECT
public:
  explicit DecisionRow(QWidget *parent = nullptr);

  QPushButton *deny() const { return m_deny; }
  QPushButton *approve() const { return m_approve; }

  void setDeny(const QString &text, bool enabled);
  void setApprove(const QString &text, IconKind icon, bool enabled);
  // While busy the approve button keeps its label; the arc stands in for its glyph.
  void setBusy(bool busy);
  bool busy() const { return m_spin.isActive(); }

signals:
  void denied();
  void approved();

private:
  void showIcon();

  QPushButton *m_deny;
  QPushButton *m_approve;
  IconKind m_icon = IconKind::check;
  QTimer m_spin;
  int m_step = 0;
};

} // namespace tallowmark
