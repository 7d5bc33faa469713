// Whether the application's window is in the foreground; the screens' timers, the lock and the
// browser fill follow it.
#pragma once

#include <QObject>
#include <optional>

namespace tallowmark {

class AppFocus : public QObject {
  Q_OBJECT
public:
  static AppFocus &instance();

  // True until the platform says otherwise.
  bool value() const { return m_forced ? *m_forced : m_value; }
  bool started() const { return m_started; }

  // Follows the application's state from now on; later calls do nothing.
  void start();

  // Test hook: holds the value at the given one (nullopt follows the platform again).
  void forceForTesting(std::optional<bool> value);
  // Test hook: as if the platform reported the window active or not.
  void applyPlatformStateForTesting(bool active) { setValue(active); }

signals:
  // Only when the value changes.
  void changed();

private:
  AppFocus() = default;
  void setValue(bool v);

  bool m_value = true;
  bool m_started = false;
  std::optional<bool> m_forced;
};

} // namespace tallowmark
