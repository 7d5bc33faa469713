#pragma once

#include <QMargins>
#include <QScrollArea>
#include <QWidget>

class QVBoxLayout;

namespace tallowmark {

// A scrolling column of form rows at most 520 wide, at the top centre.
class FormColumn : public QScrollArea {
  Q_OBJECT
public:
  explicit FormColumn(const QList<QWidget *> &children = {}, QMargins padding = QMargins(24, 24, 24, 24),
                      QWidget *parent = nullptr);
  void addWidget(QWidget *w);
  void addLayout(QLayout *l);
  QWidget *column() const { return m_column; }

private:
  QWidget *m_column;
  QVBoxLayout *m_layout;
};

} // namespace tallowmark
