#include "SheetFillDecider.h"

#include "FillSheet.h"
#include "lock/AppLock.h"
#include "platform/Timer.h"

#include <QPointer>
#include <QWidget>

namespace tallowmark::fill {

SheetFillDecider::SheetFillDecider(ContextSource context, CodeEntrySource codeEntry)
    : m_context(std::move(context)), m_codeEntry(std::move(codeEntry)) {}

QCoro::Task<FillChoice> SheetFillDecider::decide(FillPrompt prompt) {
  const qint64 expiresAt = prompt.request.expires;
  while (appLockActive()) {
    co_await sleepFor(std::chrono::milliseconds(kLockSliceMs), &AppLockState::instance(),
                      &AppLockState::changed);
    if (prompt.clock() >= expiresAt)
      co_return FillChoice::of(FillChoiceKind::expired);
  }
  QObject *context = m_context ? m_context() : nullptr;
  auto *window = qobject_cast<QWidget *>(context);
  if (!window || !window->isVisible())
    co_return FillChoice::of(FillChoiceKind::deny);
  const FillCodeEntry codeEntry = m_codeEntry ? m_codeEntry() : FillCodeEntry(FillCodeEntry::tap);
  FillPrompt shown = std::move(prompt);
  co_return co_await showFillSheet(window, shown, codeEntry);
}

} // namespace tallowmark::fill
