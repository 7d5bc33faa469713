#include "LinkPreviewParser.h"

#include "base/TextHelpers.h"

#include <QRegularExpression>

#include <vector>

namespace tallowmark {

namespace {

bool isUrlChar(QChar c) {
  return !c.isSpace() && c != QLatin1Char('<') && c != QLatin1Char('>') && c != QLatin1Char('"');
}

bool isTrailingPunctuation(QChar c) {
  static const QString set = QStringLiteral(".,;:!?)]}>'\"");
  return set.contains(c);
}

bool isQuote(QChar c) {
  return c == QLatin1Char('"') || c == QLatin1Char('\'');
}

QChar lower(QChar c) {
  return c.unicode() < 128 ? QChar(QLatin1Char(char(std::tolower(c.unicode())))) : c;
}

// ASCII-case-insensitive match of needle at position i.
bool matchesAt(const QString &text, qsizetype i, QStringView needle) {
  if (i < 0 || i + needle.size() > text.size())
    return false;
  for (qsizetype k = 0; k < needle.size(); ++k)
    if (lower(text[i + k]) != lower(needle[k]))
      return false;
  return true;
}

// Start positions of needle in text, in order (needles here have no repeated prefix that could
// overlap in a way that matters; every start is reported).
std::vector<qsizetype> occurrences(const QString &text, QStringView needle) {
  std::vector<qsizetype> out;
  qsizetype from = 0;
  for (;;) {
    const qsizetype i = text.indexOf(needle, from, Qt::CaseInsensitive);
    if (i < 0)
      break;
    out.push_back(i);
    from = i + 1;
  }
  return out;
}

// next[i]: the first position ≥ i holding a character of the kind, or n.
template <typename Pred> std::vector<qsizetype> nextOf(const QString &text, Pred pred) {
  const qsizetype n = text.size();
  std::vector<qsizetype> next(size_t(n) + 2, n);
  for (qsizetype i = n - 1; i >= 0; --i)
    next[size_t(i)] = pred(text[i]) ? i : next[size_t(i) + 1];
  return next;
}

} // namespace

std::optional<QString> firstUrlIn(const QString &text) {
  qsizetype from = 0;
  for (;;) {
    const qsizetype i = text.indexOf(QStringLiteral("http"), from, Qt::CaseInsensitive);
    if (i < 0)
      return std::nullopt;
    qsizetype rest = -1;
    if (matchesAt(text, i, u"https://"))
      rest = i + 8;
    else if (matchesAt(text, i, u"http://"))
      rest = i + 7;
    if (rest >= 0 && rest < text.size() && isUrlChar(text[rest])) {
      qsizetype end = rest;
      while (end < text.size() && isUrlChar(text[end]))
        ++end;
      while (end > rest && isTrailingPunctuation(text[end - 1]))
        --end;
      // The scheme always stays, even when only punctuation followed it.
      return text.mid(i, end - i);
    }
    from = i + 1;
  }
}

QList<TextRange> urlRangesIn(const QString &text) {
  QList<TextRange> out;
  qsizetype from = 0;
  for (;;) {
    const qsizetype i = text.indexOf(QStringLiteral("http"), from, Qt::CaseInsensitive);
    if (i < 0)
      return out;
    qsizetype rest = -1;
    if (matchesAt(text, i, u"https://"))
      rest = i + 8;
    else if (matchesAt(text, i, u"http://"))
      rest = i + 7;
    if (rest < 0) {
      from = i + 1;
      continue;
    }
    qsizetype end = rest;
    while (end < text.size() && isUrlChar(text[end]))
      ++end;
    from = end;
    while (end > rest && isTrailingPunctuation(text[end - 1]))
      --end;
    if (end > rest)
      out.append(TextRange{i, end - i});
    if (from == rest)
      from = rest + 1;
  }
}

namespace linkpreview {

QString unescape(const QString &value) {
  QString s = value;
  s.replace(QStringLiteral("&amp;"), QStringLiteral("&"));
  s.replace(QStringLiteral("&lt;"), QStringLiteral("<"));
  s.replace(QStringLiteral("&gt;"), QStringLiteral(">"));
  s.replace(QStringLiteral("&quot;"), QStringLiteral("\""));
  s.replace(QStringLiteral("&#39;"), QStringLiteral("'"));
  s.replace(QStringLiteral("&apos;"), QStringLiteral("'"));
  return s.simplified();
}

// The two orders of a meta tag, as a backtracking matcher would read
//   <meta[^>]+content=Q([^'"]*)Q[^>]+ATTR=QKEYQ   and   <meta[^>]+ATTR=QKEYQ[^>]+content=Q([^'"]*)Q
// (Q either quote, ignoring case), leftmost start first, greedy runs. A regular expression
// engine takes quadratic time on a page of unterminated "<meta"; this finds the same match
// with precomputed next-position tables, in time linear in the page.
std::optional<QString> metaValue(const QString &page, const QString &attribute, const QString &key) {
  const qsizetype n = page.size();
  const std::vector<qsizetype> metas = occurrences(page, u"<meta");
  if (metas.empty())
    return std::nullopt;
  const std::vector<qsizetype> nextGt = nextOf(page, [](QChar c) { return c == QLatin1Char('>'); });
  const std::vector<qsizetype> nextQuote = nextOf(page, isQuote);

  // attr=QkeyQ occurrences.
  const QString attrEq = attribute + QLatin1Char('=');
  const qsizetype attrLen = attrEq.size() + 1 + key.size() + 1;
  std::vector<char> isAttr(size_t(n) + 1, 0);
  for (qsizetype i : occurrences(page, attrEq)) {
    const qsizetype q1 = i + attrEq.size();
    const qsizetype q2 = q1 + 1 + key.size();
    if (q2 < n && isQuote(page[q1]) && isQuote(page[q2]) && matchesAt(page, q1 + 1, key))
      isAttr[size_t(i)] = 1;
  }
  // content=Q occurrences.
  std::vector<char> isContent(size_t(n) + 1, 0);
  for (qsizetype i : occurrences(page, u"content="))
    if (i + 8 < n && isQuote(page[i + 8]))
      isContent[size_t(i)] = 1;

  // nextAttr[i]: first attr occurrence at or after i.
  std::vector<qsizetype> nextAttr(size_t(n) + 2, n + 1);
  for (qsizetype i = n - 1; i >= 0; --i)
    nextAttr[size_t(i)] = isAttr[size_t(i)] ? i : nextAttr[size_t(i) + 1];

  // Content first. A content occurrence c is good when its value closes (quote at e) and an
  // attr occurrence a with a ≥ e+2 ends before the first '>' after the value.
  std::vector<qsizetype> lastGoodContentBefore(size_t(n) + 2, -1); // largest good c < i
  {
    qsizetype last = -1;
    for (qsizetype i = 0; i <= n; ++i) {
      lastGoodContentBefore[size_t(i)] = last;
      if (i < n && isContent[size_t(i)]) {
        const qsizetype e = nextQuote[size_t(i) + 9];
        if (e < n && e + 2 <= n) {
          const qsizetype g2 = nextGt[size_t(e) + 1];
          const qsizetype a = nextAttr[size_t(std::min(n, e + 2))];
          if (a <= n && a + attrLen <= g2)
            last = i;
        }
      }
    }
  }
  for (qsizetype s : metas) {
    const qsizetype g1 = nextGt[size_t(std::min(n, s + 5))];
    // "content=" must start at s+6 or later and lie wholly before the first '>'.
    const qsizetype c = lastGoodContentBefore[size_t(std::min(n, g1))];
    if (c >= s + 6) {
      const qsizetype e = nextQuote[size_t(c) + 9];
      return page.mid(c + 9, e - (c + 9));
    }
  }

  // Attribute first: for each start, the largest attr a (≥ s+6) that has a content occurrence
  // c ≥ a+attrLen+1 before the same '>', whose value closes somewhere after it.
  std::vector<qsizetype> lastContentBefore(size_t(n) + 2, -1);
  {
    qsizetype last = -1;
    for (qsizetype i = 0; i <= n; ++i) {
      lastContentBefore[size_t(i)] = last;
      if (i < n && isContent[size_t(i)] && i + 9 <= n && nextQuote[size_t(i) + 9] < n)
        last = i;
    }
  }
  std::vector<qsizetype> lastAttrBefore(size_t(n) + 2, -1);
  {
    qsizetype last = -1;
    for (qsizetype i = 0; i <= n; ++i) {
      lastAttrBefore[size_t(i)] = last;
      if (i < n && isAttr[size_t(i)])
        last = i;
    }
  }
  for (qsizetype s : metas) {
    const qsizetype g1 = nextGt[size_t(std::min(n, s + 5))];
    // content=Q must end before g1: c + 9 ≤ g1.
    const qsizetype c = lastContentBefore[size_t(std::max<qsizetype>(0, std::min(n, g1 - 8)))];
    if (c < 0)
      continue;
    const qsizetype limit = c - attrLen; // a + attrLen + 1 ≤ c
    if (limit < 0)
      continue;
    const qsizetype a = lastAttrBefore[size_t(limit)];
    if (a >= s + 6) {
      const qsizetype e = nextQuote[size_t(c) + 9];
      return page.mid(c + 9, e - (c + 9));
    }
  }
  return std::nullopt;
}

// <title[^>]*>(.*?)</title>, ignoring case: later starts cannot succeed where the first fails.
std::optional<QString> titleValue(const QString &page) {
  const qsizetype s = page.indexOf(QStringLiteral("<title"), 0, Qt::CaseInsensitive);
  if (s < 0)
    return std::nullopt;
  const qsizetype gt = page.indexOf(QLatin1Char('>'), s + 6);
  if (gt < 0)
    return std::nullopt;
  const qsizetype end = page.indexOf(QStringLiteral("</title>"), gt + 1, Qt::CaseInsensitive);
  if (end < 0)
    return std::nullopt;
  return page.mid(gt + 1, end - gt - 1);
}

QString displayHost(const QUrl &requested) {
  // As the program contacts it (ACE): a decoded name can pass for another in a different script.
  QString host = requested.host(QUrl::EncodeUnicode).toLower();
  if (host.startsWith(QStringLiteral("www.")))
    host.remove(0, 4);
  return host;
}

std::optional<LinkPreview> parsePage(const QString &page, const QUrl &requested) {
  const QString host = displayHost(requested);
  const auto unescaped = [](const std::optional<QString> &v) -> std::optional<QString> {
    return v ? std::optional<QString>(unescape(*v)) : std::nullopt;
  };
  const auto ogTitle = unescaped(metaValue(page, QStringLiteral("property"), QStringLiteral("og:title")));
  const auto ogDescription =
      unescaped(metaValue(page, QStringLiteral("property"), QStringLiteral("og:description")));
  const auto ogImage = unescaped(metaValue(page, QStringLiteral("property"), QStringLiteral("og:image")));
  const auto metaDescription =
      unescaped(metaValue(page, QStringLiteral("name"), QStringLiteral("description")));
  // The page's words are shown in a bubble the user trusts: no hidden or reordering characters.
  const QString title = plainText(ogTitle ? *ogTitle : unescaped(titleValue(page)).value_or(QString()));
  const QString description = plainText(ogDescription ? *ogDescription : metaDescription.value_or(QString()));
  if (title.isEmpty() && description.isEmpty())
    return std::nullopt;
  std::optional<QString> image;
  if (ogImage && !ogImage->trimmed().isEmpty()) {
    const QUrl ref(ogImage->trimmed(), QUrl::StrictMode);
    if (ref.isValid()) {
      const QUrl absolute = ref.scheme().isEmpty() ? requested.resolved(ref) : ref;
      // Only web images: a "file:" or "data:" address is never loaded.
      const QString scheme = absolute.scheme().toLower();
      if (scheme == QLatin1String("http") || scheme == QLatin1String("https"))
        image = absolute.toString();
    }
  }
  return LinkPreview{title.isEmpty() ? host : title, description, host, image};
}

} // namespace linkpreview

} // namespace tallowmark
