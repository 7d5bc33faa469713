// The asynchronous actions behind the rows of the settings pages. context is the detail that
// shows the page (it outlives the rebuilt pages).
#pragma once

#include <QString>

#include <qcoro/qcorotask.h>

#include <functional>
#include <optional>

class QWidget;

namespace tallowmark {

// The largest photo file read, and the largest side of the stored photo.
inline constexpr qint64 kMaxPhotoFileBytes = 10 * 1024 * 1024;
inline constexpr int kMaxPhotoSide = 512;

// The photo file scaled to at most 512 × 512 and encoded as PNG, as standard base64; throws with
// the reason when the file is too large or not an image.
QString readProfilePhoto(const QString &path);

QCoro::Task<void> editPhoto(QWidget *context);
QCoro::Task<void> adoptSignature(QWidget *context);
QCoro::Task<void> toggleBiometricPerAction(QWidget *context, bool on);
QCoro::Task<void> toggleScreenLock(QWidget *context, bool on);
QCoro::Task<void> deleteActiveIdentity(QWidget *context);

// A plain bar with "Undo" for its 4 s; undo runs when the user takes it.
void showUndoBar(QWidget *context, const QString &text, std::function<void()> undo);

// Test hooks: the picked photo file (nothing = cancelled) instead of the open panel.
using PhotoPicker = std::function<std::optional<QString>(QWidget *context)>;
void setPhotoPickerForTesting(PhotoPicker picker);

} // namespace tallowmark
