// The lock screen's PIN entry: a large PIN field, the "Unlock" button and an optional extra
// button. While the wrong-PIN back-off runs it says how long and takes no try.
#pragma once

#include <QWidget>

#include <functional>

class QPushButton;

namespace tallowmark {

class BackoffLine;
class PinField;

class PinPad : public QWidget {
  Q_OBJECT
public:
  PinPad(std::function<void(QString)> onSubmit, QWidget *extra = nullptr, QWidget *parent = nullptr);

  PinField *field() const { return m_field; }
  QPushButton *unlockButton() const { return m_unlock; }
  void setError(const QString &error);
  // The back-off line ("Try again in 4 s"); empty while tries are taken.
  QString waitText() const;
  // Reads the back-off again (a timer does this while a wait runs).
  void refreshWait();

private:
  void submit();

  std::function<void(QString)> m_onSubmit;
  PinField *m_field;
  QPushButton *m_unlock;
  BackoffLine *m_wait;
};

} // namespace tallowmark
