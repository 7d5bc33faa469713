/*
 * Defines the start-up log category, whose messages below warning level are off by default.
 */
#include "StartupLog.h"

Q_LOGGING_CATEGORY(lcStartup, "tallowmark.startup", QtWarningMsg)
