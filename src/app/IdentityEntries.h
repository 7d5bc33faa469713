// Where the identity screens are reached from until the main window offers them itself.
#pragma once

class QWidget;

namespace tallowmark {

// Adds "Identities…" to the application menu of the window that holds root (when there is
// one).
void installIdentityEntries(QWidget *root);

} // namespace tallowmark
