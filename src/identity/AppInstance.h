// The "--instance" start option: a named instance gets its own data directory, preference key
// space and peer listen port.
#pragma once

#include <QString>
#include <QStringList>

#include <optional>

namespace tallowmark {

class AppInstance {
public:
  // The sanitised name of the last "--instance=<name>" or "--instance <name>", or none.
  static std::optional<QString> parse(const QStringList &arguments);
  // Lower case, runs of characters outside a-z 0-9 . _ - as one "-", no "-" at either end;
  // none when nothing usable is left (or for "." and "..").
  static std::optional<QString> sanitize(const std::optional<QString> &text);
  // Remembers the name and gives a named instance its own preference key prefix. Runs before
  // anything reads or writes a preference.
  static void configure(const std::optional<QString> &name);
  // None for the default instance.
  static std::optional<QString> id();
};

} // namespace tallowmark
