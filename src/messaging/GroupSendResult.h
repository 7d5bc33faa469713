#pragma once

#include <QString>
#include <QStringList>

#include <optional>

namespace tallowmark {

// The outcome of a group operation: a text for the user when it failed, and the members that
// could not be reached (which a success may have too).
struct GroupSendResult {
  std::optional<QString> error;
  QStringList failed;

  bool operator==(const GroupSendResult &) const = default;
};

} // namespace tallowmark
