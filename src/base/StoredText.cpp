/*
 * Copies a stored text to a second preference key stamped to the millisecond, so copies made at
 * different moments stay side by side. The original key is not touched, and a std::exception from
 * the write ends in the debug log, not at the caller.
 */
#include "StoredText.h"

#include "platform/Clock.h"

#include "platform/Preferences.h"

#include <QDebug>

#include <exception>

namespace tallowmark {

void keepUnreadableText(platform::Preferences &prefs, const QString &key, const QString &text,
                        const char *store) {
  const QString side = key + QStringLiteral(".unreadable-") +
                       Clock::instance().now().toString(QStringLiteral("yyyyMMddTHHmmsszzz"));
  try {
    prefs.setString(side, text);
    qDebug().noquote() << QString::fromLatin1(store) +
                              QStringLiteral(": kept the stored text as it was under")
                       << side;
  } catch (const std::exception &e) {
    qDebug().noquote() << QString::fromLatin1(store) +
                              QStringLiteral(": could not keep the stored text aside:")
                       << e.what();
  }
}

} // namespace tallowmark
