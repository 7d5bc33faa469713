#include "TextHelpers.h"

#include <QList>

namespace tallowmark {

namespace {

int hexValue(QChar c) {
  const char16_t u = c.unicode();
  if (u >= '0' && u <= '9')
    return u - '0';
  if (u >= 'a' && u <= 'f')
    return u - 'a' + 10;
  if (u >= 'A' && u <= 'F')
    return u - 'A' + 10;
  return -1;
}

} // namespace

QString bytesToHex(const QByteArray &bytes) {
  return QString::fromLatin1(bytes.toHex());
}

std::optional<QByteArray> hexToBytes(const QString &text) {
  const QString t = text.trimmed();
  if (t.isEmpty() || t.size() % 2 != 0)
    return std::nullopt;
  QByteArray out;
  out.reserve(t.size() / 2);
  for (qsizetype i = 0; i < t.size(); i += 2) {
    const int hi = hexValue(t.at(i));
    const int lo = hexValue(t.at(i + 1));
    if (hi < 0 || lo < 0)
      return std::nullopt;
    out.append(char(hi * 16 + lo));
  }
  return out;
}

bool looksLikeHex(const QString &text, int minLength) {
  if (text.size() < minLength || text.size() % 2 != 0)
    return false;
  for (QChar c : text)
    if (hexValue(c) < 0)
      return false;
  return true;
}

QString shortMiddle(const QString &text, int head, int tail) {
  const QString t = text.trimmed();
  if (t.size() > head + tail + 2)
    return t.left(head) + QChar(0x2026) + t.right(tail);
  return t;
}

QString shortHex(const QString &text) {
  return shortMiddle(text, 6, 4);
}

QString shortChallenge(const QString &text) {
  return shortMiddle(text, 8, 8);
}

QString plainText(const QString &text, bool keepLines) {
  QString out;
  out.reserve(text.size());
  for (const char32_t c : text.toUcs4()) {
    if (keepLines && (c == U'\n' || c == U'\t')) {
      out.append(QChar(static_cast<char16_t>(c)));
      continue;
    }
    const QChar::Category cat = QChar::category(c);
    if (cat == QChar::Other_Control || cat == QChar::Other_Format)
      continue;
    out.append(QString::fromUcs4(&c, 1));
  }
  return out;
}

QString plainLine(const QString &text) {
  QString flat = text;
  for (QChar &c : flat) {
    if (c == u'\n' || c == u'\r' || c == u'\t' || c == QChar(0x2028) || c == QChar(0x2029))
      c = u' ';
  }
  return plainText(flat).simplified();
}

QString exceptionText(const std::exception &error) {
  return QString::fromUtf8(error.what());
}

QString exceptionText(std::exception_ptr error) {
  try {
    if (error)
      std::rethrow_exception(error);
  } catch (const std::exception &e) {
    return exceptionText(e);
  } catch (...) {
  }
  return QStringLiteral("unknown error");
}

} // namespace tallowmark
