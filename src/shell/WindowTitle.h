// The host window's title follows the active identity, and names nobody while locked.
#pragma once

#include <QString>
#include <qcoro/qcorotask.h>

namespace tallowmark {

// "Tallowmark - " and the account, or "Tallowmark" alone for an empty account.
QString desktopWindowTitle(const QString &account);
// The active identity's trimmed nickname, else the short id of its VLAD, else empty.
QString activeAccountName();
// The title to show now: "Tallowmark" alone while the lock screen shows, whoever is active.
QString currentDesktopWindowTitle();
// Sends the title to the host over "tallowmark/window"; every failure is dropped.
QCoro::Task<void> updateDesktopWindowTitle();
// Sends it again on every change of the active identity and of the lock, for the rest of the
// process.
void followIdentityAndLockInTitle();

} // namespace tallowmark
