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

// The page of a section built by a library above this one (the application registers it at
// start-up); such a section shows notBuiltPage until one is registered.
using SettingsPageFactory = std::function<QWidget *(QWidget *host)>;
void registerSettingsPage(SettingsSection section, SettingsPageFactory factory);

} // namespace tallowmark
