/*
 * Pairs a value with a caption; after construction only the value has a setter.
 */
#pragma once

#include <QLabel>
#include <QWidget>

namespace tallowmark {

class StatCell : public QWidget {
  Q_OBJECT
public:
  StatCell(const QString &value, const QString &label, bool highlighted, QWidget *parent = nullptr);
  void setValue(const QString &value);

private:
  QLabel *m_value;
  QLabel *m_label;
  bool m_highlighted;
};

} // namespace tallowmark
