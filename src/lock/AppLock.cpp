/*
 * Keeps two pieces of process-wide state: a flag whose setter signals real changes, and a plain
 * counter that scope objects raise and lower, so overlapping prompts add up.
 */
#include "AppLock.h"

namespace tallowmark {

namespace {
int g_activePrompts = 0;
} // namespace

AppLockState &AppLockState::instance() {
  // Allocated once and not deleted, so it stays usable during static destruction at exit.
  static AppLockState *s = new AppLockState;
  return *s;
}

void AppLockState::set(bool value) {
  if (value == m_value)
    return;
  m_value = value;
  emit changed(value);
}

QString AppLockState::turnedOffWithoutKeyText() {
  return QStringLiteral("App lock is off: no PIN is set and this device cannot check your login password. "
                        "Set a PIN to use App lock.");
}

int activePrompts() {
  return g_activePrompts;
}

ActivePromptScope::ActivePromptScope() {
  ++g_activePrompts;
}

ActivePromptScope::~ActivePromptScope() {
  --g_activePrompts;
}

} // namespace tallowmark
