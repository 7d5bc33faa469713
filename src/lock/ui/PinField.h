// The obscured PIN input: decimal digits only, at most six.
#pragma once

#include <QLineEdit>

#include <functional>

class QLabel;

namespace tallowmark {

// Limits what is typed but does not judge it: an empty or too short PIN is for the owner to
// refuse.
class PinField : public QWidget {
  Q_OBJECT
public:
  static constexpr int kMaxDigits = 6;

  struct Options {
    bool large = false;
    bool autofocus = false;
    QString hint;
    QString label;
  };
  PinField(Options options, std::function<void()> onEnter, QWidget *parent = nullptr);

  QLineEdit *edit() const { return m_edit; }
  QString text() const { return m_edit->text(); }
  void setText(const QString &t) { m_edit->setText(t); }
  void setError(const QString &error);
  QString error() const;

protected:
  void showEvent(QShowEvent *e) override;

private:
  Options m_options;
  // Stays null when Options::label is empty.
  QLabel *m_label = nullptr;
  QLineEdit *m_edit;
  QLabel *m_error;
  // Set once autofocus has been used, so it happens a single time.
  bool m_focused = false;
};

} // namespace tallowmark
