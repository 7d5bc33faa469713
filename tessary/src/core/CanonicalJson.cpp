/*
 * Sorts the members of JSON objects recursively, encodes the result and hashes it, so the member
 * order of the input does not affect the digest.
 */
#include "CanonicalJson.h"

#include <QCryptographicHash>

#include <algorithm>

namespace tessary {

// Array elements keep their positions and only object members move: {"b":1,"a":[2,1]} becomes
// {"a":[2,1],"b":1}.
JsonValue sortJsonValue(JsonValue value) {
  if (value.isArray()) {
    for (JsonValue &element : value.toArray())
      element = sortJsonValue(std::move(element));
  } else if (value.isObject()) {
    JsonValue::Object &members = value.toObject();
    for (JsonMember &member : members)
      member.value = sortJsonValue(std::move(member.value));
    // QString orders by UTF-16 code units.
    std::sort(members.begin(), members.end(),
              [](const JsonMember &a, const JsonMember &b) { return a.key < b.key; });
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
