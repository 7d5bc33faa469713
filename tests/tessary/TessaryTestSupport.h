// Documents for the self-update tests and small edits of them by dotted path.
#pragma once

#include "BuildPaths.h"
#include "core/Json.h"

#include <QFile>
#include <QString>
#include <QStringList>

#include <optional>

namespace tessary::testing {

// Parses text into JSON values and edits them at one place, by splitting a dotted path, walking to
// the parent object and setting or removing the last key there.
inline JsonValue doc(const char *text) {
  return parseJson(QByteArray(text));
}

inline JsonValue *walk(JsonValue &root, const QStringList &parts) {
  JsonValue *node = &root;
  for (const QString &part : parts) {
    if (!node->find(part))
      node->set(part, JsonValue::emptyObject());
    for (JsonMember &member : node->toObject())
      if (member.key == part)
        node = &member.value;
  }
  return node;
}

// An absent value removes the key. Missing parents are created even then, so removing "a.b" from
// an empty object leaves an empty "a" behind.
inline JsonValue with(JsonValue root, const QString &path, std::optional<JsonValue> value) {
  QStringList parts = path.split(QLatin1Char('.'));
  const QString last = parts.takeLast();
  JsonValue *parent = walk(root, parts);
  if (value)
    parent->set(last, *value);
  else
    parent->remove(last);
  return root;
}

inline JsonValue strings(std::initializer_list<const char *> list) {
  JsonValue::Array array;
  for (const char *text : list)
    array.emplace_back(text);
  return JsonValue(std::move(array));
}

// A file that cannot be opened reads as empty.
inline QByteArray readData(const QString &name) {
  QFile file(testpaths::path(TESSARY_TEST_DATA "/") + name);
  if (!file.open(QIODevice::ReadOnly))
    return {};
  return file.readAll();
}

} // namespace tessary::testing
