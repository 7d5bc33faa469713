#include "PluginRegistry.h"

#include "BuildInfo.h"
#include "HostEngine.h"

#include "ambrel/keys/SecureKeyStore.h"
#include "native/TessaryPlugin.h"
#include "platform/MethodChannel.h"
#include "platform/Preferences.h"
#include "platform/securekey/SecureKeyChannel.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QNetworkInformation>
#include <QPointer>
#include <QStandardPaths>
#include <QVariantMap>

#include <unistd.h>

namespace tallowmark::host {

void PluginRegistrar::keep(QObject *object) {
  m_kept.emplace_back(object);
}

PluginRegistry &PluginRegistry::instance() {
  static PluginRegistry registry;
  return registry;
}

PluginRegistrar &PluginRegistry::registrarForPlugin(const QString &key, HostEngine &engine) {
  auto it = m_registrars.find(key);
  if (it == m_registrars.end()) {
    it = m_registrars.emplace(key, std::make_unique<PluginRegistrar>(key, engine)).first;
    m_order << key;
  }
  return *it->second;
}

void PluginRegistry::resetForTesting() {
  m_registrars.clear();
  m_order.clear();
}

namespace {

// Connectivity: Qt's network information over the desktop's network manager, loaded once so
// the application reads reachability in this process.
void registerConnectivity(PluginRegistrar &) {
  if (!QNetworkInformation::instance())
    QNetworkInformation::loadDefaultBackend();
}

// The self-update native side: the install this program runs from is "<prefix>/tallowmark",
// the folder above the one that holds the executable.
void registerTessary(PluginRegistrar &registrar) {
  tessary::native::TessaryPluginConfig config;
  QDir install = QFileInfo(QFileInfo(QCoreApplication::applicationFilePath()).canonicalFilePath()).dir();
  install.cdUp();
  config.installDirectory = install.absolutePath();
  config.appDataDirectory = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
  config.programPid = ::getpid();
  config.arguments = QCoreApplication::arguments().mid(1);
  config.version = QString::fromLatin1(hostVersion());
  config.buildNumber = hostBuildNumber();
  config.requestQuit = [] { QCoreApplication::quit(); };
  auto *plugin = new tessary::native::TessaryPlugin(std::move(config));
  registrar.keep(plugin);
  registrar.engine()
      .openChannel(QStringLiteral("tessary"))
      .setMethodCallHandler([plugin = QPointer(plugin)](const QString &method,
                                                        const QVariant &arguments) -> QCoro::Task<QVariant> {
        if (!plugin)
          throw platform::NotImplementedException(method);
        const QString name = method;
        const QVariant value = arguments;
        co_return co_await plugin->handle(name, value);
      });
}

// File choosing and open/save panels are Qt's file dialogs, run in this process by the screens
// that need them; the registrations only claim their keys.
void registerFilePicker(PluginRegistrar &) {}
void registerFileSelector(PluginRegistrar &) {}

// Local notifications go to the desktop's notification service over the session bus; the
// application's notification service talks to it directly.
void registerLocalNotifications(PluginRegistrar &) {}

// Device-owner confirmation is asked by the application's own lock screens. What the device
// keeps for its owner, the wrapping key of the identities' and the vault's keys, is in the
// desktop's keyring, served on the key-wrapping channel.
void registerDeviceAuth(PluginRegistrar &registrar) {
  platform::securekey::SecureKeyChannelConfig config;
  config.itemLabel = ambrel::SecureKeyConfig{}.wrapLabel;
  platform::securekey::serveSecureKeyChannel(
      registrar.engine().openChannel(platform::securekey::kChannelName), config);
}

// The preference store: created here, on the main thread, before the application runs.
void registerPreferences(PluginRegistrar &) {
  platform::Preferences::instance();
}

void registerKeyOnly(PluginRegistrar &) {}

struct Plugin {
  const char *key;
  void (*registerWith)(PluginRegistrar &);
};

const Plugin kPlugins[] = {
    {"ConnectivityPlugin", registerConnectivity},
    {"TessaryPlugin", registerTessary},
    {"FilePickerPlugin", registerFilePicker},
    {"FileSelectorPlugin", registerFileSelector},
    {"PushServiceCorePlugin", registerKeyOnly},
    {"PushMessagingPlugin", registerKeyOnly},
    {"LocalNotificationsPlugin", registerLocalNotifications},
    {"DeviceAuthPlugin", registerDeviceAuth},
    {"BarcodeScannerPlugin", registerKeyOnly},
    {"ShareSheetPlugin", registerKeyOnly},
    {"PreferencesPlugin", registerPreferences},
};

} // namespace

QStringList generatedPluginKeys() {
  QStringList keys;
  for (const Plugin &p : kPlugins)
    keys << QString::fromLatin1(p.key);
  return keys;
}

void RegisterGeneratedPlugins(PluginRegistry &registry, HostEngine &engine) {
  for (const Plugin &p : kPlugins)
    p.registerWith(registry.registrarForPlugin(QString::fromLatin1(p.key), engine));
}

} // namespace tallowmark::host
