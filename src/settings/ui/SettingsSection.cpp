/*
 * Turns a settings page into its menu label, its qualified value name and its icon. The three
 * lookups are independent and keep no changing state. Label and icon are chosen by switches, while
 * the name comes from a table indexed by the numeric value of the page. A new page therefore needs
 * an entry in each lookup, and the table is the one where position matters.
 */
#include "SettingsSection.h"

namespace tallowmark {

QString settingsSectionLabel(SettingsSection section) {
  switch (section) {
  case SettingsSection::profile:
    return QStringLiteral("Profile");
  case SettingsSection::signing:
    return QStringLiteral("Signing");
  case SettingsSection::account:
    return QStringLiteral("Account");
  case SettingsSection::browsers:
    return QStringLiteral("Browsers");
  case SettingsSection::general:
    return QStringLiteral("General");
  case SettingsSection::appearance:
    return QStringLiteral("Appearance");
  case SettingsSection::notifications:
    return QStringLiteral("Notifications");
  case SettingsSection::privacy:
    return QStringLiteral("Privacy");
  case SettingsSection::backups:
    return QStringLiteral("Backups");
  case SettingsSection::chats:
    return QStringLiteral("Chats");
  case SettingsSection::dataUsage:
    return QStringLiteral("Data usage");
  case SettingsSection::advanced:
    return QStringLiteral("Advanced");
  }
  // Reached only by a value that is no enumerator. With no default case, compilers can warn when a
  // new page is left out of the switch.
  return QString();
}

QString settingsSectionName(SettingsSection section) {
  // In the order of the enumerators, since the value is the index: dataUsage is 10, so it reads
  // names[10] and gives "SettingsSection.dataUsage". Inserting or moving a page in the enum means
  // doing the same here.
  static const char *const names[] = {"profile", "signing",    "account",       "browsers",
                                      "general", "appearance", "notifications", "privacy",
                                      "backups", "chats",      "dataUsage",     "advanced"};
  // The index is not checked, so the section must be a declared enumerator.
  return QStringLiteral("SettingsSection.") + QLatin1String(names[static_cast<int>(section)]);
}

IconKind settingsSectionIcon(SettingsSection section) {
  switch (section) {
  case SettingsSection::profile:
    return IconKind::person;
  case SettingsSection::signing:
    return IconKind::checkCircle;
  case SettingsSection::account:
    return IconKind::key;
  case SettingsSection::browsers:
    return IconKind::link;
  case SettingsSection::general:
    return IconKind::settings;
  case SettingsSection::appearance:
    return IconKind::infoOutline;
  case SettingsSection::notifications:
    return IconKind::bell;
  case SettingsSection::privacy:
    return IconKind::lockOutline;
  case SettingsSection::backups:
    return IconKind::history;
  case SettingsSection::chats:
    return IconKind::chatBubbleOutline;
  case SettingsSection::dataUsage:
    return IconKind::download;
  case SettingsSection::advanced:
    return IconKind::hub;
  }
  return IconKind::none;
}

} // namespace tallowmark
