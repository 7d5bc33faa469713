// The settings pages, in menu order.
#pragma once

#include "ui/Icons.h"

#include <QString>

#include <array>

namespace tallowmark {

// The values count up from 0 without gaps, and settingsSectionName uses them as table indexes, so
// reordering the pages here also means reordering that table.
enum class SettingsSection {
  profile,
  signing,
  account,
  browsers,
  general,
  appearance,
  notifications,
  privacy,
  backups,
  chats,
  dataUsage,
  advanced,
};

// The size is written out: with too few entries the rest would be zero-initialised, which means
// extra profile entries, and with too many it does not compile.
inline constexpr std::array<SettingsSection, 12> kSettingsSections = {
    SettingsSection::profile,       SettingsSection::signing,   SettingsSection::account,
    SettingsSection::browsers,      SettingsSection::general,   SettingsSection::appearance,
    SettingsSection::notifications, SettingsSection::privacy,   SettingsSection::backups,
    SettingsSection::chats,         SettingsSection::dataUsage, SettingsSection::advanced,
};

QString settingsSectionLabel(SettingsSection section);
// "SettingsSection." followed by the value's name.
QString settingsSectionName(SettingsSection section);
IconKind settingsSectionIcon(SettingsSection section);

} // namespace tallowmark
