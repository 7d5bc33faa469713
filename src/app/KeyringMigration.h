// Keys that were written in the clear (before this desktop had a keyring to wrap them, or while
// it had none) are wrapped with the keyring at start.
#pragma once

#include <QPointer>
#include <QWidget>

#include <qcoro/qcorotask.h>

namespace tallowmark {

// Runs in the background; a keyring that is locked or fails is told to the user over root,
// and the keys stay readable as they are until the next start asks again.
QCoro::Task<void> wrapKeysWithKeyring(QPointer<QWidget> root);

} // namespace tallowmark
