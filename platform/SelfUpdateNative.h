// The self-update component's native side as the host uses it before anything else starts.
#pragma once

namespace platform {

class ApplicationRestarter {
public:
  // A relaunch after an install names the process that started it in this environment
  // variable; that process must be gone before this one may open the data directory.
  static constexpr const char *kRestartParentEnv = "TESSARY_RESTART_PARENT_PID";
  // How long a relaunch waits for the process that started it.
  static constexpr int kParentWaitMs = 30000;

  // True to go on starting: no hand-over is pending, or the previous process has ended. False
  // when the hand-over is malformed or the previous process is still running after the wait.
  // Going on removes the variable from the environment, so no child process inherits it.
  static bool awaitRestartParentExitIfRequested();
  static bool awaitRestartParentExitIfRequested(const char *envValue, int waitMs);
};

} // namespace platform
