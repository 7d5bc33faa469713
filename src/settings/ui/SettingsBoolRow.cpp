#include "SettingsBoolRow.h"

#include "settings/SettingsController.h"

namespace tallowmark {

SwitchRow *boolRow(const QString &name, IconKind icon, const QString &title, const QString &subtitle,
                   bool SettingsController::*field) {
  auto &settings = SettingsController::instance();
  return new SwitchRow(name, icon, title, subtitle, settings.*field, [field](bool on) {
    SettingsController::instance().mutate([field, on](SettingsController &s) { s.*field = on; });
  });
}

} // namespace tallowmark
