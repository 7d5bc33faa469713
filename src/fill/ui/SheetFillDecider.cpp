/*
 * Answers a fill request by opening a sheet over the current window, with one hidden sheet built
 * ahead of need. decide() waits out the app lock, looks up the window and the code entry, then
 * passes showFillSheet the prepared sheet, or null when none fits. prepare() fills m_prepared and
 * takePrepared() empties it.
 */
#include "SheetFillDecider.h"

#include "FillSheet.h"
#include "lock/AppLock.h"
#include "platform/Timer.h"

#include <QPointer>
#include <QWidget>

namespace tallowmark::fill {

SheetFillDecider::SheetFillDecider(ContextSource context, CodeEntrySource codeEntry)
    : m_context(std::move(context)), m_codeEntry(std::move(codeEntry)) {
  QMetaObject::invokeMethod(
      &m_alive, [this] { prepare(); }, Qt::QueuedConnection);
}

SheetFillDecider::~SheetFillDecider() {
  delete m_prepared;
}

void SheetFillDecider::prepare() {
  auto *window = qobject_cast<QWidget *>(m_context ? m_context() : nullptr);
  if (!window || !window->isVisible() || (m_prepared && m_prepared->parentWidget() == window))
    return;
  delete m_prepared;
  m_prepared = FillSheet::prepare(window);
}

FillSheet *SheetFillDecider::preparedForTesting() const {
  return m_prepared;
}

FillSheet *SheetFillDecider::takePrepared(QWidget *window) {
  FillSheet *sheet = m_prepared;
  // Cleared first, so that neither the destructor nor prepare() can delete a sheet that was handed
  // out.
  m_prepared = nullptr;
  if (sheet && sheet->parentWidget() == window && !sheet->hasPrompt())
    return sheet;
  delete sheet;
  return nullptr;
}

QCoro::Task<FillChoice> SheetFillDecider::decide(FillPrompt prompt) {
  const qint64 expiresAt = prompt.request.expires;
  while (appLockActive()) {
    co_await sleepFor(std::chrono::milliseconds(kLockSliceMs), &AppLockState::instance(),
                      &AppLockState::changed);
    // Tested after each sleep and before the lock is read again, so a request that ran out
    // meanwhile ends as expired even if the lock has just gone.
    if (prompt.clock() >= expiresAt)
      co_return FillChoice::of(FillChoiceKind::expired);
  }
  QObject *context = m_context ? m_context() : nullptr;
  auto *window = qobject_cast<QWidget *>(context);
  if (!window || !window->isVisible())
    co_return FillChoice::of(FillChoiceKind::deny);
  const FillCodeEntry codeEntry = m_codeEntry ? m_codeEntry() : FillCodeEntry(FillCodeEntry::tap);
  FillPrompt shown = std::move(prompt);
  FillSheet *prepared = takePrepared(window);
  co_return co_await showFillSheet(window, shown, codeEntry, prepared);
}

} // namespace tallowmark::fill
