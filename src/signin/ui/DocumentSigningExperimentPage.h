// Approving signing requests with the relying-party identity, and the signature it sends.
#pragma once

#include "signin/LoginRequest.h"
#include "ui/widgets/ResultBanner.h"

#include <QPointer>
#include <QString>
#include <QWidget>

#include <qcoro/qcorotask.h>

#include <functional>
#include <optional>

class QLabel;
class QLineEdit;
class QPushButton;
class QVBoxLayout;

namespace tallowmark {

class ButtonBusy;
class FormColumn;

// A page body: the main window wraps it in the page titled "Document signing". request is the
// pending request it was opened with, done is called once that request was delivered and
// recorded (never for a pasted one).
class DocumentSigningExperimentPage : public QWidget {
  Q_OBJECT
public:
  struct Result {
    ResultKind kind;
    QString message;
    std::optional<QString> title;
  };

  DocumentSigningExperimentPage(std::optional<LoginRequest> request, std::function<void()> done,
                                QWidget *parent = nullptr);
  ~DocumentSigningExperimentPage() override;

  bool busy() const { return m_busy; }
  bool hasAccount() const { return m_hasAccount; }
  const std::optional<QString> &accountId() const { return m_accountId; }
  const std::optional<Result> &result() const { return m_result; }

  // Completes when the start-up look-up of the relying-party identity has finished.
  QCoro::Task<void> checkAccount();
  QCoro::Task<void> handlePending();
  QCoro::Task<void> obtainAndHandle();
  QCoro::Task<void> adoptSignature();
  void clearSignature();
  QCoro::Task<void> deleteIdentity();

  // The image sent with a signing request: the stored signature, else the initials rendered.
  QCoro::Task<QString> signatureImage();
  // The same for the given typed initials; reads only the settings, so it runs on after the page
  // has gone.
  static QCoro::Task<QString> signatureImageFor(QString typedInitials);

protected:
  void showEvent(QShowEvent *e) override;

private:
  QCoro::Task<void> handle(LoginRequest request, QString source, std::function<void()> done);
  void rebuildCard();
  void refresh();

  std::optional<LoginRequest> m_request;
  std::function<void()> m_done;
  bool m_busy = false;
  std::optional<Result> m_result;
  bool m_hasAccount = false;
  std::optional<QString> m_accountId;
  QString m_initials;
  bool m_focusedOnce = false;

  FormColumn *m_form;
  QWidget *m_cardContent;
  QVBoxLayout *m_cardLayout;
  ResultBanner *m_status;
  QPushButton *m_requestButton = nullptr;
  ButtonBusy *m_requestBusy = nullptr;
  QPushButton *m_paste;
  QPushButton *m_delete;
  QPointer<QLineEdit> m_initialsField;
  QMetaObject::Connection m_settingsWatch;
};

} // namespace tallowmark
