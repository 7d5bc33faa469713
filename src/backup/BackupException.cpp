/*
 * Keeps the message twice: UTF-8 for what(), QString for message().
 */
#include "BackupException.h"

namespace tallowmark {

BackupException::BackupException(const QString &message)
    : std::runtime_error(message.toStdString()), m_message(message) {}

} // namespace tallowmark
