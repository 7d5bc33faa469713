// A pull reader over JSON in UTF-8: the caller walks the text value by value and takes what it
// knows, skipping the rest. Stored texts are tens of megabytes; a document tree of them would
// cost more than the whole load may take. Malformed text throws JsonError with its byte offset.
#pragma once

#include <QString>

#include <algorithm>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace tallowmark::json {

class JsonError : public std::runtime_error {
public:
  using std::runtime_error::runtime_error;
};

// A number's text as a double, whatever the locale; none when it does not fit.
std::optional<double> numberValue(std::string_view text);
// The end of the plain run of a text's bytes from p on: the first quote, backslash or control
// character, or end.
const char *plainRunEnd(const char *p, const char *end);

class PullReader {
public:
  // The text must outlive the reader. A leading UTF-8 byte-order mark is skipped.
  explicit PullReader(std::string_view text);
  // A reader of the same text placed at a byte offset (one part of a long list; see
  // store/ListInParts.h), whose faults name their offset in the whole text.
  PullReader(std::string_view text, size_t offset);

  enum class Kind { string, boolean, null, array, object, number };

  [[noreturn]] void fail(const std::string &what) const;

  Kind kind();
  bool atEnd();
  size_t offset() const { return static_cast<size_t>(m_p - m_begin); }

  void null();
  bool boolean();
  // A string's bytes. Without escapes a view into the input, else decoded into scratch.
  std::string_view string(std::string &scratch);
  QString text();
  // A number's text as written.
  std::string_view number();
  void skipValue(int depth = 0);
  // The next value's text as written, skipped over.
  std::string_view rawValue();

  template <typename F> void eachElement(F &&f) {
    if (!openList())
      return;
    do {
      f();
    } while (nextElement());
  }
  // A list element by element: openList() takes the '[' and answers whether an element
  // follows; after each element nextElement() takes the ',' (true) or the closing ']' (false).
  bool openList();
  bool nextElement();
  // Moves to a byte offset of the text.
  void seek(size_t offset) { m_p = m_begin + std::min(offset, static_cast<size_t>(m_end - m_begin)); }
  std::string_view whole() const { return std::string_view(m_begin, static_cast<size_t>(m_end - m_begin)); }
  template <typename F> void eachMember(F &&f) {
    expect('{');
    if (take('}'))
      return;
    do {
      std::string scratch;
      ws();
      const std::string_view key = string(scratch);
      expect(':');
      f(key);
    } while (take(','));
    expect('}');
  }

  // Record fields: a missing or null value keeps the default; another type throws.
  void textField(QString &out, const char *what, std::string_view key);
  void flagField(bool &out, const char *what, std::string_view key);
  // Whether the value is a list to read (false for null).
  bool listField(const char *what, std::string_view key);
  // Whether the value is an object to read (false for null).
  bool objectField(const char *what, std::string_view key);
  [[noreturn]] void typeFault(const char *what, std::string_view key, const char *type) const;

private:
  // The common cases inline: no white space before the next token, the expected character.
  void ws() {
    if (m_p<m_end &&static_cast<unsigned char>(*m_p)> ' ')
      return;
    skipSpace();
  }
  void expect(char c) {
    ws();
    if (m_p == m_end || *m_p != c)
      expected(c);
    ++m_p;
  }
  bool take(char c) {
    ws();
    if (m_p < m_end && *m_p == c) {
      ++m_p;
      return true;
    }
    return false;
  }
  void skipSpace();
  [[noreturn]] void expected(char c) const;
  void word(const char *w);

  const char *m_p;
  const char *m_begin;
  const char *m_end;
};

} // namespace tallowmark::json
