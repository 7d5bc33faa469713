// Delivery of one group record to each of its recipients through the core's sealed sends.
#pragma once

#include "GroupSendResult.h"
#include "identity/OwnerContext.h"

#include <QCoro/QCoroTask>
#include <QString>
#include <QStringList>

#include <optional>

namespace tallowmark::groupfanout {

// Members are resolved and delivered to this many at a time: a send to a group with unreachable
// members waits for about one resolve timeout, not one per member.
inline constexpr int kParallel = 8;

// None when the member can be reached, else the reason it is skipped.
QCoro::Task<std::optional<QString>> resolveMember(QString folder, QString vladHex);

// Sends the record to every recipient (repeats removed); failures are reported in recipient
// order, whatever order the deliveries ended in.
QCoro::Task<GroupSendResult> fanOut(OwnerContext owner, QString record, QStringList recipients);

// Resolves the members one after another without being awaited; the outcomes are dropped.
void resolveInBackground(QString folder, QStringList vladHexes);

QStringList withoutRepeats(const QStringList &list);

} // namespace tallowmark::groupfanout
