/*
 * Reads counters the kernel keeps: memory, threads and CPU time of this process, bytes and packets
 * of the loopback interface. The readings are running totals or momentary values, so a cost or a
 * rate comes from subtracting two samples. /proc/net/dev shows the network namespace the reader is
 * in, so isolateNetwork() has to come before the first loopback sample that is to be compared with
 * a later one.
 */
#include "ProcStats.h"

#include <fcntl.h>
#include <net/if.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

namespace simnet {

namespace {

// Without O_CREAT a missing file is a failure. The text goes out in one write(), because the
// kernel takes an id map whole or not at all; a short write counts as failed.
bool writeFile(const char *path, const std::string &text) {
  int fd = open(path, O_WRONLY | O_CLOEXEC);
  if (fd < 0)
    return false;
  bool ok = write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  close(fd);
  return ok;
}

} // namespace

ProcSample sampleSelf() {
  ProcSample s;
  std::ifstream in("/proc/self/status");
  for (std::string line; std::getline(in, line);) {
    // A line such as "VmRSS:    5120 kB" splits into the key with its colon and 5120; the unit is
    // left unread.
    std::istringstream f(line);
    std::string key;
    uint64_t value = 0;
    f >> key >> value;
    if (key == "VmRSS:")
      s.rssKb = value;
    else if (key == "Threads:")
      s.threads = value;
  }
  rusage ru{};
  getrusage(RUSAGE_SELF, &ru);
  s.cpuSeconds = static_cast<double>(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) +
                 static_cast<double>(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
  return s;
}

LoopbackSample sampleLoopback() {
  LoopbackSample s;
  std::ifstream in("/proc/net/dev");
  for (std::string line; std::getline(in, line);) {
    auto colon = line.find(':');
    if (colon == std::string::npos)
      continue;
    std::string name = line.substr(0, colon);
    // The kernel pads short interface names with spaces on the left.
    name.erase(0, name.find_first_not_of(' '));
    if (name != "lo")
      continue;
    std::istringstream f(line.substr(colon + 1));
    // The first two columns after the colon are the received bytes and packets.
    f >> s.bytes >> s.packets;
  }
  return s;
}

bool isolateNetwork() {
  uid_t uid = getuid();
  gid_t gid = getgid();
  // The new user namespace is what gives an unprivileged process the rights over the new network
  // namespace, so both are asked for in one call.
  if (unshare(CLONE_NEWUSER | CLONE_NEWNET) != 0)
    return false;
  // Keep our own ids inside the namespace, so files we make stay ours.
  writeFile("/proc/self/setgroups", "deny");
  writeFile("/proc/self/uid_map", std::to_string(uid) + " " + std::to_string(uid) + " 1");
  writeFile("/proc/self/gid_map", std::to_string(gid) + " " + std::to_string(gid) + " 1");
  // A new namespace's loopback starts down.
  int s = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (s < 0)
    return false;
  ifreq ifr{};
  std::strncpy(ifr.ifr_name, "lo", IFNAMSIZ - 1);
  // The present flags are read first, so that setting them back adds to them instead of clearing
  // the others.
  bool up = ioctl(s, SIOCGIFFLAGS, &ifr) == 0;
  ifr.ifr_flags = static_cast<short>(ifr.ifr_flags | IFF_UP | IFF_RUNNING);
  up = up && ioctl(s, SIOCSIFFLAGS, &ifr) == 0;
  close(s);
  return up;
}

} // namespace simnet
