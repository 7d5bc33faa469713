#pragma once

#include <QWidget>
#include <functional>

class QLineEdit;
class QToolButton;

namespace tallowmark {

class ListSearchField : public QWidget {
  Q_OBJECT
public:
  ListSearchField(std::function<void(const QString &)> onChange, const QString &hint,
                  QWidget *parent = nullptr);
  // The owner focuses the field (for its keyboard shortcut) through this.
  QLineEdit *editor() const { return m_edit; }
  QString text() const;
  void clear();
  bool clearShown() const;

protected:
  bool eventFilter(QObject *watched, QEvent *event) override;

private:
  std::function<void(const QString &)> m_onChange;
  QLineEdit *m_edit;
  QToolButton *m_clear;
  bool m_clearing = false;
};

} // namespace tallowmark
