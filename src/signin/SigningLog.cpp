/*
 * Reads an identity's log and reverses it in place, relying on readEntries to deliver the oldest
 * entry first.
 */
#include "SigningLog.h"

#include "ambrel/bindings/Operations.h"

#include <algorithm>

namespace tallowmark {

QCoro::Task<QList<ambrel::PlogEntry>> signingLogEntries(QString folder) {
  QList<ambrel::PlogEntry> entries = co_await ambrel::identity::readEntries(folder);
  std::reverse(entries.begin(), entries.end());
  co_return entries;
}

} // namespace tallowmark
