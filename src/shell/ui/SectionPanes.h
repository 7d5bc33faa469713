// The screens placed in the main window's sections other than Messages, and the identity pages
// it opens over them: one function each, so each section's own screen replaces one body.
#pragma once

#include "identity/flows/IdentitySetupModel.h"
#include "shell/Section.h"

#include <QPointer>
#include <QString>
#include <QVariant>
#include <QWidget>

#include <optional>

class QVBoxLayout;

namespace tallowmark {

class ShellContext;

// A section's screen inside its host; built again when its key changes.
struct PaneSlot {
  QPointer<QWidget> widget;
  QString key;
  bool built = false;
};

class SectionPanes {
public:
  explicit SectionPanes(ShellContext &shell) : m_shell(shell) {}

  // The section's screen in its slot: kept, and given the window's new inputs, while its key
  // holds; otherwise built again and shown in host at once.
  QWidget *place(PaneSlot &slot, Section s, QVBoxLayout *host);

  // Settings: the menu, with the shown page selected in the wide layout; in the narrow one
  // nothing is selected and choosing a section pushes its page.
  QWidget *settingsMenuPane(bool selectable);
  // The header with the chosen section's label over its settings.
  QWidget *settingsDetailPane();
  QWidget *passwordsView();
  QWidget *peersView();

  QWidget *manageIdentitiesPage();
  // The set-up for a personal identity, with the request section shown.
  QWidget *identitySetupPage();
  // What the set-up page handed back.
  static std::optional<IdentitySetupResult> identitySetupOutcome(const QVariant &result);

private:
  QString key(Section s) const;
  QWidget *build(Section s);
  void refresh(Section s, QWidget *pane);
  QWidget *dashboardView();
  QWidget *authView();
  QWidget *signView();

  ShellContext &m_shell;
};

} // namespace tallowmark
