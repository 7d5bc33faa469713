// For tests that run a client on one CPU shared with busy threads: the CPU to pin it to, the
// busy threads, and the process's peak resident memory.
#pragma once

#include <QByteArray>
#include <QFile>

#include <atomic>
#include <sched.h>
#include <thread>
#include <vector>

namespace testsupport {

// The first CPU this process may run on.
inline int firstAllowedCpu() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof(set), &set) != 0)
    return 0;
  for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu)
    if (CPU_ISSET(cpu, &set))
      return cpu;
  return 0;
}

// The peak resident memory of this process (VmHWM) in KiB, or -1.
inline qint64 peakResidentKiB() {
  QFile status(QStringLiteral("/proc/self/status"));
  if (!status.open(QIODevice::ReadOnly))
    return -1;
  for (const QByteArray &line : status.readAll().split('\n'))
    if (line.startsWith("VmHWM:"))
      return line.mid(6).trimmed().split(' ').value(0).toLongLong();
  return -1;
}

// Threads that spin until this ends.
class BusyThreads {
public:
  explicit BusyThreads(int count) {
    for (int i = 0; i < count; ++i)
      m_threads.emplace_back([this] {
        volatile unsigned long spin = 0;
        while (!m_stop.load(std::memory_order_relaxed))
          spin = spin + 1;
      });
  }
  ~BusyThreads() {
    m_stop = true;
    for (std::thread &t : m_threads)
      t.join();
  }

private:
  std::atomic<bool> m_stop{false};
  std::vector<std::thread> m_threads;
};

} // namespace testsupport
