// The page on which the user creates an identity.
#pragma once

#include "identity/flows/IdentitySetupModel.h"
#include "ui/Page.h"

#include <QMetaType>

#include <memory>
#include <optional>

class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QTimer;

namespace tallowmark {

class ResultBanner;
class SetupExpander;

class IdentitySetupPage : public Page {
  Q_OBJECT
public:
  IdentitySetupPage(QString purpose, bool allowRequest, QWidget *parent = nullptr);

  IdentitySetupModel *model() const { return m_model.get(); }
  // Runs the submit (the button and Enter in the name field do this).
  void submit();

protected:
  void keyPressEvent(QKeyEvent *e) override;
  void showEvent(QShowEvent *e) override;

private:
  void refresh();
  void restyle();
  void updateButtonIcon();
  void focusFieldToFix();
  QCoro::Task<void> runSubmit();

  // Shared with a running submit, which outlives the page when the page is torn down under it.
  std::shared_ptr<IdentitySetupModel> m_model;
  QLabel *m_intro;
  QLineEdit *m_name;
  QLabel *m_nameLabel;
  QLabel *m_nameNote;
  SetupExpander *m_requestSection = nullptr;
  QLabel *m_requestHint = nullptr;
  QLabel *m_requestLabel = nullptr;
  QPlainTextEdit *m_request = nullptr;
  ResultBanner *m_requestBanner = nullptr;
  SetupExpander *m_networkSection;
  QLabel *m_bootstrapLabel;
  QPlainTextEdit *m_bootstrap;
  QLabel *m_bootstrapNote;
  ResultBanner *m_error;
  QPushButton *m_submit;
  QTimer *m_spinner;
  int m_spinnerStep = 0;
  bool m_focusedOnce = false;
};

// Pushes the set-up page on the navigator of the context (else the application's) and waits:
// the result, or none when the user left the page.
QCoro::Task<std::optional<IdentitySetupResult>> openIdentitySetup(QWidget *context, QString purpose,
                                                                  bool allowRequest);

} // namespace tallowmark

Q_DECLARE_METATYPE(tallowmark::IdentitySetupResult)
