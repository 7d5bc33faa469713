/*
 * Converts a release description between JSON and typed fields and produces the bytes its
 * signature covers. Reading fills defaults for absent fields and ends with validate(), so a
 * descriptor that fromJson returns has passed it. Writing rebuilds the JSON from the typed fields,
 * so keys that reading does not know are not carried over. The signature bytes are built on that
 * same writer, and the verifier uses them when the caller supplies no signed bytes of its own.
 */
#include "ReleaseDescriptor.h"

#include "CanonicalJson.h"
#include "Errors.h"
#include "JsonFields.h"

namespace tessary {

using json::optArray;
using json::optBool;
using json::optInteger;
using json::optObject;
using json::optString;

namespace {

const QString kPrefix = QStringLiteral("release.json ");

// The fallback applies only to an absent or null field; a string that is present but empty is kept
// as it is.
QString str(const JsonValue &object, QStringView key, const QString &path,
            const QString &fallback = QString()) {
  return optString(object, key, path).value_or(fallback);
}

QStringList stringList(const JsonValue &object, QStringView key, const QString &path) {
  // Uses present() instead of optArray so that a wrong type raises a FormatError with the
  // release.json prefix rather than a TypeError. Absent and null both give an empty list, and one
  // element that is not a string rejects the whole list.
  const JsonValue *value = json::present(object, key);
  QStringList list;
  if (!value)
    return list;
  if (!value->isArray())
    throw FormatError(kPrefix + path + QStringLiteral(" must be a list."));
  for (const JsonValue &element : value->toArray()) {
    if (!element.isString())
      throw FormatError(kPrefix + path + QStringLiteral(" must contain only strings."));
    list.append(element.toString());
  }
  return list;
}

Url url(const JsonValue &object, QStringView key, const QString &path) {
  return Url::parse(str(object, key, path));
}

// A "minimumOS" value taken as text.
QString textOf(const JsonValue &value) {
  // Lets a version be written as a number or as a string: 12 and "12" both give "12". Null gives
  // an empty text, which the caller rejects, and types without a case of their own fall back to
  // their JSON encoding.
  switch (value.type()) {
  case JsonValue::Type::Null:
    return QString();
  case JsonValue::Type::String:
    return value.toString();
  case JsonValue::Type::Integer:
    return QString::number(value.toInteger());
  case JsonValue::Type::Bool:
    return value.toBool() ? QStringLiteral("true") : QStringLiteral("false");
  default:
    return QString::fromUtf8(encodeJson(value));
  }
}

JsonValue strings(const QStringList &list) {
  JsonValue::Array array;
  for (const QString &text : list)
    array.emplace_back(text);
  return JsonValue(std::move(array));
}

ReleaseInnoInstall parseInno(const JsonValue &o) {
  const QString p = QStringLiteral("install.inno");
  ReleaseInnoInstall inno;
  inno.silentArgs = stringList(o, u"silentArgs", p + QStringLiteral(".silentArgs"));
  // Absent means true here, so a release has to say false explicitly to turn this off. The
  // relaunch flag below works the same way.
  inno.inheritInstallDirectory =
      optBool(o, u"inheritInstallDirectory", p + QStringLiteral(".inheritInstallDirectory")).value_or(true);
  inno.installedExecutableRelativePath =
      str(o, u"installedExecutableRelativePath", p + QStringLiteral(".installedExecutableRelativePath"));
  inno.installedExecutableSha256 =
      str(o, u"installedExecutableSha256", p + QStringLiteral(".installedExecutableSha256"));
  // Passing the member's own initial value as fallback keeps the default name in the struct alone.
  inno.logFileName = str(o, u"logFileName", p + QStringLiteral(".logFileName"), inno.logFileName);
  inno.relaunchAfterInstall =
      optBool(o, u"relaunchAfterInstall", p + QStringLiteral(".relaunchAfterInstall")).value_or(true);
  inno.requiresElevation = str(o, u"requiresElevation", p + QStringLiteral(".requiresElevation"));
  // Without this block the struct's own defaults stand; with the block but no "required" member,
  // the flag is false.
  if (const JsonValue *a = optObject(o, u"authenticode", p + QStringLiteral(".authenticode"))) {
    inno.authenticode.required =
        optBool(*a, u"required", p + QStringLiteral(".authenticode.required")).value_or(false);
    inno.authenticode.sha256Thumbprints =
        stringList(*a, u"sha256Thumbprints", p + QStringLiteral(".authenticode.sha256Thumbprints"));
  }
  return inno;
}

} // namespace

// Maps two accepted names to one mode and passes other values through unchanged. The stored
// launchMode is not touched, so toJson still writes the name that was read and the signature bytes
// keep it.
QString ReleaseMacOSPkgInstall::effectiveLaunchMode() const {
  if (launchMode == QLatin1String("installerApp") || launchMode == QLatin1String("privilegedInstallerTool"))
    return QStringLiteral("privilegedInstallerTool");
  return launchMode;
}

ReleaseDescriptor ReleaseDescriptor::fromJson(const JsonValue &value) {
  const JsonValue &o = json::requireObject(value, QStringLiteral("release.json"));
  ReleaseDescriptor d;
  // Absent becomes 0 without an error at this point; judging the value is left to validate().
  d.schemaVersion = optInteger(o, u"schemaVersion", QStringLiteral("schemaVersion")).value_or(0);
  // Trimming changes the stored value, so toJson can write different text from what was received:
  // " a.b " comes back as "a.b".
  d.packageId = str(o, u"packageId", QStringLiteral("packageId")).trimmed();
  d.appName = str(o, u"appName", QStringLiteral("appName"));
  d.version = str(o, u"version", QStringLiteral("version")).trimmed();
  // Stays optional, so a missing build number remains distinct from 0 and toJson leaves the key
  // out.
  d.buildNumber = optInteger(o, u"buildNumber", QStringLiteral("buildNumber"));
  d.platform = str(o, u"platform", QStringLiteral("platform")).trimmed();
  d.channel = str(o, u"channel", QStringLiteral("channel"), QStringLiteral("stable")).trimmed();

  // Stands in for a missing artifact or install object, so the reads below give their defaults
  // without null checks. The references a and i may point at it, so it has to live as long as they
  // do.
  const JsonValue empty = JsonValue::emptyObject();
  const JsonValue *artifact = optObject(o, u"artifact", QStringLiteral("artifact"));
  const JsonValue &a = artifact ? *artifact : empty;
  d.artifact.kind = str(a, u"kind", QStringLiteral("artifact.kind"));
  d.artifact.url = url(a, u"url", QStringLiteral("artifact.url"));
  d.artifact.sha256 = str(a, u"sha256", QStringLiteral("artifact.sha256"));
  // -1 marks a length that was not given, which keeps it apart from a stated 0.
  d.artifact.length = optInteger(a, u"length", QStringLiteral("artifact.length")).value_or(-1);

  const JsonValue *install = optObject(o, u"install", QStringLiteral("install"));
  const JsonValue &i = install ? *install : empty;
  d.install.strategy = str(i, u"strategy", QStringLiteral("install.strategy")).trimmed();
  // The installer blocks are read independently of each other and of the strategy text; each one
  // present is parsed and kept.
  if (const JsonValue *inno = optObject(i, u"inno", QStringLiteral("install.inno")))
    d.install.inno = parseInno(*inno);
  if (const JsonValue *dmg = optObject(i, u"macosDmg", QStringLiteral("install.macosDmg"))) {
    ReleaseMacOSDmgInstall m;
    m.appBundleName = str(*dmg, u"appBundleName", QStringLiteral("install.macosDmg.appBundleName"));
    // Absent means the image signature is checked; skipping the check takes an explicit false.
    m.verifyPrimarySignature =
        optBool(*dmg, u"verifyPrimarySignature", QStringLiteral("install.macosDmg.verifyPrimarySignature"))
            .value_or(true);
    d.install.macosDmg = m;
  }
  if (const JsonValue *pkg = optObject(i, u"macosPkg", QStringLiteral("install.macosPkg"))) {
    ReleaseMacOSPkgInstall m;
    m.launchMode = str(*pkg, u"launchMode", QStringLiteral("install.macosPkg.launchMode"), m.launchMode);
    m.expectedPackageIds =
        stringList(*pkg, u"expectedPackageIds", QStringLiteral("install.macosPkg.expectedPackageIds"));
    // Defaults to false, unlike the flag of the same name in the Inno block.
    m.relaunchAfterInstall =
        optBool(*pkg, u"relaunchAfterInstall", QStringLiteral("install.macosPkg.relaunchAfterInstall"))
            .value_or(false);
    d.install.macosPkg = m;
  }

  // Read with present() so that a wrong type gives the FormatError below instead of a TypeError.
  if (const JsonValue *os = json::present(o, u"minimumOS")) {
    if (!os->isObject())
      throw FormatError(QStringLiteral("release.json minimumOS must be an object."));
    for (const JsonMember &member : os->toObject()) {
      // Keys and values are trimmed before the emptiness test: " linux " with 12 is stored as
      // "linux" and "12", while a null value or a blank key throws. If two keys become equal by
      // trimming, the later one replaces the earlier.
      const QString key = member.key.trimmed();
      const QString text = textOf(member.value).trimmed();
      if (key.isEmpty() || text.isEmpty())
        throw FormatError(QStringLiteral("release.json minimumOS entries must use non-empty strings."));
      d.minimumOS.insert(key, text);
    }
  }
  if (const JsonValue *deltas = json::present(o, u"deltaArtifacts")) {
    if (!deltas->isArray())
      throw FormatError(QStringLiteral("release.json deltaArtifacts must be a list."));
    // One malformed entry rejects the whole descriptor; entries are not skipped.
    for (const JsonValue &element : deltas->toArray()) {
      if (!element.isObject())
        throw FormatError(QStringLiteral("release.json deltaArtifacts entries must be objects."));
      ReleaseDeltaArtifact delta;
      delta.fromVersion = str(element, u"fromVersion", QStringLiteral("deltaArtifacts.fromVersion"));
      delta.kind = str(element, u"kind", QStringLiteral("deltaArtifacts.kind"));
      delta.url = url(element, u"url", QStringLiteral("deltaArtifacts.url"));
      delta.sha256 = str(element, u"sha256", QStringLiteral("deltaArtifacts.sha256"));
      delta.length = optInteger(element, u"length", QStringLiteral("deltaArtifacts.length")).value_or(-1);
      d.deltaArtifacts.append(delta);
    }
  }
  if (const JsonValue *signature = optObject(o, u"signature", QStringLiteral("signature")))
    d.signature = ReleaseSignature::fromJson(*signature, QStringLiteral("signature"));
  d.minimumUpdaterVersion = str(o, u"minimumUpdaterVersion", QStringLiteral("minimumUpdaterVersion"));
  // An absent time leaves the member at its initial value.
  if (const auto generated = optString(o, u"generatedAt", QStringLiteral("generatedAt")))
    d.generatedAt = parseIsoInstant(*generated).instant;
  // Has to come last, since it judges the descriptor with all fields and defaults in place.
  d.validate();
  return d;
}

// Feeds the signature bytes as well as plain output, so adding a key, changing a default or
// altering when a key is omitted also changes what existing signatures are checked against.
JsonValue ReleaseDescriptor::toJson() const {
  JsonValue o = JsonValue::emptyObject();
  o.set(QStringLiteral("schemaVersion"), schemaVersion);
  o.set(QStringLiteral("packageId"), packageId);
  o.set(QStringLiteral("appName"), appName);
  o.set(QStringLiteral("version"), version);
  // Left out when unset rather than written as null, because the two encode to different bytes.
  if (buildNumber)
    o.set(QStringLiteral("buildNumber"), *buildNumber);
  o.set(QStringLiteral("platform"), platform);
  o.set(QStringLiteral("channel"), channel);

  JsonValue a = JsonValue::emptyObject();
  a.set(QStringLiteral("kind"), artifact.kind);
  a.set(QStringLiteral("url"), artifact.url.toString());
  a.set(QStringLiteral("sha256"), artifact.sha256);
  a.set(QStringLiteral("length"), artifact.length);
  o.set(QStringLiteral("artifact"), a);

  JsonValue i = JsonValue::emptyObject();
  i.set(QStringLiteral("strategy"), install.strategy);
  if (install.inno) {
    const ReleaseInnoInstall &inno = *install.inno;
    JsonValue n = JsonValue::emptyObject();
    n.set(QStringLiteral("silentArgs"), strings(inno.silentArgs));
    n.set(QStringLiteral("inheritInstallDirectory"), inno.inheritInstallDirectory);
    n.set(QStringLiteral("installedExecutableRelativePath"), inno.installedExecutableRelativePath);
    n.set(QStringLiteral("installedExecutableSha256"), inno.installedExecutableSha256);
    n.set(QStringLiteral("logFileName"), inno.logFileName);
    n.set(QStringLiteral("relaunchAfterInstall"), inno.relaunchAfterInstall);
    n.set(QStringLiteral("requiresElevation"), inno.requiresElevation);
    JsonValue auth = JsonValue::emptyObject();
    auth.set(QStringLiteral("required"), inno.authenticode.required);
    // An empty thumbprint list is omitted, whereas silentArgs and expectedPackageIds are written
    // even when empty. The difference shows in the signature bytes, so these rules must stay as
    // they are.
    if (!inno.authenticode.sha256Thumbprints.isEmpty())
      auth.set(QStringLiteral("sha256Thumbprints"), strings(inno.authenticode.sha256Thumbprints));
    n.set(QStringLiteral("authenticode"), auth);
    i.set(QStringLiteral("inno"), n);
  }
  if (install.macosDmg) {
    JsonValue m = JsonValue::emptyObject();
    m.set(QStringLiteral("appBundleName"), install.macosDmg->appBundleName);
    m.set(QStringLiteral("verifyPrimarySignature"), install.macosDmg->verifyPrimarySignature);
    i.set(QStringLiteral("macosDmg"), m);
  }
  if (install.macosPkg) {
    JsonValue m = JsonValue::emptyObject();
    m.set(QStringLiteral("launchMode"), install.macosPkg->launchMode);
    m.set(QStringLiteral("expectedPackageIds"), strings(install.macosPkg->expectedPackageIds));
    m.set(QStringLiteral("relaunchAfterInstall"), install.macosPkg->relaunchAfterInstall);
    i.set(QStringLiteral("macosPkg"), m);
  }
  o.set(QStringLiteral("install"), i);

  if (signature)
    o.set(QStringLiteral("signature"), signature->toJson());
  o.set(QStringLiteral("minimumUpdaterVersion"), minimumUpdaterVersion);
  // An empty map produces no key at all, so a descriptor read from an empty minimumOS object is
  // written without one. The delta list below follows the same rule.
  if (!minimumOS.isEmpty()) {
    JsonValue os = JsonValue::emptyObject();
    for (auto it = minimumOS.cbegin(); it != minimumOS.cend(); ++it)
      os.set(it.key(), it.value());
    o.set(QStringLiteral("minimumOS"), os);
  }
  if (!deltaArtifacts.isEmpty()) {
    JsonValue::Array list;
    for (const ReleaseDeltaArtifact &delta : deltaArtifacts) {
      JsonValue e = JsonValue::emptyObject();
      e.set(QStringLiteral("fromVersion"), delta.fromVersion);
      e.set(QStringLiteral("kind"), delta.kind);
      e.set(QStringLiteral("url"), delta.url.toString());
      e.set(QStringLiteral("sha256"), delta.sha256);
      e.set(QStringLiteral("length"), delta.length);
      list.push_back(std::move(e));
    }
    o.set(QStringLiteral("deltaArtifacts"), JsonValue(std::move(list)));
  }
  // The text is formatted anew from the parsed instant, so it can differ from the spelling that
  // was read.
  o.set(QStringLiteral("generatedAt"), formatIsoInstant(generatedAt));
  return o;
}

JsonValue ReleaseDescriptor::toCanonicalSignatureJson() const {
  JsonValue o = toJson();
  // Replaces the signature entry that toJson() has just written; an unsigned descriptor gets no
  // such key. The sort comes after it, so the order of the set() calls does not decide the final
  // key order.
  if (signature)
    o.set(QStringLiteral("signature"), signature->copyWith().toJson());
  return sortJsonValue(std::move(o));
}

// Signer and verifier must arrive at exactly the same bytes, so both depend on this one encoding.
QByteArray ReleaseDescriptor::canonicalSignatureBytes() const {
  return encodeJson(toCanonicalSignatureJson());
}

// The lookup is exact and case-sensitive. fromJson stores trimmed keys, so a name with surrounding
// spaces finds nothing.
std::optional<QString> ReleaseDescriptor::minimumOSForPlatform(const QString &name) const {
  const auto it = minimumOS.constFind(name);
  if (it == minimumOS.constEnd())
    return std::nullopt;
  return *it;
}

bool Ed25519ReleaseSignatureVerifier::verify(const ReleaseDescriptor &descriptor,
                                             const std::optional<QByteArray> &signedBytes) const {
  try {
    // Supplied bytes take precedence because rebuilding from the fields can differ from the signed
    // text after trimming, defaults and dropped keys. The choice depends on whether the optional
    // is set, so a supplied but empty array is used too.
    const QByteArray message = signedBytes ? *signedBytes : descriptor.canonicalSignatureBytes();
    return verifyReleaseSignature(descriptor.signature, m_keys, message, false);
  } catch (...) {
    // An exception from encoding or from the check counts as a failed verification, so callers get
    // false and cannot tell a malformed signature from a wrong one.
    return false;
  }
}

} // namespace tessary
