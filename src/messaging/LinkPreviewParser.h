// Reading a link preview out of a message and a page: the first web address of a text, and
// the title, description and image of an HTML page. Every scan is linear in the page's length.
#pragma once

#include "base/ViewModels.h"

#include <QList>
#include <QString>
#include <QUrl>

#include <optional>

namespace tallowmark {

// The first "http://" or "https://" address of the text (any case), without the punctuation
// that ends a sentence around it.
std::optional<QString> firstUrlIn(const QString &text);

// Every address of the text by the same rule, as where it starts and how long it is; a scheme
// with nothing after it is none.
struct TextRange {
  qsizetype start = 0;
  qsizetype length = 0;
  bool operator==(const TextRange &) const = default;
};
QList<TextRange> urlRangesIn(const QString &text);

namespace linkpreview {

// "&amp;" first, then "&lt;", "&gt;", "&quot;", "&#39;", "&apos;"; runs of white space become
// one blank; trimmed.
QString unescape(const QString &value);

// The content of the first <meta> that names the key under the attribute, with the content
// given before or after it; none when no tag names it. Values are not unescaped.
std::optional<QString> metaValue(const QString &page, const QString &attribute, const QString &key);
// The text of the first <title> element, not unescaped.
std::optional<QString> titleValue(const QString &page);

// The preview of a page requested at the address; none when it has neither title nor
// description.
std::optional<LinkPreview> parsePage(const QString &page, const QUrl &requested);

// The host shown under a preview: lower case, one leading "www." removed.
QString displayHost(const QUrl &requested);

} // namespace linkpreview

} // namespace tallowmark
