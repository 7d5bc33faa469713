/*
 * Words a failure in two ways: the raw what() text when no subject is given, else the words of a
 * StoreError, either the one caught or one built here around the subject. The exception_ptr
 * overload rethrows to get there.
 */
#include "ErrorText.h"

#include "base/store/StoreError.h"

namespace tallowmark {

QString errorText(const std::exception &error, const QString &subject) {
  const QString text = QString::fromUtf8(error.what());
  if (subject.isEmpty())
    return text;
  if (const auto *s = dynamic_cast<const StoreError *>(&error))
    return s->userText();
  if (namesDiskFault(text))
    return StoreError(StoreError::Op::write, error.what(), subject).userText();
  return text;
}

QString errorText(std::exception_ptr error, const QString &subject) {
  try {
    if (error)
      std::rethrow_exception(error);
  } catch (const std::exception &e) {
    return errorText(e, subject);
  } catch (...) {
  }
  return QStringLiteral("unknown error");
}

} // namespace tallowmark
