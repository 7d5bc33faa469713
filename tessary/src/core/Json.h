// The JSON of everything the self-update signs, hashes or reads back. Texts are UTF-16, so a
// lone surrogate escape survives a round trip and keys sort by UTF-16 code units; integers stay
// apart from numbers with a fraction or an exponent.
#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include <cstdint>
#include <vector>

namespace tessary {

struct JsonMember;

class JsonValue {
public:
  enum class Type { Null, Bool, Integer, Double, String, Array, Object };
  using Array = std::vector<JsonValue>;
  using Object = std::vector<JsonMember>;

  JsonValue() = default;
  JsonValue(std::nullptr_t) {}
  JsonValue(bool value) : m_type(Type::Bool), m_bool(value) {}
  JsonValue(int value) : m_type(Type::Integer), m_integer(value) {}
  JsonValue(std::int64_t value) : m_type(Type::Integer), m_integer(value) {}
  JsonValue(double value) : m_type(Type::Double), m_double(value) {}
  JsonValue(const QString &value) : m_type(Type::String), m_string(value) {}
  JsonValue(const char *value) : m_type(Type::String), m_string(QString::fromUtf8(value)) {}
  JsonValue(Array value) : m_type(Type::Array), m_array(std::move(value)) {}
  JsonValue(Object value) : m_type(Type::Object), m_object(std::move(value)) {}

  static JsonValue emptyObject() { return JsonValue(Object{}); }
  static JsonValue emptyArray() { return JsonValue(Array{}); }

  Type type() const { return m_type; }
  bool isNull() const { return m_type == Type::Null; }
  bool isBool() const { return m_type == Type::Bool; }
  bool isInteger() const { return m_type == Type::Integer; }
  bool isDouble() const { return m_type == Type::Double; }
  bool isString() const { return m_type == Type::String; }
  bool isArray() const { return m_type == Type::Array; }
  bool isObject() const { return m_type == Type::Object; }

  bool toBool() const { return m_bool; }
  std::int64_t toInteger() const { return m_integer; }
  double toDouble() const { return m_double; }
  const QString &toString() const { return m_string; }
  const Array &toArray() const { return m_array; }
  Array &toArray() { return m_array; }
  const Object &toObject() const { return m_object; }
  Object &toObject() { return m_object; }

  // The member of an object with this key, or null when there is none (or this is no object).
  const JsonValue *find(QStringView key) const;
  // Sets a member of an object, keeping the position of one that exists.
  void set(const QString &key, JsonValue value);
  void remove(QStringView key);

  bool operator==(const JsonValue &other) const;

  static const char *typeName(Type type);

private:
  Type m_type = Type::Null;
  bool m_bool = false;
  std::int64_t m_integer = 0;
  double m_double = 0;
  QString m_string;
  Array m_array;
  Object m_object;
};

struct JsonMember {
  QString key;
  JsonValue value;
  bool operator==(const JsonMember &other) const = default;
};

// Parses one JSON document from strict UTF-8. Duplicate keys, malformed UTF-8, nesting deeper
// than maxDepth and anything after the value but white space are format errors.
JsonValue parseJson(QByteArrayView utf8, int maxDepth = 64);

// Compact UTF-8 text in the value's own member order, with the string escapes of the signed
// forms. Throws FormatError for a number that is not finite.
QByteArray encodeJson(const JsonValue &value);

} // namespace tessary
