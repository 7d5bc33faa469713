// Byte strings as text on the relay wire and in the fill files, and the fill clock.
#pragma once

#include <QByteArray>
#include <QString>

#include <stdexcept>

namespace tallowmark::fill {

// A text or body that does not have the expected form.
class FormatError : public std::runtime_error {
public:
  explicit FormatError(const QString &text) : std::runtime_error(text.toStdString()) {}
};

// base64url (RFC 4648 section 5) without any "=".
QString b64u(const QByteArray &bytes);

// Decodes base64url with or without its padding. Throws FormatError for a character outside the
// URL-safe alphabet, padding anywhere but at the end, or a length no padding can complete.
QByteArray unb64u(const QString &text);

// Whole seconds since the Unix epoch, truncated, from the application's one clock.
qint64 systemNowSeconds();

} // namespace tallowmark::fill
