// Screens shown instead of the application when start-up cannot go on.
#pragma once

#include <QWidget>

namespace tallowmark {

// Another process holds this data directory: the lock's message under a fixed heading.
QWidget *instanceConflictApp(const QString &message);
// The core bridge (or the identities) could not be opened: the error text under a heading.
QWidget *startupErrorApp(const QString &errorText);

} // namespace tallowmark
