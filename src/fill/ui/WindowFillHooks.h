// The window's side of a fill decision, for the attach of browser fill to that window.
#pragma once

#include "fill/FillWiring.h"

class QWidget;

namespace tallowmark {

// The sheet opens over the widget's window while that window shows (a page pushed over the
// sections hides the widget, and a request must still reach the user then); the code entry
// follows the "fillCodeEntry" setting at each decision; errors show as an error bar.
FillWindowHooks windowFillHooks(QWidget *widget);

} // namespace tallowmark
