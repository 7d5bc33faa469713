// What the Sign Docs tab shows of an identity: the entries of its provenance log.
#pragma once

#include "ambrel/bindings/Records.h"

#include <QList>
#include <QString>

#include <qcoro/qcorotask.h>

namespace tallowmark {

// The log's entries, newest first; throws what the core throws.
QCoro::Task<QList<ambrel::PlogEntry>> signingLogEntries(QString folder);

} // namespace tallowmark
