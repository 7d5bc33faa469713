// The review of the window's pending request over a screen: the authorize sheet for a sign-in,
// the page "Document signing" for a signing request.
#pragma once

#include "signin/PendingRequest.h"

#include <QString>
#include <QWidget>

#include <qcoro/qcorotask.h>

#include <optional>

namespace tallowmark {

// Nothing without a pending request. A sign-in opens the sheet for the identity in folder (none:
// nothing) and completes once its history entry is written and the request cleared; a signing
// request pushes the page on the context's navigator, which keeps the request pending until it
// reports done. Stops when the context or the pending request is gone.
QCoro::Task<void> reviewPending(QWidget *context, PendingRequest *pending, std::optional<QString> folder);

} // namespace tallowmark
