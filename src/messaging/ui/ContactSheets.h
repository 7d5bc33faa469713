// The contact details sheet (rename, resolve and verify again) and the share sheet with the
// owner's VLAD as a QR code.
#pragma once

#include "identity/OwnerContext.h"
#include "messaging/ChatTransport.h"

#include <QString>

#include <qcoro/qcorotask.h>

class QWidget;

namespace tallowmark {

// Completes when the sheet closes.
QCoro::Task<void> showContactDetails(QWidget *context, ChatTransport transport, OwnerContext owner,
                                     QString vladHex);
QCoro::Task<void> showShareIdentity(QWidget *context, QString name, QString vladHex);

// Texts of the share sheet that tests and the main window read.
inline constexpr int kShareQrSide = 220;

} // namespace tallowmark
