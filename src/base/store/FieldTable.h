// The stored form of a record as one table of its members: name, kind and place in the record.
// The reader and the writer walk the same table, so each stored field is named once.
#pragma once

#include "base/json/JsonPullReader.h"
#include "base/json/JsonWriter.h"

#include "platform/Clock.h"

#include <QString>
#include <QStringList>

#include <array>
#include <bitset>
#include <charconv>
#include <cmath>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace tallowmark::store {

template <typename R> struct Field {
  enum class Kind { text, flag, number, whole, optWhole, time, texts, optText, optTime, custom };
  // Written always; only when set (a text not empty, a flag true, an optional present); or
  // never (a member only read, from an older form).
  enum class When { always, ifSet, never };

  std::string_view name;
  Kind kind;
  QString R::*text = nullptr;
  bool R::*flag = nullptr;
  double R::*number = nullptr;
  qint64 R::*whole = nullptr;
  std::optional<qint64> R::*optWhole = nullptr;
  LocalTime R::*time = nullptr;
  QStringList R::*texts = nullptr;
  std::optional<QString> R::*optText = nullptr;
  std::optional<LocalTime> R::*optTime = nullptr;
  // A member of its own form. read answers false, without taking the value, for a value of a
  // type the member never has.
  void (*write)(std::string &out, const R &rec) = nullptr;
  bool (*read)(json::PullReader &r, R &rec) = nullptr;
  // For a member of its own form written only when set: whether the record sets it.
  bool (*isSet)(const R &rec) = nullptr;
  When when = When::always;
  // Reading fails when the member is missing or null.
  bool required = false;
};

template <typename R> using When = typename Field<R>::When;

template <typename R> Field<R> textField(std::string_view n, QString R::*m, When<R> w = When<R>::always) {
  Field<R> f{n, Field<R>::Kind::text};
  f.text = m;
  f.when = w;
  return f;
}
template <typename R> Field<R> requiredText(std::string_view n, QString R::*m) {
  Field<R> f = textField<R>(n, m);
  f.required = true;
  return f;
}
template <typename R> Field<R> flagField(std::string_view n, bool R::*m, When<R> w = When<R>::always) {
  Field<R> f{n, Field<R>::Kind::flag};
  f.flag = m;
  f.when = w;
  return f;
}
template <typename R> Field<R> numberField(std::string_view n, double R::*m) {
  Field<R> f{n, Field<R>::Kind::number};
  f.number = m;
  return f;
}
// A whole number, written as one; a stored fraction is cut toward zero, and a number no 64-bit
// integer holds is of the wrong type.
template <typename R> Field<R> wholeField(std::string_view n, qint64 R::*m) {
  Field<R> f{n, Field<R>::Kind::whole};
  f.whole = m;
  return f;
}
// An optional whole number: written as null when absent (always) or left out (ifSet).
template <typename R>
Field<R> optWholeField(std::string_view n, std::optional<qint64> R::*m, When<R> w = When<R>::always) {
  Field<R> f{n, Field<R>::Kind::optWhole};
  f.optWhole = m;
  f.when = w;
  return f;
}
// A time as its stored text; one that does not parse keeps the record's value.
template <typename R> Field<R> timeField(std::string_view n, LocalTime R::*m) {
  Field<R> f{n, Field<R>::Kind::time};
  f.time = m;
  return f;
}
// A list of texts; elements that are not texts are skipped, and the list is left out while
// empty (ifSet).
template <typename R>
Field<R> textsField(std::string_view n, QStringList R::*m, When<R> w = When<R>::always) {
  Field<R> f{n, Field<R>::Kind::texts};
  f.texts = m;
  f.when = w;
  return f;
}
// An optional text: written as null when absent (always) or left out (ifSet).
template <typename R>
Field<R> optTextField(std::string_view n, std::optional<QString> R::*m, When<R> w = When<R>::always) {
  Field<R> f{n, Field<R>::Kind::optText};
  f.optText = m;
  f.when = w;
  return f;
}
// An optional time: written as null when absent (always) or left out (ifSet); a text that does
// not parse keeps the record's value.
template <typename R>
Field<R> optTimeField(std::string_view n, std::optional<LocalTime> R::*m, When<R> w = When<R>::always) {
  Field<R> f{n, Field<R>::Kind::optTime};
  f.optTime = m;
  f.when = w;
  return f;
}
template <typename R>
Field<R> customField(std::string_view n, void (*write)(std::string &, const R &),
                     bool (*read)(json::PullReader &, R &), When<R> w = When<R>::always,
                     bool (*isSet)(const R &) = nullptr) {
  Field<R> f{n, Field<R>::Kind::custom};
  f.write = write;
  f.read = read;
  f.when = w;
  f.isSet = isSet;
  return f;
}

// A stored number as a whole one (see wholeField); none when no 64-bit integer holds it.
inline std::optional<qint64> wholeValue(std::string_view text) {
  if (text.find_first_of(".eE") == std::string_view::npos) {
    qint64 v = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
    if (ec == std::errc() && end == text.data() + text.size())
      return v;
  }
  const std::optional<double> d = json::numberValue(text);
  if (!d || !std::isfinite(*d) || std::fabs(*d) >= 9.2e18)
    return std::nullopt;
  return static_cast<qint64>(std::trunc(*d));
}

inline void quotedTime(std::string &out, const LocalTime &t) {
  out += '"';
  t.appendTo(out);
  out += '"';
}

// Writes one member of the record (nothing for a member never written, or one written only
// when set that is not).
template <typename R> void writeField(json::ObjectWriter &o, const R &rec, const Field<R> &f) {
  using K = typename Field<R>::Kind;
  if (f.when == When<R>::never)
    return;
  const bool ifSet = f.when == When<R>::ifSet;
  switch (f.kind) {
  case K::text:
    if (!ifSet || !(rec.*f.text).isEmpty())
      o.text(f.name, rec.*f.text);
    break;
  case K::flag:
    if (!ifSet || rec.*f.flag)
      o.flag(f.name, rec.*f.flag);
    break;
  case K::number:
    json::appendNumber(o.key(f.name), rec.*f.number);
    break;
  case K::whole:
    o.key(f.name) += std::to_string(rec.*f.whole);
    break;
  case K::optWhole: {
    const std::optional<qint64> &v = rec.*f.optWhole;
    if (v)
      o.key(f.name) += std::to_string(*v);
    else if (!ifSet)
      o.key(f.name) += "null";
    break;
  }
  case K::time:
    quotedTime(o.key(f.name), rec.*f.time);
    break;
  case K::texts: {
    const QStringList &list = rec.*f.texts;
    if (ifSet && list.isEmpty())
      break;
    std::string &s = o.key(f.name);
    s += '[';
    for (qsizetype i = 0; i < list.size(); ++i) {
      if (i)
        s += ',';
      json::appendString(s, list[i]);
    }
    s += ']';
    break;
  }
  case K::optText: {
    const std::optional<QString> &v = rec.*f.optText;
    if (v)
      o.text(f.name, *v);
    else if (!ifSet)
      o.key(f.name) += "null";
    break;
  }
  case K::optTime: {
    const std::optional<LocalTime> &v = rec.*f.optTime;
    if (v)
      quotedTime(o.key(f.name), *v);
    else if (!ifSet)
      o.key(f.name) += "null";
    break;
  }
  case K::custom:
    if (!ifSet || !f.isSet || f.isSet(rec))
      f.write(o.key(f.name), rec);
    break;
  }
}

template <typename R, size_t N>
void writeFields(std::string &out, const R &rec, const std::array<Field<R>, N> &fields, size_t fromRow = 0) {
  json::ObjectWriter o(out);
  for (size_t i = fromRow; i < N; ++i)
    writeField(o, rec, fields[i]);
}

// Each member's stored form, one per row of the table: two records differ in what they store
// for a member exactly where these differ.
template <typename R, size_t N>
std::vector<std::string> writtenForms(const R &rec, const std::array<Field<R>, N> &fields) {
  std::vector<std::string> out(N);
  for (size_t i = 0; i < N; ++i) {
    json::ObjectWriter o(out[i]);
    writeField(o, rec, fields[i]);
  }
  return out;
}

// What a read saw: for each row of the table, whether the text held a value other than null.
template <size_t N> using Seen = std::bitset<N>;

// Reads one stored object into the record, as readFields does, with each text member made by
// makeText(row, utf8) (a reader that keeps one copy of texts that repeat in every record).
template <typename R, size_t N, typename MakeText>
Seen<N> readFieldsWith(json::PullReader &r, R &rec, const std::array<Field<R>, N> &fields, const char *what,
                       MakeText &&makeText, const std::function<void(std::string_view key)> &wrongType = {}) {
  using K = typename Field<R>::Kind;
  using PK = json::PullReader::Kind;
  Seen<N> seen;
  if (r.kind() != PK::object)
    r.fail(std::string(what) + " is not an object");
  size_t next = 0; // members are mostly in the table's order
  r.eachMember([&](std::string_view key) {
    size_t i = next;
    if (i >= N || fields[i].name != key) {
      i = 0;
      while (i < N && fields[i].name != key)
        ++i;
    }
    if (i == N)
      return r.skipValue();
    next = i + 1;
    const Field<R> &f = fields[i];
    const PK k = r.kind();
    if (k == PK::null) {
      // A list of texts reads as empty, an optional as absent; every other member keeps its
      // value.
      if (f.kind == K::texts)
        (rec.*f.texts).clear();
      else if (f.kind == K::optText)
        (rec.*f.optText).reset();
      else if (f.kind == K::optTime)
        (rec.*f.optTime).reset();
      else if (f.kind == K::optWhole)
        (rec.*f.optWhole).reset();
      return r.null();
    }
    seen.set(i);
    auto readTime = [&] {
      std::string scratch;
      return LocalTime::parse(r.string(scratch));
    };
    auto wrong = [&](const char *type) {
      if (!wrongType)
        r.typeFault(what, key, type);
      r.skipValue();
      wrongType(key);
    };
    switch (f.kind) {
    case K::text: {
      if (k != PK::string)
        return wrong("a text");
      std::string scratch;
      rec.*f.text = makeText(i, r.string(scratch));
      return;
    }
    case K::flag:
      if (k != PK::boolean)
        return wrong("a boolean");
      rec.*f.flag = r.boolean();
      return;
    case K::number: {
      if (k != PK::number)
        return wrong("a number");
      const std::optional<double> v = json::numberValue(r.number());
      if (v)
        rec.*f.number = *v;
      return;
    }
    case K::whole:
    case K::optWhole: {
      if (k != PK::number)
        return wrong("a whole number");
      const std::optional<qint64> v = wholeValue(r.number());
      if (!v) {
        // Taken already: nothing is left to skip.
        if (!wrongType)
          r.typeFault(what, key, "a whole number");
        wrongType(key);
        return;
      }
      if (f.kind == K::whole)
        rec.*f.whole = *v;
      else
        rec.*f.optWhole = *v;
      return;
    }
    case K::time:
      if (k != PK::string)
        return wrong("a text");
      if (auto t = readTime())
        rec.*f.time = *t;
      return;
    case K::texts: {
      if (k != PK::array)
        return wrong("a list");
      QStringList &list = rec.*f.texts;
      list.clear();
      r.eachElement([&] {
        if (r.kind() == PK::string)
          list.append(r.text());
        else
          r.skipValue();
      });
      return;
    }
    case K::optText:
      if (k != PK::string)
        return wrong("a text");
      rec.*f.optText = r.text();
      return;
    case K::optTime:
      if (k != PK::string)
        return wrong("a text");
      if (auto t = readTime())
        rec.*f.optTime = *t;
      return;
    case K::custom:
      if (!f.read(r, rec))
        return wrong("of its type");
      return;
    }
  });
  for (size_t i = 0; i < N; ++i)
    if (fields[i].required && !seen.test(i))
      r.fail(std::string(what) + " without \"" + std::string(fields[i].name) + "\"");
  return seen;
}

// Reads one stored object into the record. A member that is missing or null keeps the record's
// value (the caller sets the defaults); an unknown member is skipped. A value of another type
// throws json::JsonError, or, given wrongType, is skipped and reported there.
template <typename R, size_t N>
Seen<N> readFields(json::PullReader &r, R &rec, const std::array<Field<R>, N> &fields, const char *what,
                   const std::function<void(std::string_view key)> &wrongType = {}) {
  return readFieldsWith(
      r, rec, fields, what,
      [](size_t, std::string_view utf8) {
        return QString::fromUtf8(utf8.data(), static_cast<qsizetype>(utf8.size()));
      },
      wrongType);
}

// The row of the table that names the member.
template <typename R, size_t N> size_t rowOf(const std::array<Field<R>, N> &fields, std::string_view name) {
  for (size_t i = 0; i < N; ++i)
    if (fields[i].name == name)
      return i;
  return N;
}

} // namespace tallowmark::store
