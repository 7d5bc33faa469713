// The Linux install folder <prefix>/tallowmark/: bin/tallowmark, lib/,
// libexec/tallowmark/tessary-install-helper and share/tallowmark/install-info.json.
#pragma once

#include <QString>

#include <cstdint>
#include <optional>
#include <utility>

namespace tessary {

struct InstallInfo {
  QString packageId;
  QString version;
  std::optional<std::int64_t> buildNumber;
};

namespace InstallLayout {

QString installInfoPath(const QString &installDirectory);
// None when the folder holds no install-info.json (the program does not run from an install).
// Throws FormatError for one that cannot be read.
std::optional<InstallInfo> readInstallInfo(const QString &installDirectory);
// The unpacked tree must be a real install of this package; each check has its own message.
void verifyStagedTree(const QString &stagedItem, const QString &expectedPackageId);
// The unpacked tree must also be the very release the signed descriptor names: a signed "0.3.0"
// whose archive holds another version is refused before it is offered.
// The version and build a program file was built as, from the stamp its build put in it; none
// when it carries no stamp. Throws FileSystemError when the file cannot be read.
std::optional<std::pair<QString, std::int64_t>> readProgramBuildStamp(const QString &programFile);
inline constexpr char kBuildStampPrefix[] = "tallowmark-build-stamp:";

void verifyStagedRelease(const QString &stagedItem, const QString &expectedPackageId, const QString &version,
                         std::optional<std::int64_t> buildNumber);

} // namespace InstallLayout

} // namespace tessary
