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

namespace {

// Default-ignorable code points that are not of category Cf, and the blanks that render as
// nothing or as a space without being one (Hangul fillers, braille blank).
bool invisibleLetterOrMark(char32_t c) {
  return c == 0x034F                        // combining grapheme joiner
         || c == 0x115F || c == 0x1160      // Hangul choseong and jungseong fillers
         || (c >= 0x17B4 && c <= 0x17B5)    // Khmer inherent vowels
         || (c >= 0x180B && c <= 0x180F)    // Mongolian free variation selectors
         || c == 0x2800                     // braille pattern blank
         || c == 0x3164                     // Hangul filler
         || (c >= 0xFE00 && c <= 0xFE0F)    // variation selectors
         || c == 0xFFA0                     // halfwidth Hangul filler
         || (c >= 0x1BCA0 && c <= 0x1BCA3)  // shorthand format controls
         || (c >= 0x1D173 && c <= 0x1D17A)  // musical formatting
         || (c >= 0xE0000 && c <= 0xE0FFF); // tags and variation selectors supplement
}

enum class Kind { keep, drop, space, lineBreak, tab };

Kind kindOf(char32_t c) {
  if (c == U'\n' || c == U'\r' || c == 0x0085 || c == 0x2028 || c == 0x2029 || c == 0x000B || c == 0x000C)
    return Kind::lineBreak;
  if (c == U'\t')
    return Kind::tab;
  if (invisibleLetterOrMark(c))
    return Kind::drop;
  switch (QChar::category(c)) {
  case QChar::Separator_Space:
    return Kind::space;
  case QChar::Other_Control:
  case QChar::Other_Format:
  case QChar::Other_Surrogate:
  case QChar::Other_PrivateUse:
  case QChar::Other_NotAssigned:
  case QChar::Separator_Line:
  case QChar::Separator_Paragraph:
    return Kind::drop;
  default:
    return Kind::keep;
  }
}

} // namespace

QString plainText(const QString &text) {
  QString out;
  out.reserve(text.size());
  bool pendingSpace = false;
  for (const char32_t c : text.toUcs4()) {
    const Kind kind = kindOf(c);
    if (kind == Kind::drop)
      continue;
    if (kind != Kind::keep) {
      pendingSpace = !out.isEmpty();
      continue;
    }
    if (pendingSpace)
      out.append(u' ');
    pendingSpace = false;
    out.append(QString::fromUcs4(&c, 1));
  }
  return out;
}

QString plainLines(const QString &text) {
  QString out;
  out.reserve(text.size());
  const QList<uint> units = text.toUcs4();
  for (qsizetype i = 0; i < units.size(); ++i) {
    const char32_t c = units.at(i);
    // Emoji sequences stay whole in running text; a name has no use for them.
    if (c == 0x200D || c == 0xFE0E || c == 0xFE0F) {
      out.append(QChar(static_cast<char16_t>(c)));
      continue;
    }
    switch (kindOf(c)) {
    case Kind::drop:
      break;
    case Kind::lineBreak:
      if (c == U'\r' && i + 1 < units.size() && units.at(i + 1) == U'\n')
        ++i;
      out.append(u'\n');
      break;
    case Kind::tab:
      out.append(u'\t');
      break;
    case Kind::space:
      out.append(u' ');
      break;
    case Kind::keep:
      out.append(QString::fromUcs4(&c, 1));
      break;
    }
  }
  return out;
}

} // namespace tallowmark
