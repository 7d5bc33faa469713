// The start-up log ("tallowmark.startup"): the steps of a start and when the first screen
// takes input, for the diagnostics and the end-to-end tests that wait on them.
#pragma once

#include <QLoggingCategory>

Q_DECLARE_LOGGING_CATEGORY(lcStartup)
