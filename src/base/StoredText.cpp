#include "StoredText.h"

#include "platform/Clock.h"

#include "platform/Preferences.h"

#include <QDebug>

#include <exception>

namespace tallowmark {

std::optional<QString> readStoredText(platform::Preferences &prefs, const QString &key, const char *store,
                                      const char *what) {
  try {
    std::optional<QString> text = prefs.getString(key);
    // A text saved by an editor may begin with a byte-order mark; JSON readers refuse it or,
    // worse, read it as part of the first key.
    if (text && text->startsWith(QChar(0xFEFF)))
      text->remove(0, 1);
    return text;
  } catch (const std::exception &e) {
    qDebug().noquote()
        << QStringLiteral("%1: cannot read the stored %2:").arg(QLatin1String(store), QLatin1String(what))
        << e.what();
    return std::nullopt;
  }
}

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
