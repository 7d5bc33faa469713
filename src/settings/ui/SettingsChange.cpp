/*
 * Passes a change to the settings controller and shows a failure on the message bar.
 */
#include "SettingsChange.h"

#include "settings/SettingsController.h"
#include "ui/ErrorSnack.h"
#include "ui/MessageBarHost.h"

#include <QPointer>

#include <optional>

namespace tallowmark {

bool changeSettings(QWidget *context, const std::function<void(SettingsController &)> &change) {
  // A null context is allowed: the change still runs, but a failure shows only in the result.
  QPointer<MessageBarHost> bar(context ? MessageBarHost::of(context) : nullptr);
  const std::optional<StoreError> failed = SettingsController::instance().mutate(change);
  if (failed && bar)
    showErrorSnack(bar, failed->userText());
  return !failed;
}

} // namespace tallowmark
