#include "SelfUpdateNative.h"

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <thread>
#include <unistd.h>

namespace platform {

namespace {

bool parsePid(const char *text, pid_t &pid) {
  if (!text || !*text)
    return false;
  char *end = nullptr;
  errno = 0;
  const long v = std::strtol(text, &end, 10);
  if (errno != 0 || *end != '\0' || v <= 1 || v > 0x3FFFFFFF)
    return false;
  pid = pid_t(v);
  return true;
}

bool alive(pid_t pid) {
  return ::kill(pid, 0) == 0 || errno == EPERM;
}

} // namespace

bool ApplicationRestarter::awaitRestartParentExitIfRequested() {
  const bool goOn = awaitRestartParentExitIfRequested(std::getenv(kRestartParentEnv), kParentWaitMs);
  // The hand-over is this launch's alone: a child process must not wait for the same parent.
  if (goOn)
    ::unsetenv(kRestartParentEnv);
  return goOn;
}

bool ApplicationRestarter::awaitRestartParentExitIfRequested(const char *envValue, int waitMs) {
  if (envValue == nullptr)
    return true;
  pid_t pid = 0;
  if (!parsePid(envValue, pid) || pid == ::getpid())
    return false;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMs);
#ifdef SYS_pidfd_open
  // A process descriptor becomes readable when the process ends, without polling its id.
  const int fd = int(::syscall(SYS_pidfd_open, pid, 0));
  if (fd >= 0) {
    pollfd p{fd, POLLIN, 0};
    const int rc = ::poll(&p, 1, waitMs);
    ::close(fd);
    return rc == 1;
  }
  if (errno == ESRCH)
    return true;
#endif
  while (alive(pid)) {
    if (std::chrono::steady_clock::now() >= deadline)
      return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

} // namespace platform
