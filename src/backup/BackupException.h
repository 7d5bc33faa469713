// The failure of a backup or restore.
#pragma once

#include <QString>

#include <exception>
#include <stdexcept>

namespace tallowmark {

// what() is the message meant for the user.
class BackupException : public std::runtime_error {
public:
  explicit BackupException(const QString &message);
  QString message() const { return m_message; }

  // The message of a BackupException, else the error's own text.
  static QString textOf(const std::exception &e);

private:
  QString m_message;
};

} // namespace tallowmark
