// The widgets of the main window, shared by the files that build and update them.
#pragma once

#include "MainShell.h"

#include <QHash>
#include <QMetaObject>
#include <QPointer>

class QLabel;
class QStackedWidget;
class QToolButton;
class QVBoxLayout;

namespace tallowmark {

class ChatListView;
class Inbox;
class ListSearchField;
class PaneHeader;
class RailButton;
class ShellDrawer;
class Timer;
class TabBarButton;

// A section's screen inside its host; built again when its key changes.
struct MainShell::PaneSlot {
  QPointer<QWidget> widget;
  QString key;
  bool built = false;
};

class MainShell::Impl {
public:
  QStackedWidget *root = nullptr;
  QWidget *spinnerPage = nullptr;
  QWidget *errorPage = nullptr;
  QLabel *errorText = nullptr;
  QWidget *wide = nullptr;
  QWidget *narrow = nullptr;

  // Wide layout.
  QHash<Section, RailButton *> rail;
  QStackedWidget *wideStack = nullptr;
  QHash<Section, QWidget *> widePages;
  QHash<Section, QVBoxLayout *> wideHosts; // full panes' content hosts
  QHash<Section, PaneSlot> wideSlots;
  ListSearchField *search = nullptr;
  ChatListView *wideChats = nullptr;
  QStackedWidget *wideChatsPlaceholder = nullptr;
  QVBoxLayout *messagesDetailHost = nullptr;
  PaneSlot messagesDetail;
  QVBoxLayout *settingsListHost = nullptr;
  QVBoxLayout *settingsDetailHost = nullptr;
  PaneSlot settingsList;
  PaneSlot settingsDetail;

  // Narrow layout.
  QLabel *narrowTitle = nullptr;
  QStackedWidget *narrowActions = nullptr;
  QStackedWidget *narrowBody = nullptr;
  QHash<Section, QVBoxLayout *> narrowHosts;
  QHash<Section, PaneSlot> narrowSlots;
  QHash<Section, TabBarButton *> tabs;
  ChatListView *narrowChats = nullptr;
  QStackedWidget *narrowChatsPlaceholder = nullptr;

  ShellDrawer *drawer = nullptr;
  Inbox *inbox = nullptr;
  QList<QMetaObject::Connection> listeners;
  bool built = false;
  bool layoutWide = true;
  // Whether the chats were read (they are read after the first frame).
  bool chatsLoaded = false;
  std::optional<QString> loadError;
};

} // namespace tallowmark
