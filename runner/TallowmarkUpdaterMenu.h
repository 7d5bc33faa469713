// The host's side of "tallowmark/updater": the "Check for Updates…" item of the application menu.
#pragma once

#include <QAction>
#include <QMenuBar>
#include <QObject>
#include <QPointer>
#include <memory>

namespace platform {
class MethodChannel;
}

namespace tallowmark::host {

class HostEngine;

class TallowmarkUpdaterMenu : public QObject {
  Q_OBJECT
public:
  static TallowmarkUpdaterMenu &shared();

  // Opens the channel on the engine and sets its handler (this object held weakly); a channel
  // opened before is released.
  void registerWith(HostEngine &engine);
  // The menu bar whose first menu is the application menu; held weakly.
  void setMainMenu(QMenuBar *menuBar) { m_mainMenu = menuBar; }

  // The installed item while it exists.
  QAction *item() const { return m_item; }
  platform::MethodChannel *channel() const { return m_channel.get(); }

  void installMenuItem();
  void checkForUpdates();

private:
  TallowmarkUpdaterMenu();
  ~TallowmarkUpdaterMenu() override;

  std::unique_ptr<platform::MethodChannel> m_channel;
  QPointer<QAction> m_item;
  QPointer<QMenuBar> m_mainMenu;
};

} // namespace tallowmark::host
