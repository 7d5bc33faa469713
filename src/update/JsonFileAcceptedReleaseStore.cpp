/*
 * Keeps one JSON object per channel file with an entry per platform, and reads the disk on each
 * call without caching. Looking up a release picks one entry; recording replaces one entry and
 * rewrites the whole file atomically. No versions are compared here, so the caller must record
 * only a release that really is the highest.
 */
#include "JsonFileAcceptedReleaseStore.h"

#include "UpdateFiles.h"

#include "core/Errors.h"
#include "core/Json.h"
#include "platform/AtomicFile.h"

#include <QDebug>
#include <QFile>

namespace tallowmark {

using tessary::JsonValue;

namespace {

// A missing file, a parse failure and valid JSON that is not an object, such as "[]", all give an
// empty object; only a failure is logged.
JsonValue readState(const QString &file) {
  if (!QFile::exists(file))
    return JsonValue::emptyObject();
  try {
    JsonValue value = tessary::parseJson(platform::readFileBytes(file));
    if (value.isObject())
      return value;
  } catch (const std::exception &e) {
    qWarning().noquote() << "Tallowmark: feed state unreadable:" << file << e.what();
  }
  return JsonValue::emptyObject();
}

} // namespace

JsonFileAcceptedReleaseStore::JsonFileAcceptedReleaseStore(QString folder) : m_folder(std::move(folder)) {}

QString JsonFileAcceptedReleaseStore::fileFor(const QString &channel) const {
  return m_folder + QStringLiteral("/feed-state-") + channel + QStringLiteral(".json");
}

std::optional<tessary::AcceptedRelease> JsonFileAcceptedReleaseStore::highest(const QString &platform,
                                                                             const QString &channel) const {
  const JsonValue state = readState(fileFor(channel));
  const JsonValue *entry = state.find(platform);
  if (!entry || !entry->isObject())
    return std::nullopt;
  const JsonValue *version = entry->find(u"version");
  // An entry without a usable version counts as nothing seen, while a build number of the wrong
  // type is merely left out.
  if (!version || !version->isString() || version->toString().isEmpty())
    return std::nullopt;
  tessary::AcceptedRelease release{version->toString(), std::nullopt};
  if (const JsonValue *build = entry->find(u"buildNumber"); build && build->isInteger())
    release.buildNumber = build->toInteger();
  return release;
}

void JsonFileAcceptedReleaseStore::record(const QString &platform, const QString &channel,
                                          const tessary::AcceptedRelease &release) {
  const QString file = fileFor(channel);
  // Starts from the present content so that other platforms' entries survive the rewrite. After an
  // unreadable file it starts empty.
  JsonValue state = readState(file);
  JsonValue entry = JsonValue::emptyObject();
  entry.set(QStringLiteral("version"), release.version);
  entry.set(QStringLiteral("buildNumber"), release.buildNumber ? JsonValue(*release.buildNumber) : JsonValue());
  state.set(platform, std::move(entry));
  // The folder may not exist before the first record.
  makePrivateDirectory(m_folder);
  platform::writeFileAtomically(file, tessary::encodeJson(state) + '\n');
}

} // namespace tallowmark
