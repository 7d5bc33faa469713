/*
 * Reads the install-info.json of an install folder and decides whether an unpacked update is the
 * release it is expected to be. verifyStagedRelease starts with verifyStagedTree, which checks the
 * package id and the two executables, then compares install-info.json with the expected version
 * and build, and last compares it with the stamp inside the program. Mismatches are thrown as
 * StateError, while a program that cannot be opened for the stamp gives FileSystemError.
 */
#include "InstallLayout.h"

#include "Errors.h"
#include "Json.h"
#include "JsonFields.h"

#include <QFile>
#include <QRegularExpression>

#include <sys/stat.h>

namespace tessary::InstallLayout {

QString installInfoPath(const QString &installDirectory) {
  return installDirectory + QStringLiteral("/share/tallowmark/install-info.json");
}

std::optional<InstallInfo> readInstallInfo(const QString &installDirectory) {
  const QString path = installInfoPath(installDirectory);
  struct stat info {};
  // lstat looks at the path itself, so a symbolic link in place of the file is seen as a link and
  // fails the S_ISREG test below.
  if (::lstat(QFile::encodeName(path).constData(), &info) != 0)
    return std::nullopt;
  QFile file(path);
  // The size limit is tested before the file is opened: 65536 bytes still pass, one more is
  // refused.
  if (!S_ISREG(info.st_mode) || info.st_size > 64 * 1024 || !file.open(QIODevice::ReadOnly))
    throw FormatError(QStringLiteral("install-info.json is unreadable: %1").arg(path));
  try {
    const JsonValue value = parseJson(file.readAll());
    json::requireObject(value, QStringLiteral("install-info.json"));
    InstallInfo result;
    // A missing packageId or version becomes an empty text, while a missing buildNumber stays
    // unset. Just the packageId is trimmed; the version is compared exactly as written.
    result.packageId =
        json::optString(value, u"packageId", QStringLiteral("packageId")).value_or(QString()).trimmed();
    result.version = json::optString(value, u"version", QStringLiteral("version")).value_or(QString());
    result.buildNumber = json::optInteger(value, u"buildNumber", QStringLiteral("buildNumber"));
    return result;
  } catch (const TessaryError &) {
    // Parse and field errors are replaced by one FormatError with the path, the type
    // verifyStagedTree catches.
    throw FormatError(QStringLiteral("install-info.json is unreadable: %1").arg(path));
  }
}

void verifyStagedTree(const QString &stagedItem, const QString &expectedPackageId) {
  std::optional<InstallInfo> info;
  try {
    // A FormatError leaves info unset, so an unreadable file and a missing one end in the same
    // StateError below.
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
  // 0100 is the owner's execute bit. Because of lstat, a link to an executable does not count as
  // one.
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

std::optional<std::pair<QString, std::int64_t>> readProgramBuildStamp(const QString &programFile) {
  QFile file(programFile);
  if (!file.open(QIODevice::ReadOnly))
    throw FileSystemError(QStringLiteral("Unable to read the program: %1").arg(file.errorString()),
                          programFile);
  // "<prefix><version>+<build>;". The prefix also stands alone in any program that holds this
  // reader, so a match without that tail is passed over.
  static const QRegularExpression stamp(QStringLiteral("^([0-9A-Za-z.+-]{1,64}?)\\+([0-9]{1,18});"));
  // The stamp can lie anywhere in the binary, so the file is searched in chunks of 1 MiB plus a
  // carried tail instead of being loaded whole.
  const QByteArray prefix(kBuildStampPrefix);
  constexpr qint64 kChunk = 1 << 20;
  QByteArray window;
  while (!file.atEnd()) {
    const QByteArray chunk = file.read(kChunk);
    if (chunk.isEmpty())
      break;
    window += chunk;
    for (qsizetype at = window.indexOf(prefix); at >= 0; at = window.indexOf(prefix, at + 1)) {
      const qsizetype from = at + prefix.size();
      // The lazy version group also accepts '+', so "1.2+3+45;" gives version "1.2+3" and build
      // 45. Up to 18 digits fit a signed 64-bit integer.
      const QRegularExpressionMatch m = stamp.match(QString::fromLatin1(window.mid(from, 100)));
      if (m.hasMatch())
        return std::make_pair(m.captured(1), m.captured(2).toLongLong());
    }
    // Keep a tail long enough for a stamp cut at the chunk's end.
    window = window.right(prefix.size() + 100);
  }
  return std::nullopt;
}

void verifyStagedRelease(const QString &stagedItem, const QString &expectedPackageId, const QString &version,
                         std::optional<std::int64_t> buildNumber) {
  verifyStagedTree(stagedItem, expectedPackageId);
  // verifyStagedTree has already thrown if there was nothing readable, hence the dereference
  // without a test.
  const InstallInfo info = *readInstallInfo(stagedItem);
  const auto text = [](const QString &name, std::optional<std::int64_t> build) {
    return build ? name + QLatin1Char('+') + QString::number(*build) : name;
  };
  // Two unset build numbers are equal here, but an unset one differs from 0.
  if (info.version != version || info.buildNumber != buildNumber)
    throw StateError(
        QStringLiteral("Staged update install-info.json names version %1, the signed release is %2.")
            .arg(text(info.version, info.buildNumber), text(version, buildNumber)));
  // The program's own version is the one it runs and reports as; the install-info.json beside it
  // is what the next update compares with. Both must be the signed release's.
  const auto built = readProgramBuildStamp(stagedItem + QStringLiteral("/bin/tallowmark"));
  if (!built)
    throw StateError(QStringLiteral("Staged update program bin/tallowmark names no version."));
  // A plain number differs from an unset optional, so an install-info.json without a buildNumber
  // is refused here.
  if (built->first != info.version || built->second != info.buildNumber)
    throw StateError(
        QStringLiteral("Staged update program bin/tallowmark is version %1, its install-info.json names %2.")
            .arg(text(built->first, built->second), text(info.version, info.buildNumber)));
}

} // namespace tessary::InstallLayout
