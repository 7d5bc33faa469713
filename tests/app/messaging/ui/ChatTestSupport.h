// What the chat screens' tests share: the owner they chat as, times counted back from the test
// clock, bubbles, and events handled for a while or until a condition holds.
#pragma once

#include "messaging/ui/MessageBubble.h"
#include "platform/Clock.h"

#include "Waits.h"

#include <QString>

namespace chattest {

inline const QString kOwner = QStringLiteral("11111111-2222-4333-8444-555555555555");

inline tallowmark::LocalTime minutesAgo(int minutes) {
  return tallowmark::LocalTime::fromInstantMicros(tallowmark::Clock::instance().nowPrecise().instantMicros() -
                                                  qint64(minutes) * 60000000);
}

inline tallowmark::BubbleData msg(const QString &text, const tallowmark::LocalTime &time, bool mine = false) {
  tallowmark::BubbleData b;
  b.text = text;
  b.time = time;
  b.mine = mine;
  return b;
}

using testsupport::runFor;
using testsupport::runUntil;

} // namespace chattest
