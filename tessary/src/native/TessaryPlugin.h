// The self-update native side on Linux, behind the "tessary" channel: it checks and copies a
// verified stage beside the install, journals the transaction, starts the install helper and
// quits the program; query and recover read and settle the journal after the relaunch.
#pragma once

#include <qcoro/qcorotask.h>

#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <functional>
#include <sys/types.h>

namespace tessary::native {

struct TessaryPluginConfig {
  // The running install, "<prefix>/tallowmark".
  QString installDirectory;
  // "<app data>": the journal lives in its "tessary/transactions" folder.
  QString appDataDirectory;
  // The installed helper; "<install>/libexec/tallowmark/tessary-install-helper" when empty.
  QString helperPath;
  // The process the helper waits for before it touches the install.
  pid_t programPid = 0;
  QStringList arguments;
  QString version;
  qint64 buildNumber = 0;
  int helperWaitMs = 120000;
  // Ends the program normally, so its stores flush before the helper goes on.
  std::function<void()> requestQuit;
};

class TessaryPlugin : public QObject {
public:
  explicit TessaryPlugin(TessaryPluginConfig config, QObject *parent = nullptr);

  // The channel's method handler. Errors are platform::PlatformException with a code, or
  // NotImplementedException for an unknown method or arguments of the wrong shape.
  QCoro::Task<QVariant> handle(QString method, QVariant arguments);

  const TessaryPluginConfig &config() const { return m_config; }

private:
  TessaryPluginConfig m_config;
};

// The blocking steps, public for the tests that drive them without a channel.
namespace steps {
void installUpdate(const TessaryPluginConfig &config, const QVariantMap &arguments);
QVariantMap queryInstallTransaction(const TessaryPluginConfig &config, const QString &transactionId);
QVariantMap recoverPendingInstallTransaction(const TessaryPluginConfig &config, const QString &transactionId);
// Journals that ended (with their lock files) and incoming copies no running transaction owns,
// all but `keep`'s.
void removeEndedInstallTransactions(const TessaryPluginConfig &config, const QString &keep);
} // namespace steps

} // namespace tessary::native
