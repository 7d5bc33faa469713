/*
 * Reads and writes the app-archive.json feed, picks the item to offer to a running version, and
 * checks the feed's signature. ReleaseIndex::fromJson hands each nested object to its own type's
 * fromJson, and the first bad field throws and ends the whole parse. The toJson methods rebuild
 * the tree from the typed fields, and the signed form is built from that tree, so the signature
 * covers what the parser kept and not the received text. Selection looks at neither the signature
 * nor the support policy, so callers must run verify() and the policy checks themselves.
 */
#include "ReleaseIndex.h"

#include "CanonicalJson.h"
#include "Errors.h"
#include "JsonFields.h"

namespace tessary {

using json::optBool;
using json::optInteger;
using json::optString;

// Both fields are mandatory, so a salt is needed even at 100 percent. The limits are inclusive: 0
// and 100 pass, 101 throws.
ReleaseRollout ReleaseRollout::fromJson(const JsonValue &o) {
  const JsonValue *percentage = json::present(o, u"percentage");
  if (!percentage || !percentage->isInteger() || percentage->toInteger() < 0 || percentage->toInteger() > 100)
    throw FormatError(QStringLiteral("Release rollout percentage must be an integer from 0 to 100."));
  const JsonValue *salt = json::present(o, u"salt");
  if (!salt || !salt->isString() || salt->toString().trimmed().isEmpty())
    throw FormatError(QStringLiteral("Release rollout salt must be a non-empty string."));
  // Filled by position, so this depends on percentage being declared before salt in the struct.
  return {percentage->toInteger(), salt->toString()};
}

JsonValue ReleaseRollout::toJson() const {
  JsonValue o = JsonValue::emptyObject();
  o.set(QStringLiteral("percentage"), percentage);
  o.set(QStringLiteral("salt"), salt);
  return o;
}

ReleaseFreshInstall ReleaseFreshInstall::fromJson(const JsonValue &o) {
  const JsonValue *url = json::present(o, u"downloadUrl");
  if (!url || !url->isString() || url->toString().trimmed().isEmpty())
    throw FormatError(QStringLiteral("freshInstall.downloadUrl must be a non-empty string."));
  // The message may be missing, and an empty string is kept as a message that is present; only a
  // value of another type is an error.
  const JsonValue *message = json::present(o, u"message");
  if (message && !message->isString())
    throw FormatError(QStringLiteral("freshInstall.message must be a string when present."));
  ReleaseFreshInstall fresh;
  fresh.downloadUrl = Url::parse(url->toString());
  if (message)
    fresh.message = message->toString();
  return fresh;
}

JsonValue ReleaseFreshInstall::toJson() const {
  JsonValue o = JsonValue::emptyObject();
  o.set(QStringLiteral("downloadUrl"), downloadUrl.toString());
  // Written only when set, since an added key would change the canonical bytes that the signature
  // is checked against.
  if (message)
    o.set(QStringLiteral("message"), *message);
  return o;
}

ReleaseSupportPolicy ReleaseSupportPolicy::fromJson(const JsonValue &o) {
  const JsonValue *minimum = json::present(o, u"minimumSupportedVersion");
  if (!minimum || !minimum->isString() || minimum->toString().trimmed().isEmpty())
    throw FormatError(QStringLiteral("supportPolicy.minimumSupportedVersion must be a non-empty string."));
  const JsonValue *enforced = json::present(o, u"enforcedAfter");
  if (!enforced || !enforced->isString() || enforced->toString().trimmed().isEmpty())
    throw FormatError(QStringLiteral("supportPolicy.enforcedAfter must be a non-empty ISO-8601 string."));
  // The version is stored trimmed and the date as an instant, so toJson() may write either
  // differently from the text received. That matters for the signature, which is computed over the
  // rewritten form.
  return {minimum->toString().trimmed(), parseIsoInstant(enforced->toString()).instant};
}

JsonValue ReleaseSupportPolicy::toJson() const {
  JsonValue o = JsonValue::emptyObject();
  o.set(QStringLiteral("minimumSupportedVersion"), minimumSupportedVersion);
  o.set(QStringLiteral("enforcedAfter"), formatIsoInstant(enforcedAfter));
  return o;
}

// Strictly older versions only: a running version that compares equal to the minimum is still
// supported. The minimum carries no build number.
bool ReleaseSupportPolicy::appliesTo(const DesktopVersionInfo &currentVersion) const {
  return compareDesktopVersions(currentVersion,
                                DesktopVersionInfo::fromParts(std::nullopt, minimumSupportedVersion)) < 0;
}

// The deadline is inclusive, so the policy is in force from the very instant of enforcedAfter.
bool ReleaseSupportPolicy::isEnforced(const DesktopVersionInfo &currentVersion, Instant now) const {
  return appliesTo(currentVersion) && now >= enforcedAfter;
}

ReleaseIndexItem ReleaseIndexItem::fromJson(const JsonValue &o) {
  if (!json::present(o, u"release"))
    throw FormatError(QStringLiteral("Release index schema v3 items must include release."));
  ReleaseIndexItem item;
  // A missing field becomes an empty string, so absent and blank values meet in the same check
  // below.
  item.version = optString(o, u"version", QStringLiteral("version")).value_or(QString()).trimmed();
  item.platform = optString(o, u"platform", QStringLiteral("platform")).value_or(QString()).trimmed();
  // The default applies only when the key is absent; a channel of blanks trims to empty and is
  // refused.
  item.channel =
      optString(o, u"channel", QStringLiteral("channel")).value_or(QStringLiteral("stable")).trimmed();
  if (item.version.isEmpty() || item.platform.isEmpty() || item.channel.isEmpty())
    throw FormatError(QStringLiteral("Release index identity fields must be non-empty strings."));
  item.buildNumber = optInteger(o, u"buildNumber", QStringLiteral("buildNumber"));
  // An integer shortVersion stands in for a missing buildNumber. toJson() writes it back under
  // buildNumber, so the canonical form holds that key instead.
  if (!item.buildNumber)
    item.buildNumber = optInteger(o, u"shortVersion", QStringLiteral("shortVersion"));
  item.mandatory = optBool(o, u"mandatory", QStringLiteral("mandatory")).value_or(false);
  // The dereference relies on the check for release at the top of this function.
  const JsonValue &release = *o.find(u"release");
  item.release = Url::parse(release.isString() ? release.toString() : QString::fromUtf8(encodeJson(release)));
  if (const JsonValue *fresh = json::present(o, u"freshInstall")) {
    if (!fresh->isObject())
      throw FormatError(QStringLiteral("Release index freshInstall must be an object."));
    item.freshInstall = ReleaseFreshInstall::fromJson(*fresh);
  }
  if (const JsonValue *rollout = json::present(o, u"rollout")) {
    if (!rollout->isObject())
      throw FormatError(QStringLiteral("Release index rollout must be an object."));
    item.rollout = ReleaseRollout::fromJson(*rollout);
  }
  return item;
}

// Writes channel and mandatory even when they came from defaults, while unset optional fields
// leave no key. Both habits shape the signed bytes, so changing either would stop existing
// signatures from matching.
JsonValue ReleaseIndexItem::toJson() const {
  JsonValue o = JsonValue::emptyObject();
  o.set(QStringLiteral("version"), version);
  if (buildNumber)
    o.set(QStringLiteral("buildNumber"), *buildNumber);
  o.set(QStringLiteral("platform"), platform);
  o.set(QStringLiteral("channel"), channel);
  o.set(QStringLiteral("mandatory"), mandatory);
  if (freshInstall)
    o.set(QStringLiteral("freshInstall"), freshInstall->toJson());
  o.set(QStringLiteral("release"), release.toString());
  if (rollout)
    o.set(QStringLiteral("rollout"), rollout->toJson());
  return o;
}

DesktopVersionInfo ReleaseIndexItem::versionInfo() const {
  std::optional<QString> build;
  // A build number of 0 or less counts as none, so the item is then compared by version alone; 12
  // is passed on as "12".
  if (buildNumber && *buildNumber > 0)
    build = QString::number(*buildNumber);
  return DesktopVersionInfo::fromParts(build, version);
}

ReleaseIndex ReleaseIndex::fromJson(const JsonValue &value) {
  const JsonValue &o = json::requireObject(value, QStringLiteral("app-archive.json"));
  ReleaseIndex index;
  // An empty optional also differs from 3, so a missing schemaVersion is refused with the same
  // message.
  if (optInteger(o, u"schemaVersion", QStringLiteral("schemaVersion")) != 3)
    throw FormatError(QStringLiteral("Release index must include schemaVersion 3."));
  index.appName = optString(o, u"appName", QStringLiteral("appName")).value_or(QString());
  if (const JsonValue *policy = json::present(o, u"supportPolicy")) {
    if (!policy->isObject())
      throw FormatError(QStringLiteral("Release index supportPolicy must be an object."));
    index.supportPolicy = ReleaseSupportPolicy::fromJson(*policy);
  }
  if (const JsonValue *signature = json::optObject(o, u"signature", QStringLiteral("signature")))
    index.signature = ReleaseSignature::fromJson(*signature, QStringLiteral("signature"));
  // A feed without items is valid and gives an empty index, from which selection returns nothing.
  if (const JsonValue *items = json::optArray(o, u"items", QStringLiteral("items"))) {
    for (const JsonValue &element : items->toArray()) {
      if (!element.isObject())
        json::typeError(QStringLiteral("items[]"), JsonValue::Type::Object, element);
      index.items.append(ReleaseIndexItem::fromJson(element));
    }
  }
  return index;
}

JsonValue ReleaseIndex::toJson() const {
  JsonValue o = JsonValue::emptyObject();
  o.set(QStringLiteral("schemaVersion"), std::int64_t(3));
  o.set(QStringLiteral("appName"), appName);
  if (supportPolicy)
    o.set(QStringLiteral("supportPolicy"), supportPolicy->toJson());
  JsonValue::Array list;
  list.reserve(items.size());
  for (const ReleaseIndexItem &item : items)
    list.push_back(item.toJson());
  o.set(QStringLiteral("items"), JsonValue(std::move(list)));
  if (signature)
    o.set(QStringLiteral("signature"), signature->toJson());
  return o;
}

JsonValue ReleaseIndex::toCanonicalSignatureJson() const {
  JsonValue o = toJson();
  // Replaced before sorting, so that the new signature entry gets its keys ordered too. Signer and
  // checker must produce identical bytes, which is why key order cannot be left to the order of
  // the set() calls.
  if (signature)
    o.set(QStringLiteral("signature"), signature->copyWith().toJson());
  return sortJsonValue(std::move(o));
}

QByteArray ReleaseIndex::canonicalSignatureBytes() const {
  return encodeJson(toCanonicalSignatureJson());
}

std::optional<ReleaseIndexItem> selectReleaseIndexItem(const DesktopVersionInfo &currentVersion,
                                                       const ReleaseIndex &index, const QString &platform) {
  // One pass keeping the last candidate that is not older than the best so far: the ordering
  // is not a strict weak ordering when only some items have build numbers, so no sort.
  std::optional<ReleaseIndexItem> best;
  std::optional<DesktopVersionInfo> bestInfo;
  for (const ReleaseIndexItem &item : index.items) {
    if (item.platform != platform || item.channel != QLatin1String("stable"))
      continue;
    // The salt is not used to pick a share of users here: an item at 50 percent is passed over for
    // everyone.
    if (item.rollout && item.rollout->percentage != 100)
      continue;
    // Can throw on a malformed version and so end the selection. Coming after the filters, it is
    // not reached for items of another platform or channel.
    const DesktopVersionInfo info = item.versionInfo();
    if (compareDesktopVersions(info, currentVersion) <= 0)
      continue;
    // With >= a tie goes to the later item: if two entries compare equal, the second replaces the
    // first.
    if (!bestInfo || compareDesktopVersions(info, *bestInfo) >= 0) {
      best = item;
      bestInfo = info;
    }
  }
  return best;
}

bool Ed25519ReleaseIndexSignatureVerifier::verify(const ReleaseIndex &index) const {
  // Building the canonical bytes can throw as well, so it sits inside the try. Callers see false
  // for any failure and cannot tell a wrong signature from an error on the way.
  try {
    return verifyReleaseSignature(index.signature, m_keys, index.canonicalSignatureBytes(), true);
  } catch (...) {
    return false;
  }
}

} // namespace tessary
