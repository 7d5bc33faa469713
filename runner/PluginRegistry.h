// The host's plugin registry: one registrar per plugin, keyed by the plugin's class name.
#pragma once

#include <QObject>
#include <QString>
#include <QStringList>
#include <map>
#include <memory>

namespace tallowmark::host {

class HostEngine;

class PluginRegistrar {
public:
  PluginRegistrar(QString key, HostEngine &engine) : m_key(std::move(key)), m_engine(engine) {}
  QString key() const { return m_key; }
  HostEngine &engine() const { return m_engine; }
  // What a plugin keeps alive for the process's life.
  void keep(QObject *object);

private:
  QString m_key;
  HostEngine &m_engine;
  std::vector<std::unique_ptr<QObject>> m_kept;
};

class PluginRegistry {
public:
  static PluginRegistry &instance();
  // The registrar under the key; the same one on every later call.
  PluginRegistrar &registrarForPlugin(const QString &key, HostEngine &engine);
  // Keys in the order they were first asked for.
  QStringList keys() const { return m_order; }
  bool has(const QString &key) const { return m_registrars.count(key) > 0; }
  void resetForTesting();

private:
  std::map<QString, std::unique_ptr<PluginRegistrar>> m_registrars;
  QStringList m_order;
};

// The eleven plugins, in their fixed order. Four of them (the push-service core, push messaging,
// barcode scanning and the share sheet) have no caller in the application and no Linux service
// here: they register their key and nothing else.
void RegisterGeneratedPlugins(PluginRegistry &registry, HostEngine &engine);
QStringList generatedPluginKeys();

} // namespace tallowmark::host
