// Publishing an identity's log to the network from the identity screens.
#pragma once

#include "identity/IdentityRecord.h"

#include <QString>

#include <qcoro/qcorotask.h>

namespace tallowmark {

// The record's own bootstrap peer, else the defaultPeer setting, else the built-in one.
QString bootstrapForPublish(const QString &recordBootstrap);

// Connects the record's folder to its bootstrap peer and publishes it; a record without a
// bootstrap of its own keeps the peer used. Errors carry the core's text.
QCoro::Task<void> republishIdentity(const IdentityRecord &record);

} // namespace tallowmark
