/*
 * Reads optional fields out of a parsed JSON object, folding absent and null into one empty result
 * and turning a wrong type into an exception. The scalar readers return the value itself, while
 * the object and array readers return a pointer to the member, so the parsed document has to stay
 * alive while that pointer is in use.
 */
#include "JsonFields.h"

#include "Errors.h"

namespace tessary::json {

const JsonValue *present(const JsonValue &object, QStringView key) {
  const JsonValue *value = object.find(key);
  return value && !value->isNull() ? value : nullptr;
}

// The field text goes into the message as given, so nested reads pass the full path, such as
// artifact.length.
void typeError(const QString &field, JsonValue::Type expected, const JsonValue &actual) {
  throw TypeError(QStringLiteral("%1 must be %2, not %3.")
                      .arg(field, QString::fromLatin1(JsonValue::typeName(expected)),
                           QString::fromLatin1(JsonValue::typeName(actual.type()))));
}

namespace {

// Types must match exactly, with no conversion: the string "5" in an integer field throws instead
// of reading as 5. Null never reaches the type test because present() has already dropped it.
const JsonValue *typed(const JsonValue &object, QStringView key, const QString &field, JsonValue::Type type) {
  const JsonValue *value = present(object, key);
  if (value && value->type() != type)
    typeError(field, type, *value);
  return value;
}

} // namespace

std::optional<QString> optString(const JsonValue &object, QStringView key, const QString &field) {
  if (const JsonValue *value = typed(object, key, field, JsonValue::Type::String))
    return value->toString();
  return std::nullopt;
}

std::optional<std::int64_t> optInteger(const JsonValue &object, QStringView key, const QString &field) {
  if (const JsonValue *value = typed(object, key, field, JsonValue::Type::Integer))
    return value->toInteger();
  return std::nullopt;
}

std::optional<bool> optBool(const JsonValue &object, QStringView key, const QString &field) {
  if (const JsonValue *value = typed(object, key, field, JsonValue::Type::Bool))
    return value->toBool();
  return std::nullopt;
}

const JsonValue *optObject(const JsonValue &object, QStringView key, const QString &field) {
  return typed(object, key, field, JsonValue::Type::Object);
}

const JsonValue *optArray(const JsonValue &object, QStringView key, const QString &field) {
  return typed(object, key, field, JsonValue::Type::Array);
}

// Unlike the optional readers, this one treats null as a wrong type and throws.
const JsonValue &requireObject(const JsonValue &value, const QString &what) {
  if (!value.isObject())
    typeError(what, JsonValue::Type::Object, value);
  return value;
}

} // namespace tessary::json
