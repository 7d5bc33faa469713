#include "fill/Punycode.h"

#include <QStringList>

#include <cstdint>
#include <vector>

namespace tallowmark::fill {

namespace {

constexpr uint32_t kBase = 36, kTMin = 1, kTMax = 26, kSkew = 38, kDamp = 700;
constexpr uint32_t kInitialBias = 72, kInitialN = 128;
constexpr uint32_t kMaxInt = 2147483647;

uint32_t adapt(uint32_t delta, uint32_t numPoints, bool firstTime) {
  delta = firstTime ? delta / kDamp : delta / 2;
  delta += delta / numPoints;
  uint32_t k = 0;
  while (delta > ((kBase - kTMin) * kTMax) / 2) {
    delta /= kBase - kTMin;
    k += kBase;
  }
  return k + (kBase - kTMin + 1) * delta / (delta + kSkew);
}

int digitValue(char16_t c) {
  if (c >= u'a' && c <= u'z')
    return c - u'a';
  if (c >= u'A' && c <= u'Z')
    return c - u'A';
  if (c >= u'0' && c <= u'9')
    return c - u'0' + 26;
  return -1;
}

bool unsafeForDisplay(char32_t cp) {
  if (cp < 0x20 || (cp >= 0x7f && cp < 0xa0))
    return true;
  // Bidirectional marks, embeddings, overrides and isolates.
  return cp == 0x061c || cp == 0x200e || cp == 0x200f || (cp >= 0x202a && cp <= 0x202e) ||
         (cp >= 0x2066 && cp <= 0x2069);
}

} // namespace

std::optional<QString> punycodeDecode(const QString &label) {
  std::vector<char32_t> output;
  const qsizetype lastDash = label.lastIndexOf(u'-');
  qsizetype in = 0;
  if (lastDash >= 0) {
    for (qsizetype j = 0; j < lastDash; ++j) {
      const char16_t c = label[j].unicode();
      if (c >= 0x80)
        return std::nullopt;
      output.push_back(c);
    }
    in = lastDash + 1;
  }
  uint32_t n = kInitialN, i = 0, bias = kInitialBias;
  while (in < label.size()) {
    const uint32_t oldi = i;
    uint32_t w = 1;
    for (uint32_t k = kBase;; k += kBase) {
      if (in >= label.size())
        return std::nullopt;
      const int digit = digitValue(label[in++].unicode());
      if (digit < 0)
        return std::nullopt;
      if (uint32_t(digit) > (kMaxInt - i) / w)
        return std::nullopt;
      i += uint32_t(digit) * w;
      const uint32_t t = k <= bias ? kTMin : (k >= bias + kTMax ? kTMax : k - bias);
      if (uint32_t(digit) < t)
        break;
      if (w > kMaxInt / (kBase - t))
        return std::nullopt;
      w *= kBase - t;
    }
    const uint32_t count = uint32_t(output.size()) + 1;
    bias = adapt(i - oldi, count, oldi == 0);
    if (i / count > kMaxInt - n)
      return std::nullopt;
    n += i / count;
    i %= count;
    if (n > 0x10FFFF || (n >= 0xD800 && n <= 0xDFFF))
      return std::nullopt;
    output.insert(output.begin() + i, char32_t(n));
    ++i;
  }
  for (char32_t cp : output) {
    if (unsafeForDisplay(cp))
      return std::nullopt;
  }
  return QString::fromUcs4(output.data(), qsizetype(output.size()));
}

QString hostToUnicode(const QString &host) {
  QStringList labels = host.split(u'.');
  for (QString &label : labels) {
    if (!label.toLower().startsWith(QLatin1String("xn--")))
      continue;
    const std::optional<QString> decoded = punycodeDecode(label.mid(4));
    if (!decoded)
      return host;
    label = *decoded;
  }
  return labels.join(u'.');
}

bool isIdnHost(const QString &host) {
  const QStringList labels = host.split(u'.');
  for (const QString &label : labels) {
    if (label.toLower().startsWith(QLatin1String("xn--")))
      return true;
  }
  return false;
}

} // namespace tallowmark::fill
