// The modal sheet on which the user approves or declines one website request.
#pragma once

#include "signin/AuthorizeSheetModel.h"
#include "signin/LoginRequest.h"
#include "ui/Sheet.h"

#include "ui/widgets/ResultBanner.h"

#include <QPointer>
#include <QPropertyAnimation>
#include <QRect>
#include <QString>

#include <qcoro/qcorotask.h>

class QLabel;
class QPushButton;
class QTimer;
class QVBoxLayout;

namespace tallowmark {

class DecisionRow;
class ResultBanner;

// Opens the sheet over the context's window for the identity whose keys sign; completes with
// the outcome, denied when the sheet is closed without one.
QCoro::Task<AuthOutcome> showAuthorizeSheet(QWidget *context, QString identityDir, LoginRequest request);

class AuthorizeSheet : public Sheet {
  Q_OBJECT
public:
  static constexpr int kMaxWidth = 520;

  AuthorizeSheet(QString identityDir, LoginRequest request, QWidget *parent = nullptr);

  AuthorizeSheetModel *model() const { return m_model; }
  const QString &identityDir() const { return m_identityDir; }

protected:
  void reject() override;
  void closeEvent(QCloseEvent *e) override;
  void showEvent(QShowEvent *e) override;
  // A tap outside closes it without a value, whatever it is doing: denied.
  void tapOutside() override;
  // Sized and placed by fitHeight().
  void growToContent() override;

private:
  void refresh();
  void closeWith(AuthOutcome outcome);
  void fitHeight();
  QPoint placeFor(int sheetHeight) const;

  QString m_identityDir;
  AuthorizeSheetModel *m_model;
  QWidget *m_icon;
  QLabel *m_title;
  QLabel *m_question;
  QWidget *m_facts;
  ResultBanner *m_errorBanner;
  ResultBanner *m_successBanner;
  DecisionRow *m_decision;
  QPushButton *m_deny;
  QPushButton *m_approve;
  bool m_placed = false;
  QRect m_area;
  QPointer<QPropertyAnimation> m_slide;
};

} // namespace tallowmark
