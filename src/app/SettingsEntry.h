// "Settings…" (Ctrl+,) in the application menu: opens the settings menu and pages on a page of the
// main navigator. Like every item of the menu bar, the lock greys it out while it shows.
#pragma once

class QAction;
class QWidget;

namespace tallowmark {

// Adds the entry to the first menu of the root's window (after "About Tallowmark") when the
// window has a menu bar, and its shortcut to the root in any case.
QAction *installSettingsEntry(QWidget *root);
// Pushes the settings page on the main navigator unless it is already on top.
void openSettings();

} // namespace tallowmark
