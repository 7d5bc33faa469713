// Typed reads of record fields from a parsed JSON object. Absent and null read as none; a value
// of another JSON type is a type error that names the field.
#pragma once

#include "Json.h"

#include <QString>
#include <QStringList>

#include <cstdint>
#include <optional>

namespace tessary::json {

// The member, or null when it is absent or null.
const JsonValue *present(const JsonValue &object, QStringView key);

[[noreturn]] void typeError(const QString &field, JsonValue::Type expected, const JsonValue &actual);

std::optional<QString> optString(const JsonValue &object, QStringView key, const QString &field);
std::optional<std::int64_t> optInteger(const JsonValue &object, QStringView key, const QString &field);
std::optional<bool> optBool(const JsonValue &object, QStringView key, const QString &field);
const JsonValue *optObject(const JsonValue &object, QStringView key, const QString &field);
const JsonValue *optArray(const JsonValue &object, QStringView key, const QString &field);

// The whole document must be an object.
const JsonValue &requireObject(const JsonValue &value, const QString &what);

} // namespace tessary::json
