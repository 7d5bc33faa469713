// What a user-started check tells the user: a title and a text, or nothing when the update
// dialog shows the offer itself.
#pragma once

#include "AppUpdateController.h"

#include <QString>

#include <optional>

namespace tallowmark {

struct UpdateCheckMessage {
  QString title;
  QString text;
  bool operator==(const UpdateCheckMessage &) const = default;
};

std::optional<UpdateCheckMessage> manualUpdateCheckMessage(const ManualUpdateCheckOutcome &outcome);

} // namespace tallowmark
