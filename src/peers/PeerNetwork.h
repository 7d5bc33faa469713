// What the peers screen asks of the network: the nodes the core is linked with, its stream of
// network activity, and a hint to dial the bootstrap again. The records are the core's own.
#pragma once

#include "ambrel/bindings/EventStream.h"
#include "ambrel/bindings/Records.h"

#include <QList>

#include <qcoro/qcorotask.h>

#include <memory>

namespace tallowmark::peernet {

using NetEvents = ambrel::EventStream<ambrel::NetEvent>;

QCoro::Task<QList<ambrel::PeerInfo>> peers();
// Throws when the core offers no stream.
std::shared_ptr<NetEvents> events();
QCoro::Task<void> redial();

} // namespace tallowmark::peernet
