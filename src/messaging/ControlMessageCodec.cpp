/*
 * Wraps a control type in a marked JSON body and reads it back: encode("read") gives the marker
 * followed by {"t":"read"}, and decode returns "read" from that. Decoding yields none at the first
 * thing that does not fit.
 */
#include "ControlMessageCodec.h"

#include <QJsonDocument>
#include <QJsonObject>

namespace tallowmark {

namespace {

const QString kControlMarker = QStringLiteral(" tmctrl ");

} // namespace

QString ControlMessageCodec::encode(const QString &type) {
  const QJsonObject object{{QStringLiteral("t"), type}};
  return kControlMarker + QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Compact));
}

std::optional<QString> ControlMessageCodec::decode(const QString &body) {
  // The marker is tested before any parsing, so a chat text that happens to be JSON is never taken
  // for a control message.
  if (!body.startsWith(kControlMarker))
    return std::nullopt;
  QJsonParseError error{};
  const QJsonDocument doc = QJsonDocument::fromJson(body.mid(kControlMarker.size()).toUtf8(), &error);
  if (error.error != QJsonParseError::NoError || !doc.isObject())
    return std::nullopt;
  const QJsonValue t = doc.object().value(QStringLiteral("t"));
  if (!t.isString())
    return std::nullopt;
  return t.toString();
}

} // namespace tallowmark
