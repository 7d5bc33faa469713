// The main window's wide layout: the rail, and beside it the shown section's page (a full pane,
// or a list pane with its detail for Messages and Settings); the window's shortcuts while it
// shows.
#pragma once

#include "SectionPanes.h"

#include "shell/Section.h"

#include <QHash>
#include <QWidget>

class QStackedWidget;
class QVBoxLayout;

namespace tallowmark {

class ShellContext;
class MessagesSection;
class RailButton;

class WideLayout : public QWidget {
  Q_OBJECT
public:
  WideLayout(ShellContext &shell, SectionPanes &panes, MessagesSection &messages, QWidget *parent);

  // Shows the window's section as it is now.
  void showSection();
  // The rail's counts as they are now; nothing else changes.
  void updateBadges();

private:
  QWidget *buildRail();
  void installShortcuts();
  bool escapeTakenByComposer() const;
  void updateRail();
  QWidget *sectionPage(Section s);
  QWidget *fullPane(Section s);
  QWidget *listPane(Section s);
  QWidget *ingestButton();
  void updateSettings();

  ShellContext &m_shell;
  SectionPanes &m_panes;
  MessagesSection &m_messages;
  QHash<Section, RailButton *> m_rail;
  QStackedWidget *m_stack = nullptr;
  QHash<Section, QWidget *> m_pages;
  QHash<Section, QVBoxLayout *> m_hosts; // full panes' content hosts
  QHash<Section, PaneSlot> m_slots;
  QVBoxLayout *m_settingsListHost = nullptr;
  QVBoxLayout *m_settingsDetailHost = nullptr;
  PaneSlot m_settingsList;
  PaneSlot m_settingsDetail;
};

} // namespace tallowmark
