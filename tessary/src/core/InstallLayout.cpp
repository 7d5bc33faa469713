#include "InstallLayout.h"

#include "Errors.h"
#include "Json.h"
#include "JsonFields.h"

#include <QFile>

#include <sys/stat.h>

namespace tessary::InstallLayout {

QString installInfoPath(const QString &installDirectory) {
  return installDirectory + QStringLiteral("/share/tallowmark/install-info.json");
}

std::optional<InstallInfo> readInstallInfo(const QString &installDirectory) {
  const QString path = installInfoPath(installDirectory);
  struct stat info {};
  if (::lstat(QFile::encodeName(path).constData(), &info) != 0)
    return std::nullopt;
  QFile file(path);
  if (!S_ISREG(info.st_mode) || info.st_size > 64 * 1024 || !file.open(QIODevice::ReadOnly))
    throw FormatError(QStringLiteral("install-info.json is unreadable: %1").arg(path));
  try {
    const JsonValue value = parseJson(file.readAll());
    json::requireObject(value, QStringLiteral("install-info.json"));
    InstallInfo result;
    result.packageId =
        json::optString(value, u"packageId", QStringLiteral("packageId")).value_or(QString()).trimmed();
    result.version = json::optString(value, u"version", QStringLiteral("version")).value_or(QString());
    result.buildNumber = json::optInteger(value, u"buildNumber", QStringLiteral("buildNumber"));
    return result;
  } catch (const TessaryError &) {
    throw FormatError(QStringLiteral("install-info.json is unreadable: %1").arg(path));
  }
}

void verifyStagedTree(const QString &stagedItem, const QString &expectedPackageId) {
  std::optional<InstallInfo> info;
  try {
    info = readInstallInfo(stagedItem);
  } catch (const FormatError &) {
  }
  if (!info)
    throw StateError(QStringLiteral("Staged update has no readable share/tallowmark/install-info.json."));
  if (info->packageId != expectedPackageId)
    throw StateError(QStringLiteral("Staged update install-info.json names package %1, expected %2.")
                         .arg(info->packageId, expectedPackageId));
  struct stat program {};
  const QByteArray executable = QFile::encodeName(stagedItem + QStringLiteral("/bin/tallowmark"));
  if (::lstat(executable.constData(), &program) != 0 || !S_ISREG(program.st_mode) ||
      !(program.st_mode & 0100))
    throw StateError(QStringLiteral("Staged update has no executable bin/tallowmark."));
  struct stat helper {};
  const QByteArray helperPath =
      QFile::encodeName(stagedItem + QStringLiteral("/libexec/tallowmark/tessary-install-helper"));
  if (::lstat(helperPath.constData(), &helper) != 0 || !S_ISREG(helper.st_mode) || !(helper.st_mode & 0100))
    throw StateError(
        QStringLiteral("Staged update has no install helper libexec/tallowmark/tessary-install-helper."));
}

void verifyStagedRelease(const QString &stagedItem, const QString &expectedPackageId, const QString &version,
                         std::optional<std::int64_t> buildNumber) {
  verifyStagedTree(stagedItem, expectedPackageId);
  const InstallInfo info = *readInstallInfo(stagedItem);
  const auto text = [](const QString &name, std::optional<std::int64_t> build) {
    return build ? name + QLatin1Char('+') + QString::number(*build) : name;
  };
  if (info.version != version || info.buildNumber != buildNumber)
    throw StateError(
        QStringLiteral("Staged update install-info.json names version %1, the signed release is %2.")
            .arg(text(info.version, info.buildNumber), text(version, buildNumber)));
}

} // namespace tessary::InstallLayout
