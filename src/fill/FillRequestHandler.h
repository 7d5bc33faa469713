// What becomes of the items a relay delivers: fill requests and outcome reports of paired
// browsers. The fill service hands each item here, one at a time per relay.
#pragma once

#include "fill/FillRelayClient.h"
#include "fill/FillVault.h"

#include <qcoro/qcorotask.h>

namespace tallowmark::fill {

class FillRequestHandler {
public:
  virtual ~FillRequestHandler() = default;
  // A failure is logged by the caller and the next item follows.
  // relay: the relay the item came from.
  virtual QCoro::Task<void> onRequest(FillVault vault, QString relay, InboxItem item) = 0;
  virtual QCoro::Task<void> onOutcome(FillVault vault, InboxItem item) = 0;
  // Requests refused so far without naming a paired browser (junk); the caller tells them apart
  // from real work by this count, so it can back off and log them once per answer.
  virtual qint64 junkCount() const { return 0; }
};

} // namespace tallowmark::fill
