// The host's engine: the view that holds the application's root, the channels the host serves
// for the engine's life, and the start of the application's entry with the command line.
#pragma once

#include <QPointer>
#include <QStringList>
#include <QWidget>
#include <functional>
#include <memory>
#include <qcoro/qcorotask.h>
#include <vector>

namespace platform {
class MethodChannel;
}

namespace tallowmark::host {

class HostEngine {
public:
  // The application's start options: the process's arguments after the program name.
  explicit HostEngine(QStringList entryArguments);
  ~HostEngine();
  HostEngine(const HostEngine &) = delete;
  HostEngine &operator=(const HostEngine &) = delete;

  // The view controller's view; created on first use.
  QWidget *view();
  QStringList entryArguments() const { return m_arguments; }

  // Keeps a host channel (and so its handler) registered until the engine goes.
  platform::MethodChannel &openChannel(const QString &name);

  // Places the application's root element in view(), replacing an earlier one.
  void present(QWidget *root);

  using Entry = std::function<QCoro::Task<void>(QStringList)>;
  // Runs the application's entry with the start options; an error that escapes it is logged.
  void run(Entry entry);

private:
  QStringList m_arguments;
  QPointer<QWidget> m_view;
  std::vector<std::unique_ptr<platform::MethodChannel>> m_channels;
};

} // namespace tallowmark::host
