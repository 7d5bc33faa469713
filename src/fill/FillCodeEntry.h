// How the user answers the code a browser shows: tap it among the offered ones, or type it.
#pragma once

#include <QString>

namespace tallowmark::fill {

class FillCodeEntry {
public:
  enum Value { tap, type };

  constexpr FillCodeEntry(Value value = tap) : m_value(value) {}
  constexpr operator Value() const { return m_value; }

  // "type" gives type; any other text of the "fillCodeEntry" setting gives tap.
  static FillCodeEntry fromSetting(const QString &setting);

private:
  Value m_value;
};

} // namespace tallowmark::fill
