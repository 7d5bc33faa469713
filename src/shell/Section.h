// The seven sections of the main window and the texts of the controls that open them.
#pragma once

#include <QList>
#include <QString>

#include <optional>

namespace tallowmark {

enum class Section { dashboard, message, auth, sign, passwords, peers, settings };

// In rail order.
const QList<Section> &allSections();
QString sectionLabel(Section s);
// The first four are the tabs of the narrow layout.
bool isTab(Section s);
// 1…6 for the sections with a number shortcut, none for Settings.
std::optional<int> railPosition(Section s);
std::optional<Section> sectionAtRailPosition(int position);

// The modifier text of the shortcuts: "⌘" on macOS, else "Ctrl+".
QString modText(bool mac);
// "Home (Ctrl+1)" … "Peers (Ctrl+6)", "Settings (Ctrl+,)".
QString railLabel(Section s, bool mac);
// "Ctrl+Shift+V" or "⌘⇧V".
QString pasteShortcutText(bool mac);
// "Search chats (Ctrl+F)".
QString searchHint(bool mac);

} // namespace tallowmark
