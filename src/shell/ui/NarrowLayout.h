// The main window's narrow layout: the top bar with the menu, the title and the tab's actions;
// the four tabs (Home, Messages, Sign-In, Sign Docs); the bottom bar.
#pragma once

#include "SectionPanes.h"

#include "shell/Section.h"

#include <QHash>
#include <QWidget>

class QLabel;
class QStackedWidget;
class QVBoxLayout;

namespace tallowmark {

class ShellContext;
class MessagesSection;
class TabBarButton;

class NarrowLayout : public QWidget {
  Q_OBJECT
public:
  NarrowLayout(ShellContext &shell, SectionPanes &panes, MessagesSection &messages, QWidget *parent);

  // Shows the window's section as it is now; a section that is no tab shows Home.
  void showSection();
  // The tabs' counts as they are now; nothing else changes.
  void updateBadges();

private:
  QWidget *buildTopBar();
  QWidget *buildBottomBar();

  ShellContext &m_shell;
  SectionPanes &m_panes;
  MessagesSection &m_messages;
  QLabel *m_title = nullptr;
  QStackedWidget *m_actions = nullptr;
  QStackedWidget *m_body = nullptr;
  QHash<Section, QVBoxLayout *> m_hosts;
  QHash<Section, PaneSlot> m_slots;
  QHash<Section, TabBarButton *> m_tabs;
};

} // namespace tallowmark
