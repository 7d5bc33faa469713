/*
 * Turns one request into the sheet's texts and runs its approval as a coroutine. approve() waits
 * for the confirmation, then for the callback, then for a short pause, and after each wait checks
 * that the model still exists before touching it. Its progress is kept in the busy, sent, failed
 * and closed flags, which the labels and dismiss() are worked out from; changed() announces when
 * to read them again.
 */
#include "AuthorizeSheetModel.h"

#include "base/ErrorText.h"
#include "base/TextHelpers.h"
#include "platform/Timer.h"

#include <QPointer>

namespace tallowmark {

AuthorizeSheetModel::AuthorizeSheetModel(LoginRequest request, Confirm confirm, Authorize authorize,
                                         QObject *parent)
    : QObject(parent), m_request(std::move(request)), m_confirm(std::move(confirm)),
      m_authorize(std::move(authorize)) {}

// The only reader of rp(), so each text that names the site gets the plainText form.
QString AuthorizeSheetModel::safeRp() const {
  return plainText(m_request.rp());
}

QString AuthorizeSheetModel::title() const {
  return m_request.isSign() ? QStringLiteral("Approve signature") : QStringLiteral("Approve sign-in");
}

QString AuthorizeSheetModel::question() const {
  if (m_request.isSign()) {
    const QString document =
        m_request.docTitle() ? plainText(*m_request.docTitle()) : QStringLiteral("this document");
    return QStringLiteral("Sign ") + document + QStringLiteral(" for ") + safeRp() +
           QStringLiteral(" with your Tallowmark identity?");
  }
  return QStringLiteral("Sign in to ") + safeRp() + QStringLiteral(" with your Tallowmark identity?");
}

QList<RequestFact> AuthorizeSheetModel::facts() const {
  QList<RequestFact> rows{{QStringLiteral("Requested by"), safeRp()}};
  if (m_request.isSign()) {
    if (m_request.docTitle())
      rows.append({QStringLiteral("Document"), plainText(*m_request.docTitle())});
    if (m_request.fieldId())
      rows.append({QStringLiteral("Field"), plainText(*m_request.fieldId())});
  }
  // The two flags are mono and strong, in that order: the host is strong, while the hash or
  // challenge below is mono.
  rows.append({QStringLiteral("Sends to"), m_request.callbackHost(), false, true});
  rows.append({m_request.isSign() ? QStringLiteral("Document hash") : QStringLiteral("Challenge"),
               shortChallenge(m_request.nonce()), true});
  return rows;
}

QString AuthorizeSheetModel::leftLabel() const {
  // Changes together with dismiss(): after a failure the left button reports failed, not denied.
  // The flag is never cleared, so the label stays during a retry.
  return m_failedOnce ? QStringLiteral("Close") : QStringLiteral("Deny");
}

QString AuthorizeSheetModel::rightLabel() const {
  if (m_failedOnce)
    return QStringLiteral("Try again");
  return m_request.isSign() ? QStringLiteral("Sign") : QStringLiteral("Approve");
}

QString AuthorizeSheetModel::rightDescription() const {
  return (m_request.isSign() ? QStringLiteral("Sends your signature to ")
                             : QStringLiteral("Sends your sign-in to ")) +
         m_request.callbackHost();
}

QString AuthorizeSheetModel::errorTitle() const {
  return m_request.isSign() ? QStringLiteral("Signing failed") : QStringLiteral("Sign-in failed");
}

QString AuthorizeSheetModel::successTitle() const {
  return m_request.isSign() ? QStringLiteral("Signed") : QStringLiteral("Signed in");
}

QString AuthorizeSheetModel::successMessage() const {
  return QStringLiteral("Sent to ") + m_request.callbackHost() + QLatin1Char('.');
}

QString AuthorizeSheetModel::confirmReason() const {
  return (m_request.isSign() ? QStringLiteral("Confirm signature for ")
                             : QStringLiteral("Confirm sign-in to ")) +
         safeRp();
}

QCoro::Task<void> AuthorizeSheetModel::approve() {
  // m_busy is set before the first wait, so a second click during the approval ends here.
  if (!buttonsEnabled() || m_closed)
    co_return;
  QPointer<AuthorizeSheetModel> self(this);
  // Copies held by this frame: the callback goes on to the website even if the sheet goes.
  const Confirm confirm = m_confirm;
  const Authorize authorize = m_authorize;
  m_busy = true;
  // A retry starts without the message of the last attempt.
  m_error.reset();
  emit changed();

  bool confirmed = false;
  try {
    confirmed = co_await confirm(confirmReason());
  } catch (...) {
    // A confirmation that throws counts as a refusal: the buttons come back, no error is shown and
    // the attempt is not marked as failed.
    confirmed = false;
  }
  if (!self)
    co_return;
  if (!confirmed) {
    m_busy = false;
    emit changed();
    co_return;
  }

  // Held in the frame and not in the model, because the model may be gone when the callback ends.
  std::optional<QString> failure;
  try {
    co_await authorize();
  } catch (const std::exception &e) {
    failure = errorText(e);
  } catch (...) {
    failure = QStringLiteral("Unexpected error");
  }
  if (!self)
    co_return;
  m_busy = false;
  // With the sheet closed, the result is dropped and no signal is sent.
  if (m_closed)
    co_return;
  if (failure) {
    m_error = failure;
    m_failedOnce = true;
    emit changed();
    co_return;
  }
  // Keeps the buttons disabled through the pause of 700 ms, so a late press cannot turn a success
  // into a denial.
  m_sent = true;
  emit changed();
  co_await sleepFor(kCloseAfterSuccess);
  // Checked again, since the sheet can be closed or deleted during the pause.
  if (self && !m_closed)
    emit closeRequested(AuthOutcome::approved);
}

// No value means the sheet must stay open.
std::optional<AuthOutcome> AuthorizeSheetModel::dismiss() const {
  if (!buttonsEnabled())
    return std::nullopt;
  return m_failedOnce ? AuthOutcome::failed : AuthOutcome::denied;
}

} // namespace tallowmark
