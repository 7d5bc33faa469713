#pragma once

#include <QWidget>

namespace tallowmark {

// The danger-coloured message bar on the context's nearest message-bar host; nothing without one.
void showErrorSnack(QWidget *context, const QString &message);

} // namespace tallowmark
