// tessary-install-helper: commits a prepared install once the program has quit. The incoming
// tree and the install folder are swapped in one renameat2(RENAME_EXCHANGE), so the install
// folder holds the whole old tree or the whole new one at every instant; the journal records
// each step so that a recovery after a crash can tell which.
//
//   tessary-install-helper --journal <path> --lock-fd <n> --pid-fd <n> --wait-ms <n>
//
// The lock descriptor holds the journal's flock for the helper's life; the process descriptor
// refers to the program that must end first.
#include "InstallJournal.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <ftw.h>
#include <poll.h>
#include <spawn.h>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>
#include <vector>

extern char **environ;

using tessary::native::InstallJournal;

namespace {

int removeEntry(const char *path, const struct stat *, int type, struct FTW *) {
  return type == FTW_DP ? ::rmdir(path) : ::unlink(path);
}

// Removes a tree without following links in it.
void removeTree(const std::string &path) {
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0)
    return;
  if (S_ISDIR(info.st_mode))
    ::nftw(path.c_str(), removeEntry, 16, FTW_DEPTH | FTW_PHYS);
  else
    ::unlink(path.c_str());
}

#ifdef TESSARY_HELPER_TEST_HOOKS
// Test builds only: stop for good after a step so a test can kill the helper there.
void pauseAfter(const char *step, const std::string &journal) {
  const char *at = std::getenv("TESSARY_HELPER_PAUSE_AT");
  if (!at || std::strcmp(at, step) != 0)
    return;
  if (FILE *marker = std::fopen((journal + ".paused").c_str(), "w")) {
    std::fprintf(marker, "%d\n", int(::getpid()));
    std::fclose(marker);
  }
  for (;;)
    ::pause();
}

int exchangeDirectories(const char *a, const char *b) {
  if (const char *forced = std::getenv("TESSARY_HELPER_EXCHANGE_ERRNO")) {
    errno = std::atoi(forced);
    return -1;
  }
  return ::renameat2(AT_FDCWD, a, AT_FDCWD, b, RENAME_EXCHANGE);
}
#else
void pauseAfter(const char *, const std::string &) {}

int exchangeDirectories(const char *a, const char *b) {
  return ::renameat2(AT_FDCWD, a, AT_FDCWD, b, RENAME_EXCHANGE);
}
#endif

bool record(const std::string &path, InstallJournal &journal, const char *state, const char *code,
            const std::string &detail = {}) {
  journal.state = state;
  journal.resultCode = code;
  journal.detail = detail;
  std::string error;
  if (!tessary::native::writeJournal(path, journal, error)) {
    std::fprintf(stderr, "tessary-install-helper: %s\n", error.c_str());
    return false;
  }
  return true;
}

// Whether the process behind the descriptor ended within the time.
bool awaitExit(int pidFd, int waitMs) {
  timespec start{};
  ::clock_gettime(CLOCK_MONOTONIC, &start);
  for (;;) {
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    const long elapsed = (now.tv_sec - start.tv_sec) * 1000 + (now.tv_nsec - start.tv_nsec) / 1000000;
    pollfd p{pidFd, POLLIN, 0};
    const int rc = ::poll(&p, 1, int(std::max(0L, waitMs - elapsed)));
    if (rc > 0)
      return true;
    if (rc == 0)
      return false;
    if (errno != EINTR)
      return false;
  }
}

} // namespace

int main(int argc, char **argv) {
  std::string journalPath;
  int lockFd = -1, pidFd = -1, waitMs = 120000;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string key = argv[i];
    if (key == "--journal")
      journalPath = argv[i + 1];
    else if (key == "--lock-fd")
      lockFd = std::atoi(argv[i + 1]);
    else if (key == "--pid-fd")
      pidFd = std::atoi(argv[i + 1]);
    else if (key == "--wait-ms")
      waitMs = std::atoi(argv[i + 1]);
  }
  if (journalPath.empty() || lockFd < 0 || pidFd < 0)
    return 2;
  // Neither descriptor may reach the relaunched program.
  ::fcntl(lockFd, F_SETFD, FD_CLOEXEC);
  ::fcntl(pidFd, F_SETFD, FD_CLOEXEC);

  std::optional<InstallJournal> read = tessary::native::readJournal(journalPath);
  if (!read || read->state != "prepared")
    return 2;
  InstallJournal journal = *read;
  const std::string &install = journal.installDirectory;
  const std::string &incoming = journal.incomingDirectory;

  if (!awaitExit(pidFd, waitMs)) {
    removeTree(incoming);
    record(journalPath, journal, "cancelled", "succeeded", "The program did not exit in time.");
    return 1;
  }
  ::close(pidFd);

  if (!record(journalPath, journal, "commitAccepted", "accepted"))
    return 1;
  pauseAfter("commitAccepted", journalPath);

  struct stat installInfo {};
  if (::lstat(install.c_str(), &installInfo) == 0)
    ::chmod(incoming.c_str(), installInfo.st_mode & 07777);
  if (exchangeDirectories(incoming.c_str(), install.c_str()) != 0) {
    const std::string reason = std::strerror(errno);
    removeTree(incoming);
    record(journalPath, journal, "cancelled", "rejected",
           "The install folder could not be exchanged atomically: " + reason);
    return 1;
  }
  pauseAfter("exchanged", journalPath);

  // The old tree is kept once, as the previous install.
  removeTree(journal.previousDirectory);
  std::string detail;
  if (::rename(incoming.c_str(), journal.previousDirectory.c_str()) != 0)
    detail = std::string("The previous install was left at the incoming path: ") + std::strerror(errno);
  pauseAfter("previousKept", journalPath);

  if (!record(journalPath, journal, "completed", "succeeded", detail))
    return 1;
  pauseAfter("completed", journalPath);

  const std::string program = install + "/bin/tallowmark";
  std::vector<std::string> arguments{program};
  arguments.insert(arguments.end(), journal.arguments.begin(), journal.arguments.end());
  std::vector<char *> argvOut;
  for (std::string &a : arguments)
    argvOut.push_back(a.data());
  argvOut.push_back(nullptr);
  std::vector<std::string> environment;
  for (char **e = environ; *e; ++e)
    if (std::strncmp(*e, "TESSARY_RESTART_PARENT_PID=", 27) != 0)
      environment.emplace_back(*e);
  environment.push_back("TESSARY_RESTART_PARENT_PID=" + std::to_string(::getpid()));
  std::vector<char *> envOut;
  for (std::string &e : environment)
    envOut.push_back(e.data());
  envOut.push_back(nullptr);

  pid_t child = 0;
  const int spawned = ::posix_spawn(&child, program.c_str(), nullptr, nullptr, argvOut.data(), envOut.data());
  if (spawned != 0) {
    record(journalPath, journal, "completed", "relaunchFailure",
           std::string("The program could not be started again: ") + std::strerror(spawned));
    return 1;
  }
  return 0;
}
