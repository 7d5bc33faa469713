// The host window's title follows the active identity.
#pragma once

#include <QString>
#include <qcoro/qcorotask.h>

namespace tallowmark {

// "Tallowmark - " and the account, or "Tallowmark" alone for an empty account.
QString desktopWindowTitle(const QString &account);
// The active identity's trimmed nickname, else the short id of its VLAD, else empty.
QString activeAccountName();
// Sends the title to the host over "tallowmark/window"; every failure is dropped.
QCoro::Task<void> updateDesktopWindowTitle();

} // namespace tallowmark
