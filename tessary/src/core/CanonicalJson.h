// The canonical byte form of JSON: keys sorted by UTF-16 code units at every depth, compact,
// the fixed string escapes, UTF-8. Signatures, the release manifest and the stage provenance
// are all taken over this form.
#pragma once

#include "Json.h"

#include <QByteArray>
#include <QString>

namespace tessary {

JsonValue sortJsonValue(JsonValue value);
QByteArray canonicalJsonBytes(const JsonValue &value);
// Lower-case hex SHA-256 of the canonical bytes.
QString canonicalJsonSha256(const JsonValue &value);

QString sha256Hex(QByteArrayView bytes);

} // namespace tessary
