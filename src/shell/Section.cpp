/*
 * Names the sections of the main window and converts between a section and its number shortcut.
 * The conversions are plain arithmetic on the enum values, so they depend on the declaration order
 * of Section, with Settings last. The label functions build on them, and the `mac` flag only
 * selects how modifier keys are written.
 */
#include "Section.h"

namespace tallowmark {

const QList<Section> &allSections() {
  static const QList<Section> all{Section::dashboard, Section::message, Section::auth,    Section::sign,
                                  Section::passwords, Section::peers,   Section::settings};
  return all;
}

QString sectionLabel(Section s) {
  switch (s) {
  case Section::dashboard:
    return QStringLiteral("Home");
  case Section::message:
    return QStringLiteral("Messages");
  case Section::auth:
    return QStringLiteral("Sign-In");
  case Section::sign:
    return QStringLiteral("Sign Docs");
  case Section::passwords:
    return QStringLiteral("Vault (Passwords)");
  case Section::peers:
    return QStringLiteral("Peers");
  case Section::settings:
    return QStringLiteral("Settings");
  }
  return {};
}

bool isTab(Section s) {
  // Listed by name, so moving a section in the enum does not change which ones are tabs.
  return s == Section::dashboard || s == Section::message || s == Section::auth || s == Section::sign;
}

std::optional<int> railPosition(Section s) {
  if (s == Section::settings)
    return std::nullopt;
  // Enum values start at 0 and positions at 1: dashboard is 0 and gets 1, peers is 5 and gets 6.
  return static_cast<int>(s) + 1;
}

std::optional<Section> sectionAtRailPosition(int position) {
  // Checked before the cast, so that only real sections come out. Position 7 would be Settings,
  // which is refused because it has no number.
  if (position < 1 || position > 6)
    return std::nullopt;
  return static_cast<Section>(position - 1);
}

QString modText(bool mac) {
  return mac ? QStringLiteral("⌘") : QStringLiteral("Ctrl+");
}

QString railLabel(Section s, bool mac) {
  if (s == Section::settings)
    return QStringLiteral("Settings (") + modText(mac) + QStringLiteral(",)");
  // railPosition is empty only for Settings, which has returned above, so the dereference has a
  // value.
  return sectionLabel(s) + QStringLiteral(" (") + modText(mac) + QString::number(*railPosition(s)) +
         QStringLiteral(")");
}

QString pasteShortcutText(bool mac) {
  return modText(mac) + (mac ? QStringLiteral("⇧") : QStringLiteral("Shift+")) + QStringLiteral("V");
}

QString searchHint(bool mac) {
  return QStringLiteral("Search chats (") + modText(mac) + QStringLiteral("F)");
}

} // namespace tallowmark
