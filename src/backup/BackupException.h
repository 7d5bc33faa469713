// The failure of a backup or restore.
#pragma once

#include <QString>

#include <exception>
#include <stdexcept>

namespace tallowmark {

// what() is the message meant for the user, so userText (base/store/StoreError.h) tells it as it is.
class BackupException : public std::runtime_error {
public:
  explicit BackupException(const QString &message);
  QString message() const { return m_message; }

private:
  QString m_message;
};

} // namespace tallowmark
