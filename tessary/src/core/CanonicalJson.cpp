#include "CanonicalJson.h"

#include <QCryptographicHash>

#include <algorithm>

namespace tessary {

JsonValue sortJsonValue(const JsonValue &value) {
  if (value.isArray()) {
    JsonValue::Array elements;
    elements.reserve(value.toArray().size());
    for (const JsonValue &element : value.toArray())
      elements.push_back(sortJsonValue(element));
    return JsonValue(std::move(elements));
  }
  if (value.isObject()) {
    JsonValue::Object members;
    members.reserve(value.toObject().size());
    for (const JsonMember &member : value.toObject())
      members.push_back(JsonMember{member.key, sortJsonValue(member.value)});
    // QString orders by UTF-16 code units.
    std::sort(members.begin(), members.end(),
              [](const JsonMember &a, const JsonMember &b) { return a.key < b.key; });
    return JsonValue(std::move(members));
  }
  return value;
}

QByteArray canonicalJsonBytes(const JsonValue &value) {
  return encodeJson(sortJsonValue(value));
}

QString canonicalJsonSha256(const JsonValue &value) {
  return sha256Hex(canonicalJsonBytes(value));
}

QString sha256Hex(QByteArrayView bytes) {
  return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
}

} // namespace tessary
