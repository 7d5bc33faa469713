// The page that adds a contact by VLAD: nickname, the VLAD (pasted or typed, at most 512
// characters), then "Resolve & add". It closes with the stored contact, or with nothing when
// the user leaves.
#pragma once

#include "identity/OwnerContext.h"
#include "messaging/ChatTransport.h"
#include "ui/Page.h"

#include <qcoro/qcorotask.h>

class QLineEdit;
class QPlainTextEdit;
class QPushButton;

namespace tallowmark {

class BusyButton;
class ResultBanner;

class AddContactPage : public Page {
  Q_OBJECT
public:
  static constexpr int kMaxVladChars = 512;

  AddContactPage(ChatTransport transport, OwnerContext owner, QWidget *parent = nullptr);

  QLineEdit *nicknameField() const { return m_nickname; }
  QPlainTextEdit *vladField() const { return m_vlad; }
  BusyButton *submitButton() const { return m_submit; }
  ResultBanner *errorBanner() const { return m_error; }
  bool isBusy() const { return m_busy; }

  QCoro::Task<void> submit();
  void paste();

protected:
  bool eventFilter(QObject *watched, QEvent *event) override;
  void showEvent(QShowEvent *e) override;

private:
  void setBusy(bool busy);

  ChatTransport m_transport;
  OwnerContext m_owner;
  QWidget *m_form;
  QLineEdit *m_nickname;
  QPlainTextEdit *m_vlad;
  QPushButton *m_paste;
  ResultBanner *m_error;
  BusyButton *m_submit;
  bool m_busy = false;
  bool m_focused = false;
};

} // namespace tallowmark
