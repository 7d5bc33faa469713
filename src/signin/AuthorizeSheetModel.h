// What the authorize sheet shows and how its approval runs, without any widget.
#pragma once

#include "LoginRequest.h"

#include <QList>
#include <QObject>
#include <QString>

#include <qcoro/qcorotask.h>

#include <chrono>
#include <functional>
#include <optional>

namespace tallowmark {

// The result of the authorize sheet.
enum class AuthOutcome { approved, denied, failed };

struct RequestFact {
  QString label;
  QString value;
  bool mono = false;
  // The one fact a relayed request cannot fake: shown in the sheet's strongest text.
  bool strong = false;
  bool operator==(const RequestFact &) const = default;
};

// State and texts of one open authorize sheet. The sheet widget renders it and forwards the
// user's actions; closeRequested tells it to close with an outcome.
class AuthorizeSheetModel : public QObject {
  Q_OBJECT
public:
  static constexpr std::chrono::milliseconds kCloseAfterSuccess{700};

  using Confirm = std::function<QCoro::Task<bool>(const QString &reason)>;
  using Authorize = std::function<QCoro::Task<void>()>;

  AuthorizeSheetModel(LoginRequest request, Confirm confirm, Authorize authorize, QObject *parent = nullptr);

  const LoginRequest &request() const { return m_request; }

  // Texts. Everything the website chose is shown through plainText.
  QString title() const;
  QString question() const;
  QList<RequestFact> facts() const;
  QString leftLabel() const;
  QString rightLabel() const;
  // What the right button does, for assistive tools: where the signature goes.
  QString rightDescription() const;
  QString errorTitle() const;
  QString successTitle() const;
  QString successMessage() const;
  QString confirmReason() const;

  bool busy() const { return m_busy; }
  bool sent() const { return m_sent; }
  bool failedOnce() const { return m_failedOnce; }
  const std::optional<QString> &error() const { return m_error; }
  bool buttonsEnabled() const { return !m_busy && !m_sent; }
  // Whether a close from outside (window close, a tap outside) may happen now. While the
  // callback runs the result is not known yet, and after it succeeded the answer is approved.
  bool dismissible() const { return !m_busy && !m_sent; }

  // The right button. Runs the confirmation and the callback; ignored while disabled.
  QCoro::Task<void> approve();
  // The left button: the outcome to close with, or none while the buttons are disabled.
  std::optional<AuthOutcome> dismiss() const;
  // Escape does what the left button does (nothing while busy).
  std::optional<AuthOutcome> escape() const { return dismiss(); }
  // The sheet has gone: later results change nothing.
  void markClosed() { m_closed = true; }
  bool closed() const { return m_closed; }

signals:
  void changed();
  void closeRequested(tallowmark::AuthOutcome outcome);

private:
  QString safeRp() const;

  LoginRequest m_request;
  Confirm m_confirm;
  Authorize m_authorize;
  bool m_busy = false;
  bool m_sent = false;
  bool m_failedOnce = false;
  bool m_closed = false;
  std::optional<QString> m_error;
};

} // namespace tallowmark
