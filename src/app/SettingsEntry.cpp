/*
 * Builds the settings screen and the action that leads to it. Triggering the action runs
 * openSettings, which either hands the request to a visible main shell or pushes a new page around
 * settingsBody on the main navigator. Inside that page, a choice in the menu runs one callback
 * that changes the detail and the menu's highlight together.
 */
#include "SettingsEntry.h"

#include "settings/ui/SettingsDetail.h"
#include "settings/ui/SettingsMenu.h"
#include "shell/ui/MainShell.h"
#include "ui/Navigator.h"
#include "ui/Page.h"

#include <QAction>
#include <QHBoxLayout>
#include <QMenu>
#include <QMenuBar>
#include <QPointer>

#include <memory>

namespace tallowmark {

namespace {

// The menu on the left, the selected page on the right.
QWidget *settingsBody() {
  auto *body = new QWidget;
  body->setObjectName(QStringLiteral("settingsScreen"));
  auto *h = new QHBoxLayout(body);
  h->setContentsMargins(0, 0, 0, 0);
  h->setSpacing(0);
  auto *detail = new SettingsDetail(SettingsSection::profile, body);
  QPointer<SettingsDetail> weakDetail(detail);
  // The callback has to reach the menu, which does not exist until its constructor returns, so it
  // captures a shared holder that is filled just afterwards. Both pointers are weak: a call after
  // either widget is gone skips that widget, and the holder does not own the menu.
  auto menuHolder = std::make_shared<QPointer<SettingsMenu>>();
  auto *menu = new SettingsMenu(
      SettingsSection::profile,
      [weakDetail, menuHolder](SettingsSection section) {
        if (weakDetail)
          weakDetail->setSection(section);
        if (*menuHolder)
          (*menuHolder)->setSelected(section);
      },
      body);
  *menuHolder = menu;
  menu->setFixedWidth(300);
  h->addWidget(menu);
  h->addWidget(detail, 1);
  return body;
}

} // namespace

void openSettings() {
  Navigator *navigator = navigatorKey().navigator();
  if (!navigator)
    return;
  // Over the main window, its own Settings section (or settings page when narrow) answers.
  if (navigator->top() == navigator->root()) {
    // The root may be the shell itself or a wrapper around it, so its children are searched too.
    auto *shell = qobject_cast<MainShell *>(navigator->root());
    if (!shell)
      shell = navigator->root()->findChild<MainShell *>();
    // A hidden shell could not show its section, so the request then goes on to a pushed page.
    if (shell && shell->isVisible()) {
      shell->openSettings();
      return;
    }
  }
  // Pressing the shortcut again would otherwise stack a second copy. Just the top page is
  // compared, by object name.
  if (navigator->top() && navigator->top()->objectName() == QLatin1String("settingsPage"))
    return;
  auto *page = new Page(QStringLiteral("Settings"), settingsBody());
  page->setObjectName(QStringLiteral("settingsPage"));
  navigator->push(page);
}

QAction *installSettingsEntry(QWidget *root) {
  auto *action = new QAction(QStringLiteral("Settings\u2026"), root);
  action->setObjectName(QStringLiteral("settingsAction"));
  action->setShortcut(QKeySequence(QStringLiteral("Ctrl+,")));
  action->setShortcutContext(Qt::ApplicationShortcut);
  action->setMenuRole(QAction::PreferencesRole);
  QObject::connect(action, &QAction::triggered, action, [] { openSettings(); });
  root->addAction(action);
  if (QMenuBar *bar = root->window()->findChild<QMenuBar *>()) {
    const QList<QAction *> top = bar->actions();
    if (!top.isEmpty() && top.first()->menu()) {
      QMenu *appMenu = top.first()->menu();
      const QList<QAction *> items = appMenu->actions();
      // Null makes insertAction append, which covers a menu without an About item and one where it
      // comes last. With About and Quit, `before` becomes Quit and the entry lands between them.
      QAction *before = nullptr;
      for (qsizetype i = 0; i < items.size(); ++i)
        if (items[i]->menuRole() == QAction::AboutRole)
          before = i + 1 < items.size() ? items[i + 1] : nullptr;
      appMenu->insertAction(before, action);
    }
  }
  return action;
}

} // namespace tallowmark
