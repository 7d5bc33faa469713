// The page on which the user draws a signature or types a name set in a script face.
#pragma once

#include "ui/Page.h"

#include <QString>
#include <QWidget>

#include <qcoro/qcorotask.h>

#include <optional>

class QLabel;
class QLineEdit;
class QPushButton;
class QToolButton;

namespace tallowmark {

class ButtonBusy;
class SignaturePadController;
class SignaturePaper;

// Pushes the pad on the context's navigator: the new signature data URL, or none when left.
QCoro::Task<std::optional<QString>> captureSignature(QWidget *context);

class SignaturePadPage : public Page {
  Q_OBJECT
public:
  enum class Mode { type, draw };

  explicit SignaturePadPage(QWidget *parent = nullptr);

  Mode mode() const { return m_mode; }
  void setMode(Mode mode);
  bool busy() const { return m_busy; }
  bool canSave() const;
  SignaturePadController *pad() const { return m_pad; }

  // Closes the page with the signature; ignored unless saving is possible.
  QCoro::Task<void> save();

protected:
  void showEvent(QShowEvent *e) override;
  void keyPressEvent(QKeyEvent *e) override;

private:
  QCoro::Task<QString> produce();
  void refresh();
  void undo();

  Mode m_mode = Mode::type;
  bool m_busy = false;
  SignaturePadController *m_pad;
  SignaturePaper *m_paper;
  QToolButton *m_typeButton;
  QToolButton *m_drawButton;
  QLabel *m_hint;
  QWidget *m_typeRow;
  QLineEdit *m_name;
  QPushButton *m_cancel;
  QPushButton *m_save;
  ButtonBusy *m_saveBusy;
  QToolButton *m_undo;
  QToolButton *m_clear;
};

} // namespace tallowmark
