/*
 * Turns the instance option into a name fit for a folder and keeps it for the whole process.
 * parse() passes its find through sanitize(); configure() stores what it is given unchecked, for
 * id() to return.
 */
#include "AppInstance.h"

#include "platform/Preferences.h"

namespace tallowmark {

namespace {

std::optional<QString> &currentId() {
  static std::optional<QString> id;
  return id;
}

bool allowed(QChar c) {
  const char16_t u = c.unicode();
  return (u >= 'a' && u <= 'z') || (u >= '0' && u <= '9') || u == '.' || u == '_' || u == '-';
}

} // namespace

std::optional<QString> AppInstance::parse(const QStringList &arguments) {
  static const QString withValue = QStringLiteral("--instance=");
  static const QString bare = QStringLiteral("--instance");
  std::optional<QString> candidate;
  for (qsizetype i = 0; i < arguments.size(); ++i) {
    const QString &arg = arguments.at(i);
    if (arg.startsWith(withValue))
      candidate = arg.mid(withValue.size());
    else if (arg == bare && i + 1 < arguments.size())
      candidate = arguments.at(i + 1); // examined again as an argument of its own
  }
  // Only the last candidate counts: "--instance=a --instance=" gives none, not "a".
  return sanitize(candidate);
}

std::optional<QString> AppInstance::sanitize(const std::optional<QString> &text) {
  if (!text)
    return std::nullopt;
  const QString lowered = text->trimmed().toLower();
  QString out;
  out.reserve(lowered.size());
  bool inRun = false;
  // For example, " My  Work!! " is "my  work!!" by now, becomes "my-work-" here and "my-work"
  // after the trim below. A "-" in the text is an allowed character and ends a run, so "a -b"
  // gives "a--b".
  for (QChar c : lowered) {
    if (allowed(c)) {
      out.append(c);
      inRun = false;
    } else if (!inRun) {
      out.append(QLatin1Char('-'));
      inRun = true;
    }
  }
  qsizetype start = 0;
  qsizetype end = out.size();
  while (start < end && out.at(start) == QLatin1Char('-'))
    ++start;
  while (end > start && out.at(end - 1) == QLatin1Char('-'))
    --end;
  out = out.mid(start, end - start);
  // As a folder name, "." or ".." would lead to the parent's own folder or above it.
  if (out.isEmpty() || out == QLatin1String(".") || out == QLatin1String(".."))
    return std::nullopt;
  return out;
}

void AppInstance::configure(const std::optional<QString> &name) {
  currentId() = name;
  // The name "work" adds "inst.work." to the default prefix; without a name the prefix is left
  // alone.
  if (name)
    platform::Preferences::instance().setKeyPrefix(platform::Preferences::defaultPrefix() +
                                                   QStringLiteral("inst.") + *name + QStringLiteral("."));
}

std::optional<QString> AppInstance::id() {
  return currentId();
}

} // namespace tallowmark
