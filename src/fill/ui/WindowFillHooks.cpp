/*
 * Builds the callbacks that tie a fill decision to a widget's window. Those that need the widget
 * hold it through a QPointer and may outlive it: the context is then null and an error is dropped.
 */
#include "WindowFillHooks.h"

#include "settings/SettingsController.h"
#include "ui/ErrorSnack.h"

#include <QPointer>
#include <QWidget>

namespace tallowmark {

FillWindowHooks windowFillHooks(QWidget *widget) {
  QPointer<QWidget> self(widget);
  FillWindowHooks hooks;
  hooks.context = [self]() -> QObject * {
    QWidget *top = self ? self->window() : nullptr;
    return top && top->isVisible() ? top : nullptr;
  };
  hooks.codeEntrySetting = [] { return SettingsController::instance().fillCodeEntry; };
  hooks.suspended = [](const QString &) {
    // The unpair prompt comes with the browser pairing screens.
  };
  hooks.error = [self](const QString &message) {
    if (self)
      showErrorSnack(self, message);
  };
  return hooks;
}

} // namespace tallowmark
