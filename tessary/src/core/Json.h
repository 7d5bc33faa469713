// The JSON of everything the self-update signs, hashes or reads back. Texts are UTF-16, so a
// lone surrogate escape survives a round trip and keys sort by UTF-16 code units; integers stay
// apart from numbers with a fraction or an exponent.
#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include <cstdint>
#include <utility>
#include <variant>
#include <vector>

namespace tessary {

struct JsonMember;

class JsonValue {
public:
  enum class Type { Null, Bool, Integer, Double, String, Array, Object };
  using Array = std::vector<JsonValue>;
  using Object = std::vector<JsonMember>;

  JsonValue();
  JsonValue(std::nullptr_t);
  JsonValue(bool value);
  JsonValue(int value);
  JsonValue(std::int64_t value);
  JsonValue(double value);
  JsonValue(const QString &value);
  JsonValue(QString &&value);
  JsonValue(const char *value);
  JsonValue(Array value);
  JsonValue(Object value);

  static JsonValue emptyObject();
  static JsonValue emptyArray();

  Type type() const { return static_cast<Type>(m_value.index()); }
  bool isNull() const { return type() == Type::Null; }
  bool isBool() const { return type() == Type::Bool; }
  bool isInteger() const { return type() == Type::Integer; }
  bool isDouble() const { return type() == Type::Double; }
  bool isString() const { return type() == Type::String; }
  bool isArray() const { return type() == Type::Array; }
  bool isObject() const { return type() == Type::Object; }

  // Each read of another type gives that type's empty value.
  bool toBool() const { return get<bool>(); }
  std::int64_t toInteger() const { return get<std::int64_t>(); }
  double toDouble() const { return get<double>(); }
  const QString &toString() const { return get<QString>(); }
  const Array &toArray() const;
  Array &toArray();
  const Object &toObject() const;
  Object &toObject();

  // The member of an object with this key, or null when there is none (or this is no object).
  const JsonValue *find(QStringView key) const;
  // Sets a member of an object, keeping the position of one that exists.
  void set(const QString &key, JsonValue value);
  void remove(QStringView key);

  bool operator==(const JsonValue &other) const;

  static const char *typeName(Type type);

private:
  template <typename T> const T &get() const {
    static const T empty{};
    const T *value = std::get_if<T>(&m_value);
    return value ? *value : empty;
  }
  template <typename T> T &mutate() {
    if (!std::holds_alternative<T>(m_value))
      m_value = T{};
    return std::get<T>(m_value);
  }

  // In the order of Type.
  std::variant<std::monostate, bool, std::int64_t, double, QString, Array, Object> m_value;
};

struct JsonMember {
  QString key;
  JsonValue value;
  bool operator==(const JsonMember &other) const = default;
};

// Below the member: whatever makes, copies or destroys the value's variant needs JsonMember
// complete, and clang instantiates those where they are defined.
inline JsonValue::JsonValue() = default;
inline JsonValue::JsonValue(std::nullptr_t) {}
inline JsonValue::JsonValue(bool value) : m_value(value) {}
inline JsonValue::JsonValue(int value) : m_value(std::int64_t(value)) {}
inline JsonValue::JsonValue(std::int64_t value) : m_value(value) {}
inline JsonValue::JsonValue(double value) : m_value(value) {}
inline JsonValue::JsonValue(const QString &value) : m_value(value) {}
inline JsonValue::JsonValue(QString &&value) : m_value(std::move(value)) {}
inline JsonValue::JsonValue(const char *value) : m_value(QString::fromUtf8(value)) {}
inline JsonValue::JsonValue(Array value) : m_value(std::move(value)) {}
inline JsonValue::JsonValue(Object value) : m_value(std::move(value)) {}
inline JsonValue JsonValue::emptyArray() {
  return JsonValue(Array{});
}
inline const JsonValue::Array &JsonValue::toArray() const {
  return get<Array>();
}
inline JsonValue::Array &JsonValue::toArray() {
  return mutate<Array>();
}
inline JsonValue JsonValue::emptyObject() {
  return JsonValue(Object{});
}
inline const JsonValue::Object &JsonValue::toObject() const {
  return get<Object>();
}
inline JsonValue::Object &JsonValue::toObject() {
  return mutate<Object>();
}

// Parses one JSON document from strict UTF-8. Duplicate keys, malformed UTF-8, nesting deeper
// than maxDepth and anything after the value but white space are format errors.
JsonValue parseJson(QByteArrayView utf8, int maxDepth = 64);

// Compact UTF-8 text in the value's own member order, with the string escapes of the signed
// forms. Throws FormatError for a number that is not finite.
QByteArray encodeJson(const JsonValue &value);

} // namespace tessary
