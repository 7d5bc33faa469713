// Whether the lock screen covers the window, and the count of device-owner prompts now running.
#pragma once

#include <QObject>
#include <QString>

namespace tallowmark {

// The process-wide flag behind appLockActive(): false at start; only the lock gate writes it.
class AppLockState : public QObject {
  Q_OBJECT
public:
  static AppLockState &instance();
  bool value() const { return m_value; }
  void set(bool value);

  // App lock was found on with nothing that could unlock it (no PIN, no login password that can
  // be checked) and was turned off; the settings say so until it is on again.
  bool turnedOffWithoutKey() const { return m_turnedOffWithoutKey; }
  void setTurnedOffWithoutKey(bool value) { m_turnedOffWithoutKey = value; }
  static QString turnedOffWithoutKeyText();

signals:
  // Only when the value changes.
  void changed(bool value);

private:
  AppLockState() = default;
  bool m_value = false;
  bool m_turnedOffWithoutKey = false;
};

// True while the lock screen shows.
inline bool appLockActive() {
  return AppLockState::instance().value();
}

// Device-owner prompts started and not yet finished. Losing focus to one of them must not
// start the away timer of the lock.
int activePrompts();

// Raises the count for as long as it lives (also when the prompt ends with an error).
class ActivePromptScope {
public:
  ActivePromptScope();
  ~ActivePromptScope();
  ActivePromptScope(const ActivePromptScope &) = delete;
  ActivePromptScope &operator=(const ActivePromptScope &) = delete;
};

} // namespace tallowmark
