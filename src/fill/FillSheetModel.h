// The widget-free state of the fill sheet: the code check, the choice of login, adding a login,
// approval with the owner's confirmation, and the countdown to the request's expiry.
#pragma once

#include "fill/FillCodeEntry.h"
#include "fill/FillDecider.h"

#include <QList>
#include <QObject>
#include <QString>

#include <qcoro/qcorotask.h>

#include <functional>
#include <optional>

namespace tallowmark {
class Timer;
}

namespace tallowmark::fill {

class FillSheetModel : public QObject {
  Q_OBJECT
public:
  using Confirm = std::function<QCoro::Task<bool>(QString reason)>;
  using Report = std::function<void(FillChoice)>;

  // finish records the result and closes the sheet; mismatch records the fallback result of a
  // dismissal without closing it.
  FillSheetModel(FillPrompt prompt, FillCodeEntry codeEntry, Confirm confirm, Report finish, Report mismatch,
                 QObject *parent = nullptr);
  ~FillSheetModel() override;

  const FillPrompt &prompt() const { return m_prompt; }
  FillCodeEntry codeEntry() const { return m_codeEntry; }
  const QList<VaultEntry> &matches() const { return m_matches; }
  const std::optional<VaultEntry> &selected() const { return m_selected; }
  bool codeConfirmed() const { return m_codeConfirmed; }
  bool mismatch() const { return m_mismatch; }
  bool adding() const { return m_adding; }
  bool busy() const { return m_busy; }
  bool done() const { return m_done; }
  const std::optional<QString> &error() const { return m_error; }
  qint64 remaining() const { return m_remaining; }
  // The digits of the typed code, at most four.
  const QString &typedDigits() const { return m_typed; }

  bool isSave() const;
  bool unsupported() const;
  bool canApprove() const;
  bool codeButtonsEnabled() const { return !m_codeConfirmed && !m_mismatch && !m_done; }

  // Texts of the sheet, already plain (no control or bidirectional formatting characters).
  QString site() const;
  QString titleLine() const;
  std::optional<QString> punycodeNote() const;
  QString originText() const;
  std::optional<QString> originAceHost() const;
  QString sourceLine() const;
  // One line, trimmed; empty when the page has no title.
  QString pageTitle() const;
  QString saveQuestion() const;
  QString saveUsername() const;
  QString countdownText() const;
  static QString countdownText(qint64 remaining);
  QString entryLabel(const VaultEntry &entry) const;
  QString leftLabel() const;
  QString rightLabel() const;

  void select(const QString &entryId);
  void setAdding(bool adding);
  void tapCode(const QString &code);
  // The type field's text after a change: its digits are kept, and four of them are checked.
  void typeChanged(const QString &text);
  QCoro::Task<void> approve();
  void deny();
  QCoro::Task<void> saveNewLogin(QString username, QString password);
  // The countdown's tick: the remaining time anew, and expired below one second.
  void tick();
  void finish(FillChoice choice);

signals:
  void changed();
  // The add-login form saved: the widget empties its password field.
  void loginAdded();

private:
  FillPrompt m_prompt;
  FillCodeEntry m_codeEntry;
  Confirm m_confirm;
  Report m_finish;
  Report m_reportMismatch;
  QList<VaultEntry> m_matches;
  std::optional<VaultEntry> m_selected;
  bool m_codeConfirmed = false;
  bool m_mismatch = false;
  bool m_adding = false;
  bool m_busy = false;
  bool m_done = false;
  std::optional<QString> m_error;
  qint64 m_remaining = 0;
  QString m_typed;
  Timer *m_timer = nullptr;
};

} // namespace tallowmark::fill
