// The operating system's code-signing and notarization tools vouch for macOS artifacts. Every
// tool runs through the process runner; on Linux only scripted runners ever answer.
#pragma once

#include "ProcessRunner.h"

#include <qcoro/qcorotask.h>

#include <QString>
#include <QStringList>

#include <functional>

namespace tessary {

struct MountedDmg {
  QString mountPoint;
};

struct MacOSAppIdentity {
  QString bundleIdentifier;
  QString teamIdentifier;
};

// The mount point in "hdiutil attach" output, from the last line up; empty when none.
QString parseHdiutilMountPoint(const QString &output);
// The device of the first line naming one ("/dev/disk4"), to detach when no mount point shows.
QString parseHdiutilDevice(const QString &output);

class MacOSDistributionVerifier {
public:
  using TemporaryDirectoryFactory = std::function<QString()>;
  explicit MacOSDistributionVerifier(ProcessRunner &runner, TemporaryDirectoryFactory factory = {});

  QCoro::Task<void> verifyPkgInstaller(QStringList expectedPackageIds, QString pkg);
  QCoro::Task<ProcessResult> verifyDmgPrimarySignature(QString dmg);
  QCoro::Task<MountedDmg> mountDmgReadOnly(QString dmg);
  QCoro::Task<MountedDmg> mountVerifiedDmg(QString dmg, bool verifyPrimarySignature);
  QCoro::Task<ProcessResult> detachDmg(MountedDmg mounted);
  // Detaches whatever the action did.
  QCoro::Task<QString> withMountedVerifiedDmg(QString dmg, bool verifyPrimarySignature,
                                              std::function<QCoro::Task<QString>(MountedDmg)> action);
  QCoro::Task<QString> copyAppFromMountedDmg(QString appBundleName, QString stageRoot, MountedDmg mounted);

  // Application gates (the other checked-run variant).
  QCoro::Task<void> runDittoExtractZip(QString zip, QString destination);
  QCoro::Task<QString> readBundleIdentifier(QString bundle);
  QCoro::Task<QString> readCodeSignTeamIdentifier(QString bundle);
  QCoro::Task<MacOSAppIdentity> readMacOSAppIdentity(QString bundle);
  QCoro::Task<void> verifyMacOSNativeGates(QString bundle, QString expectedBundleId, QString expectedTeamId);

private:
  QCoro::Task<ProcessResult> verifierRun(QString executable, QStringList arguments);
  QCoro::Task<ProcessResult> gateRun(QString executable, QStringList arguments);

  ProcessRunner &m_runner;
  TemporaryDirectoryFactory m_factory;
};

} // namespace tessary
