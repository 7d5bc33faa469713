/*
 * Builds, writes and reads the marker that records a pending update install, and holds its text in
 * memory. pendingV3 checks the caller's fields and fills a marker, toFileText turns it into JSON
 * text, and fromFileText parses that text back and filters it by channel. The memory store goes
 * through the same two conversions, so it keeps text rather than a marker object. A bad field
 * raises ArgumentError while a marker is built, and FormatError while one is read.
 */
#include "UpdateRecovery.h"

#include "core/Errors.h"
#include "core/Json.h"

#include <QRegularExpression>

namespace tessary {

namespace {

// Accepts version digits 1 to 5 and variant digits 8, 9, a and b, so the all-zero UUID does not
// match. The static is compiled once, on the first call.
const QRegularExpression &uuidPattern() {
  static const QRegularExpression pattern(
      QStringLiteral("^[0-9a-f]{8}-[0-9a-f]{4}-[1-5][0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$"));
  return pattern;
}

// The result is trimmed, but the error carries the value as it was passed in.
QString requireNotBlank(const QString &value, const QString &name) {
  const QString trimmed = value.trimmed();
  if (trimmed.isEmpty())
    throw ArgumentError(name, QStringLiteral("must not be blank"), value);
  return trimmed;
}

// Both arms spell out JsonValue because a conditional expression needs one common type.
JsonValue optionalText(const std::optional<QString> &value) {
  return value ? JsonValue(*value) : JsonValue(nullptr);
}

// An absent key, a value of another type and an empty string all count as missing.
QString requiredText(const JsonValue &object, const char *key) {
  const JsonValue *value = object.find(QString::fromLatin1(key));
  if (!value || !value->isString() || value->toString().isEmpty())
    throw FormatError(QStringLiteral("Recovery marker is missing %1.").arg(QLatin1String(key)));
  return value->toString();
}

// An absent key and an explicit null both read as no value. Unlike requiredText, an empty string
// is accepted and kept.
std::optional<QString> optionalField(const JsonValue &object, const char *key) {
  const JsonValue *value = object.find(QString::fromLatin1(key));
  if (!value || value->isNull())
    return std::nullopt;
  if (!value->isString())
    throw FormatError(QStringLiteral("Recovery marker %1 must be a string or null.").arg(QLatin1String(key)));
  return value->toString();
}

} // namespace

// Does not trim and does not accept upper-case hex digits, which is why pendingV3 trims the id
// before it asks.
bool isLowercaseUuid(const QString &text) {
  return uuidPattern().match(text).hasMatch();
}

// The fields are checked one after another and the first bad one throws, so no half-filled marker
// gets out. appVersion, diagnosticsText and updateBuildNumber are copied without a check.
UpdateInstallRecoveryMarker UpdateInstallRecoveryMarker::pendingV3(const PendingFields &f) {
  UpdateInstallRecoveryMarker marker;
  const QString transactionId = f.transactionId.trimmed();
  if (!isLowercaseUuid(transactionId))
    throw ArgumentError(QStringLiteral("transactionId"), QStringLiteral("must be a lowercase UUID"),
                        f.transactionId);
  marker.transactionId = transactionId;
  marker.expectedPackageId = requireNotBlank(f.expectedPackageId, QStringLiteral("expectedPackageId"));
  marker.updateVersion = requireNotBlank(f.updateVersion, QStringLiteral("updateVersion"));
  // The channel and the package version come from constants, not from the caller. A marker built
  // here therefore reads back under the default channel of fromFileText.
  marker.channel = requireNotBlank(kUpdateChannel, QStringLiteral("channel"));
  marker.stagingPath = requireNotBlank(f.stagingPath, QStringLiteral("stagingPath"));
  // Surrounding blanks are dropped before the form is checked, and the trimmed digest is what the
  // marker stores.
  const QString digest = f.stageProvenanceSha256.trimmed();
  static const QRegularExpression sha256(QStringLiteral("^[0-9a-f]{64}$"));
  if (!sha256.match(digest).hasMatch())
    throw ArgumentError(QStringLiteral("stageProvenanceSha256"),
                        QStringLiteral("must be lowercase 64-hex SHA-256"), f.stageProvenanceSha256);
  marker.stageProvenanceSha256 = digest;
  marker.createdAt = f.createdAt; // instants are UTC already
  marker.packageVersion = requireNotBlank(kMarkerPackageVersion, QStringLiteral("packageVersion"));
  marker.platform = requireNotBlank(f.platform, QStringLiteral("platform"));
  marker.appVersion = f.appVersion;
  marker.diagnosticsText = f.diagnosticsText;
  marker.updateBuildNumber = f.updateBuildNumber;
  return marker;
}

QByteArray UpdateInstallRecoveryMarker::toFileText() const {
  JsonValue object = JsonValue::emptyObject();
  // The order of these calls is the key order of the text, so moving one changes the bytes
  // written.
  object.set(QStringLiteral("createdAt"), formatIsoInstant(createdAt));
  object.set(QStringLiteral("packageVersion"), packageVersion);
  object.set(QStringLiteral("platform"), platform);
  object.set(QStringLiteral("channel"), channel);
  object.set(QStringLiteral("appVersion"), optionalText(appVersion));
  object.set(QStringLiteral("updateVersion"), optionalText(updateVersion));
  object.set(QStringLiteral("updateBuildNumber"),
             updateBuildNumber ? JsonValue(*updateBuildNumber) : JsonValue(nullptr));
  object.set(QStringLiteral("expectedPackageId"), optionalText(expectedPackageId));
  object.set(QStringLiteral("stagingPath"), optionalText(stagingPath));
  object.set(QStringLiteral("stageProvenanceSha256"), optionalText(stageProvenanceSha256));
  object.set(QStringLiteral("diagnosticsText"), optionalText(diagnosticsText));
  object.set(QStringLiteral("transactionId"), optionalText(transactionId));
  return encodeJson(object) + '\n';
}

// The whole marker is parsed before its channel is compared, so a malformed marker throws even
// when it belongs to another channel. Optional fields are checked only for their JSON type here.
std::optional<UpdateInstallRecoveryMarker> UpdateInstallRecoveryMarker::fromFileText(const QByteArray &text,
                                                                                     const QString &channel) {
  const JsonValue value = parseJson(text);
  if (!value.isObject())
    throw FormatError(QStringLiteral("Recovery marker must be a JSON object."));
  UpdateInstallRecoveryMarker marker;
  // Read by hand because optionalField takes strings only. Absent and null both leave the build
  // number empty.
  if (const JsonValue *build = value.find(u"updateBuildNumber"); build && !build->isNull()) {
    if (!build->isInteger())
      throw FormatError(QStringLiteral("Recovery marker updateBuildNumber must be an integer or null."));
    marker.updateBuildNumber = build->toInteger();
  }
  marker.createdAt = parseIsoInstant(requiredText(value, "createdAt")).instant;
  marker.packageVersion = requiredText(value, "packageVersion");
  marker.platform = requiredText(value, "platform");
  marker.channel = requiredText(value, "channel");
  marker.appVersion = optionalField(value, "appVersion");
  marker.updateVersion = optionalField(value, "updateVersion");
  marker.expectedPackageId = optionalField(value, "expectedPackageId");
  marker.stagingPath = optionalField(value, "stagingPath");
  marker.stageProvenanceSha256 = optionalField(value, "stageProvenanceSha256");
  marker.diagnosticsText = optionalField(value, "diagnosticsText");
  marker.transactionId = optionalField(value, "transactionId");
  // A foreign channel is not an error: a "beta" marker read for "stable" gives nullopt, the same
  // answer as no marker.
  if (marker.channel != channel)
    return std::nullopt;
  return marker;
}

// No stored text means no pending install. The channel is passed by value so that the coroutine
// frame owns it, and a FormatError from the parsing reaches whoever awaits the task.
QCoro::Task<std::optional<UpdateInstallRecoveryMarker>>
MemoryUpdateRecoveryStore::readPendingInstall(QString channel) {
  if (!m_text)
    co_return std::nullopt;
  co_return UpdateInstallRecoveryMarker::fromFileText(*m_text, channel);
}

// Replaces whatever text was held before, even a marker of another channel: there is one slot, not
// one per channel.
QCoro::Task<void> MemoryUpdateRecoveryStore::writePendingInstall(UpdateInstallRecoveryMarker marker) {
  m_text = marker.toFileText();
  co_return;
}

// Clears the slot only if its marker belongs to the given channel; clearing "beta" while a
// "stable" marker is held leaves it in place. Text that does not parse throws and also stays.
QCoro::Task<void> MemoryUpdateRecoveryStore::clearPendingInstall(QString channel) {
  if (!m_text)
    co_return;
  const std::optional<UpdateInstallRecoveryMarker> stored =
      UpdateInstallRecoveryMarker::fromFileText(*m_text, channel);
  if (stored)
    m_text.reset();
}

} // namespace tessary
