/*
 * Builds a switch row that starts from a settings field and writes each toggle back through
 * changeSettings().
 */
#include "SettingsBoolRow.h"

#include "SettingsChange.h"

#include "settings/SettingsController.h"

#include <QPointer>

#include <memory>

namespace tallowmark {

SwitchRow *boolRow(const QString &name, IconKind icon, const QString &title, const QString &subtitle,
                   bool SettingsController::*field) {
  auto &settings = SettingsController::instance();
  // The handler is made before the row exists, so both share a pointer filled in afterwards.
  auto self = std::make_shared<QPointer<SwitchRow>>();
  auto *row = new SwitchRow(name, icon, title, subtitle, settings.*field, [field, self](bool on) {
    changeSettings(*self, [field, on](SettingsController &s) { s.*field = on; });
  });
  *self = row;
  return row;
}

} // namespace tallowmark
