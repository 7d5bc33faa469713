/*
 * Shows an error by handing context and message to showMessageBar with the danger colour.
 */
#include "ErrorSnack.h"

#include "ui/MessageBarHost.h"
#include "ui/Palette.h"
#include "ui/Theme.h"

#include <QString>

namespace tallowmark {

void showErrorSnack(QWidget *context, const QString &message) {
  showMessageBar(context, message, TmColors::danger());
}

} // namespace tallowmark
