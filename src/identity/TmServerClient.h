// What the relying-party side and the set-up read of an identity folder.
#pragma once

#include <QString>

#include <stdexcept>

namespace tallowmark {

// what() is "TmServerException: " followed by the message.
class TmServerException : public std::runtime_error {
public:
  explicit TmServerException(const QString &message);
  QString message() const { return m_message; }

private:
  QString m_message;
};

class TmServerClient {
public:
  // Lower-case hex of the folder's "log/vlad.bin"; TmServerException "no identity (vlad.bin)"
  // when the folder holds none, platform::IoError when it cannot be read.
  static QString vladHex(const QString &dir);
};

} // namespace tallowmark
