// The pages of the settings sections, built from the row kit. host is the detail that shows the
// page: it outlives the page (which is built again after every change), so the flows started from
// a row use it as their context.
#pragma once

#include "SettingsSection.h"

#include <functional>

class QWidget;

namespace tallowmark {

QWidget *buildSettingsPage(SettingsSection section, QWidget *host);

QWidget *profilePage(QWidget *host);
QWidget *generalPage(QWidget *host);
QWidget *appearancePage(QWidget *host);
QWidget *notificationsPage(QWidget *host);
QWidget *chatsPage(QWidget *host);
QWidget *dataUsagePage(QWidget *host);
QWidget *signingPage(QWidget *host);
QWidget *accountPage(QWidget *host);
QWidget *privacyPage(QWidget *host);
QWidget *advancedPage(QWidget *host);
// Sections whose pages come with features of their own that this build does not have yet.
QWidget *notBuiltPage(SettingsSection section);

// The Browsers page belongs to browser fill, which builds on these screens: the application
// installs its builder here. Without one the section says it is not built.
using SettingsPageBuilder = std::function<QWidget *()>;
void setBrowsersPageBuilder(SettingsPageBuilder builder);

} // namespace tallowmark
