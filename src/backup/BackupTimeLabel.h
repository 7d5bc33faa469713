// The "Last backup" label of the stored backup time.
#pragma once

#include <QString>

namespace tallowmark {

// "Just now", "<n> minute(s) ago", "<n> hour(s) ago", "<n> day(s) ago" up to 6 days, then the
// local "yyyy-MM-dd HH:mm"; "Unknown" for a text that is not an ISO-8601 time.
QString formatBackupTime(const QString &stored);

} // namespace tallowmark
