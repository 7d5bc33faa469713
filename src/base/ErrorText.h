// The one way to put a failure into words, for a screen or for the debug log.
#pragma once

#include <QString>

#include <exception>

namespace tallowmark {

// The words for a failure, chosen by its family. With a subject (what was not saved: "your
// change", "your message"), the user's words: a store failure's own, and another failure whose
// text names a disk fault (a write of the core, a platform::IoError) told as a write of subject.
// Without one, or for any other failure, the error's own text (its what() read as UTF-8), which
// keeps a store failure's paths and system reason for the log.
QString errorText(const std::exception &error, const QString &subject = {});
// The same of an error carried to where it is shown; one that is empty or no std::exception is
// an "unknown error".
QString errorText(std::exception_ptr error, const QString &subject = {});

} // namespace tallowmark
