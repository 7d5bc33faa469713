// The bodies of control messages (read receipts, typing marks): a marker no typed text starts
// with, then a small JSON object naming the type.
#pragma once

#include <QString>

#include <optional>

namespace tallowmark {

class ControlMessageCodec {
public:
  // The body of a control message of the given type.
  static QString encode(const QString &type);
  // The type of a body that is a control message; none for any other body.
  static std::optional<QString> decode(const QString &body);
};

} // namespace tallowmark
