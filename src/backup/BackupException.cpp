#include "BackupException.h"

namespace tallowmark {

BackupException::BackupException(const QString &message)
    : std::runtime_error(message.toStdString()), m_message(message) {}

QString BackupException::textOf(const std::exception &e) {
  if (const auto *b = dynamic_cast<const BackupException *>(&e))
    return b->message();
  return QString::fromUtf8(e.what());
}

} // namespace tallowmark
