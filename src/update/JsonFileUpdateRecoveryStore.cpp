#include "JsonFileUpdateRecoveryStore.h"

#include "UpdateFiles.h"

#include "core/Errors.h"
#include "core/Json.h"

#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tallowmark {

using tessary::FormatError;
using tessary::JsonValue;
using tessary::UpdateInstallRecoveryMarker;

namespace {

void (*g_beforeRename)(const QString &) = nullptr;

const char16_t *const kOptionalTexts[] = {u"appVersion",  u"updateVersion",         u"expectedPackageId",
                                          u"stagingPath", u"stageProvenanceSha256", u"diagnosticsText",
                                          u"transactionId"};

std::optional<QString> *optionalText(UpdateInstallRecoveryMarker &m, QStringView key) {
  if (key == u"appVersion")
    return &m.appVersion;
  if (key == u"updateVersion")
    return &m.updateVersion;
  if (key == u"expectedPackageId")
    return &m.expectedPackageId;
  if (key == u"stagingPath")
    return &m.stagingPath;
  if (key == u"stageProvenanceSha256")
    return &m.stageProvenanceSha256;
  if (key == u"diagnosticsText")
    return &m.diagnosticsText;
  return &m.transactionId;
}

JsonValue textOrNull(const std::optional<QString> &value) {
  return value ? JsonValue(*value) : JsonValue();
}

QString requiredText(const JsonValue &object, const QString &key) {
  const JsonValue *value = object.find(key);
  if (!value || !value->isString() || value->toString().isEmpty())
    throw FormatError(QStringLiteral("Recovery marker is missing %1.").arg(key));
  return value->toString();
}

[[noreturn]] void failWrite(const QString &what, const QString &path, int error) {
  throw tessary::FileSystemError(
      QStringLiteral("%1 %2: %3").arg(what, path, QString::fromLocal8Bit(std::strerror(error))), path);
}

bool exists(const QByteArray &path) {
  struct stat info {};
  return ::lstat(path.constData(), &info) == 0;
}

} // namespace

JsonFileUpdateRecoveryStore::JsonFileUpdateRecoveryStore(QString markerFile) : m_file(std::move(markerFile)) {}

QString JsonFileUpdateRecoveryStore::defaultMarkerFile() {
  return updateFilesDirectory() + QStringLiteral("/pending-install-stable.json");
}

void JsonFileUpdateRecoveryStore::setBeforeRenameHookForTesting(void (*hook)(const QString &)) {
  g_beforeRename = hook;
}

QByteArray JsonFileUpdateRecoveryStore::encodeMarker(const UpdateInstallRecoveryMarker &m) {
  JsonValue object = JsonValue::emptyObject();
  object.set(QStringLiteral("createdAt"), tessary::formatIsoInstant(m.createdAt));
  object.set(QStringLiteral("packageVersion"), m.packageVersion);
  object.set(QStringLiteral("platform"), m.platform);
  object.set(QStringLiteral("channel"), m.channel);
  object.set(QStringLiteral("appVersion"), textOrNull(m.appVersion));
  object.set(QStringLiteral("updateVersion"), textOrNull(m.updateVersion));
  object.set(QStringLiteral("updateBuildNumber"),
             m.updateBuildNumber ? JsonValue(*m.updateBuildNumber) : JsonValue());
  object.set(QStringLiteral("expectedPackageId"), textOrNull(m.expectedPackageId));
  object.set(QStringLiteral("stagingPath"), textOrNull(m.stagingPath));
  object.set(QStringLiteral("stageProvenanceSha256"), textOrNull(m.stageProvenanceSha256));
  object.set(QStringLiteral("diagnosticsText"), textOrNull(m.diagnosticsText));
  object.set(QStringLiteral("transactionId"), textOrNull(m.transactionId));
  return tessary::encodeJson(object) + '\n';
}

UpdateInstallRecoveryMarker JsonFileUpdateRecoveryStore::decodeMarker(const QByteArray &bytes) {
  const JsonValue object = tessary::parseJson(bytes);
  if (!object.isObject())
    throw FormatError(QStringLiteral("Recovery marker must be a JSON object."));
  UpdateInstallRecoveryMarker m;
  if (const JsonValue *build = object.find(u"updateBuildNumber"); build && !build->isNull()) {
    if (!build->isInteger())
      throw FormatError(QStringLiteral("Recovery marker updateBuildNumber must be an integer or null."));
    m.updateBuildNumber = build->toInteger();
  }
  m.createdAt = tessary::parseIsoInstant(requiredText(object, QStringLiteral("createdAt"))).instant;
  m.packageVersion = requiredText(object, QStringLiteral("packageVersion"));
  m.platform = requiredText(object, QStringLiteral("platform"));
  m.channel = requiredText(object, QStringLiteral("channel"));
  for (const char16_t *name : kOptionalTexts) {
    const QString key = QString::fromUtf16(name);
    const JsonValue *value = object.find(key);
    if (!value || value->isNull())
      continue;
    if (!value->isString())
      throw FormatError(QStringLiteral("Recovery marker %1 must be a string or null.").arg(key));
    *optionalText(m, key) = value->toString();
  }
  return m;
}

std::optional<UpdateInstallRecoveryMarker> JsonFileUpdateRecoveryStore::read(const QString &channel) const {
  QFile file(m_file);
  if (!file.exists())
    return std::nullopt;
  if (!file.open(QIODevice::ReadOnly))
    throw tessary::FileSystemError(
        QStringLiteral("Recovery marker cannot be read: %1: %2").arg(m_file, file.errorString()), m_file);
  UpdateInstallRecoveryMarker marker = decodeMarker(file.readAll());
  if (marker.channel != channel)
    return std::nullopt;
  return marker;
}

void JsonFileUpdateRecoveryStore::write(const UpdateInstallRecoveryMarker &marker) const {
  const QString folder = QFileInfo(m_file).absolutePath();
  makePrivateDirectory(folder);
  const QString suffix = QStringLiteral("%1-%2").arg(::getpid()).arg(currentMicroseconds());
  const QString temporary = m_file + QStringLiteral(".pending-") + suffix;
  const QByteArray tmp = QFile::encodeName(temporary);
  const QByteArray target = QFile::encodeName(m_file);
  const QByteArray bytes = encodeMarker(marker);

  // Written and flushed completely before the marker is touched; a failure here leaves it.
  const int fd = ::open(tmp.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0)
    failWrite(QStringLiteral("Recovery marker cannot be written:"), temporary, errno);
  qsizetype done = 0;
  int error = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.constData() + done, size_t(bytes.size() - done));
    if (n < 0 && errno == EINTR)
      continue;
    if (n <= 0) {
      error = n < 0 ? errno : EIO;
      break;
    }
    done += n;
  }
  if (error == 0 && ::fsync(fd) != 0)
    error = errno;
  ::close(fd);
  try {
    if (error != 0)
      failWrite(QStringLiteral("Recovery marker cannot be written:"), temporary, error);
    if (g_beforeRename)
      g_beforeRename(temporary);
    // One rename replaces the old marker: there is no moment without a marker to recover from.
    if (::rename(tmp.constData(), target.constData()) != 0)
      failWrite(QStringLiteral("Recovery marker cannot be replaced:"), m_file, errno);
    syncDirectoryOf(m_file);
  } catch (...) {
    if (exists(tmp))
      ::unlink(tmp.constData());
    throw;
  }
}

QCoro::Task<std::optional<UpdateInstallRecoveryMarker>>
JsonFileUpdateRecoveryStore::readPendingInstall(QString channel) {
  co_return read(channel);
}

QCoro::Task<void> JsonFileUpdateRecoveryStore::writePendingInstall(UpdateInstallRecoveryMarker marker) {
  write(marker);
  co_return;
}

QCoro::Task<void> JsonFileUpdateRecoveryStore::clearPendingInstall(QString channel) {
  // Another channel's marker reads as none and so stays.
  if (read(channel) && QFile::exists(m_file)) {
    if (!QFile::remove(m_file))
      throw tessary::FileSystemError(QStringLiteral("Recovery marker cannot be removed: %1").arg(m_file), m_file);
    syncDirectoryOf(m_file);
  }
  co_return;
}

} // namespace tallowmark
