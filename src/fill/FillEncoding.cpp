/*
 * Converts bytes to base64url text and back, and reads the clock in seconds. Decoding checks the
 * alphabet and the length itself before Qt decodes, so those errors can name the position or
 * length.
 */
#include "fill/FillEncoding.h"

#include "platform/Clock.h"

namespace tallowmark::fill {

QString b64u(const QByteArray &bytes) {
  return QString::fromLatin1(
      bytes.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
}

QByteArray unb64u(const QString &text) {
  qsizetype end = text.size();
  qsizetype padding = 0;
  // Strips at most two "="; a third stays in the text and fails the alphabet check.
  while (end > 0 && text[end - 1] == QLatin1Char('=') && padding < 2) {
    --end;
    ++padding;
  }
  QByteArray body;
  body.reserve(end);
  for (qsizetype i = 0; i < end; ++i) {
    const char16_t c = text[i].unicode();
    const bool ok = (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z') || (c >= u'0' && c <= u'9') ||
                    c == u'-' || c == u'_';
    if (!ok)
      throw FormatError(QStringLiteral("not base64url: unexpected character at position %1").arg(i));
    body.append(char(c));
  }
  // One character past a group of four carries only six bits, less than a byte; padding may
  // complete a group but never stand alone or overfill it.
  const qsizetype rest = body.size() % 4;
  // "QQ", "QQ=" and "QQ==" all pass and give one byte. "QUJD=" fails because its group is already
  // full, and "QUI==" because 3 + 2 exceeds four.
  if (rest == 1 || (padding > 0 && (rest == 0 || rest + padding > 4)))
    throw FormatError(QStringLiteral("not base64url: a length of %1 characters cannot be complete")
                          .arg(text.size()));
  auto decoded = QByteArray::fromBase64Encoding(body, QByteArray::Base64UrlEncoding |
                                                          QByteArray::AbortOnBase64DecodingErrors);
  if (!decoded)
    throw FormatError(QStringLiteral("not base64url"));
  return decoded.decoded;
}

qint64 systemNowSeconds() {
  return Clock::instance().now().toSecsSinceEpoch();
}

} // namespace tallowmark::fill
