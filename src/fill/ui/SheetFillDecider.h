// The application's fill decider: waits while the lock screen shows, then opens the fill sheet.
#pragma once

#include "fill/FillCodeEntry.h"
#include "fill/FillDecider.h"

#include <QObject>
#include <QPointer>

#include <functional>

namespace tallowmark::fill {

class FillSheet;

class SheetFillDecider : public FillDecider {
public:
  // The window's screen context (null when it is no longer shown) and the code entry in force,
  // both read anew at every request.
  using ContextSource = std::function<QObject *()>;
  using CodeEntrySource = std::function<FillCodeEntry()>;
  static constexpr int kLockSliceMs = 5000;

  // The first sheet is prepared once the event loop runs (the window may not show before), each
  // later one once the decision before has ended: made while an answer is on its way, it would
  // hold up the answer's steps on the event loop.
  SheetFillDecider(ContextSource context, CodeEntrySource codeEntry);
  ~SheetFillDecider() override;

  QCoro::Task<FillChoice> decide(FillPrompt prompt) override;
  // Prepares the next sheet.
  void decisionEnded() override { prepare(); }

  // Builds the next request's sheet over the window now, hidden, unless one waits there.
  void prepare();
  FillSheet *preparedForTesting() const;

private:
  // The prepared sheet when it is for this window, taken; else none.
  FillSheet *takePrepared(QWidget *window);

  ContextSource m_context;
  CodeEntrySource m_codeEntry;
  QPointer<FillSheet> m_prepared;
  // What a posted preparation runs against: gone with the decider.
  QObject m_alive;
};

} // namespace tallowmark::fill
