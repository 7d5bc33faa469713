// The application's fill decider: waits while the lock screen shows, then opens the fill sheet.
#pragma once

#include "fill/FillCodeEntry.h"
#include "fill/FillDecider.h"

#include <QObject>

#include <functional>

namespace tallowmark::fill {

class SheetFillDecider : public FillDecider {
public:
  // The window's screen context (null when it is no longer shown) and the code entry in force,
  // both read anew at every request.
  using ContextSource = std::function<QObject *()>;
  using CodeEntrySource = std::function<FillCodeEntry()>;
  static constexpr int kLockSliceMs = 5000;

  SheetFillDecider(ContextSource context, CodeEntrySource codeEntry);

  QCoro::Task<FillChoice> decide(FillPrompt prompt) override;

private:
  ContextSource m_context;
  CodeEntrySource m_codeEntry;
};

} // namespace tallowmark::fill
