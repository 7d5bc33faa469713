// Browser requests plugged into the fill service: their handling, and the fill sheet as the
// decider while the main window is shown.
#pragma once

#include "fill/FillWiring.h"

#include <optional>

namespace tallowmark {

void installFillRequests();
// The window's hooks, or none when it closes (requests are then denied without asking).
void setFillRequestHooks(const std::optional<FillWindowHooks> &hooks);

} // namespace tallowmark
