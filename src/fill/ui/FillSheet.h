// The sheet on which the user decides one browser fill request.
#pragma once

#include "fill/FillCodeEntry.h"
#include "fill/FillDecider.h"
#include "ui/Sheet.h"

#include <QList>
#include <QRect>
#include <QString>

#include <qcoro/qcorotask.h>

#include <memory>
#include <optional>

class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QScrollArea;
class QVBoxLayout;

namespace tallowmark {
class DecisionRow;
class IconView;
class ResultBanner;
} // namespace tallowmark

namespace tallowmark::fill {

class FillSheetModel;

// What the sheet closes with: the finished choice, else a wrong code's fallback, else deny.
struct FillSheetOutcome {
  std::optional<FillChoice> finished;
  std::optional<FillChoice> fallback;
  FillChoice choice() const;
};

class FillSheet;

// Opens the sheet over the context's window; completes with the user's choice when it closes:
// the finished choice, else a wrong code entered before the dismissal, else deny. prepared: a
// sheet made beforehand for that window (FillSheet::prepare), which this one becomes.
QCoro::Task<FillChoice> showFillSheet(QWidget *context, FillPrompt prompt, FillCodeEntry codeEntry,
                                      FillSheet *prepared = nullptr);

class FillSheet : public Sheet {
  Q_OBJECT
public:
  static constexpr int kMaxWidth = 520;

  FillSheet(FillPrompt prompt, FillCodeEntry codeEntry, QWidget *parent = nullptr);
  ~FillSheet() override;

  // A sheet built, hidden, over the window before any request, so that a request's sheet is
  // on screen without the cost of making one. It takes its prompt once (showFillSheet).
  static FillSheet *prepare(QWidget *window);
  bool hasPrompt() const { return m_model != nullptr; }

  FillSheetModel *model() const { return m_model; }
  std::shared_ptr<const FillSheetOutcome> outcome() const { return m_outcome; }
  FillChoice result() const { return m_outcome->choice(); }

protected:
  void reject() override;
  void closeEvent(QCloseEvent *e) override;
  void showEvent(QShowEvent *e) override;
  void keyPressEvent(QKeyEvent *e) override;
  void resizeEvent(QResizeEvent *e) override;

private:
  explicit FillSheet(QWidget *parent);
  friend QCoro::Task<FillChoice> showFillSheet(QWidget *, FillPrompt, FillCodeEntry, FillSheet *);
  void take(FillPrompt prompt, FillCodeEntry codeEntry);
  void showPrompt();
  void build();
  void buildCodePrompt(QVBoxLayout *column);
  void buildCodeControls();
  void buildLoginPart(QVBoxLayout *column);
  void buildAddForm(QVBoxLayout *column);
  void refresh();
  void placeOnce();
  void fitHeight();

  FillSheetModel *m_model = nullptr;
  std::shared_ptr<FillSheetOutcome> m_outcome;
  bool m_placed = false;
  QRect m_area;

  QScrollArea *m_scroll = nullptr;
  QLabel *m_titleLine = nullptr;
  QLabel *m_site = nullptr;
  QLabel *m_punycode = nullptr;
  QLabel *m_origin = nullptr;
  QLabel *m_originAce = nullptr;
  QWidget *m_firstVisit = nullptr;
  QLabel *m_source = nullptr;
  QLabel *m_pageTitle = nullptr;
  QLabel *m_codePrompt = nullptr;
  QVBoxLayout *m_codeRow = nullptr;
  QList<QPushButton *> m_codeButtons;
  QLineEdit *m_codeInput = nullptr;
  IconView *m_codeOk = nullptr;
  ResultBanner *m_mismatch = nullptr;
  ResultBanner *m_unsupported = nullptr;
  QWidget *m_savePart = nullptr;
  QLabel *m_saveTitle = nullptr;
  QLabel *m_saveUser = nullptr;
  QLabel *m_savePassword = nullptr;
  QWidget *m_accountPart = nullptr;
  QLabel *m_accountCaption = nullptr;
  QLabel *m_account = nullptr;
  QComboBox *m_accountChoice = nullptr;
  QLabel *m_usernameOnly = nullptr;
  QWidget *m_noMatchPart = nullptr;
  QLabel *m_noMatch = nullptr;
  QPushButton *m_addLogin = nullptr;
  QWidget *m_addForm = nullptr;
  QLabel *m_addTitle = nullptr;
  QLineEdit *m_addUsername = nullptr;
  QLineEdit *m_addPassword = nullptr;
  QAction *m_showPassword = nullptr;
  QAction *m_generate = nullptr;
  QPushButton *m_addCancel = nullptr;
  QPushButton *m_addSave = nullptr;
  ResultBanner *m_error = nullptr;
  DecisionRow *m_decision = nullptr;
  QPushButton *m_deny = nullptr;
  QPushButton *m_approve = nullptr;
  QLabel *m_countdown = nullptr;
  bool m_passwordShown = false;
};

} // namespace tallowmark::fill
