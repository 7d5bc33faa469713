// The anchors the delivery figures are measured against, each in the run that measures them:
//   anchor_bench dht [count]          raw OpenDHT on loopback: put at one node → the listen
//                                     callback at another (three nodes, our network id)
//   anchor_bench fsync DIR [count]    append ~300 bytes to a file in DIR and fdatasync it
//   anchor_bench read FILE [count]    read FILE whole, from the page cache (one read first)
//   anchor_bench load DIR [seconds]   the disk load: writes 8 MiB, syncs, again and again
// Each prints one line: median, p95, min (milliseconds) or, for the load, bytes written.
#include "net/Protocol.h"

#include <opendht/dhtrunner.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

double ms(Clock::duration d) {
  return std::chrono::duration<double, std::milli>(d).count();
}

// Takes the samples by value because it sorts them. There must be at least one, since the
// percentiles and the minimum index into the vector.
void report(const char *what, std::vector<double> v) {
  std::sort(v.begin(), v.end());
  auto pct = [&](double p) {
    // Nearest rank on the sorted samples. With 200 of them, p95 gives 0.95 * 199 + 0.5 = 189.55,
    // so index 189; the median gives index 100, the upper of the two middle ones.
    return v[std::min(v.size() - 1, static_cast<size_t>(p * (v.size() - 1) + 0.5))];
  };
  std::printf("%s: median %.3f ms, p95 %.3f ms, min %.3f ms (%zu)\n", what, pct(0.5), pct(0.95), v.front(),
              v.size());
}

std::unique_ptr<dht::DhtRunner> node() {
  auto r = std::make_unique<dht::DhtRunner>();
  dht::DhtRunner::Config cfg;
  cfg.dht_config.node_config.network = core::net::kNetworkId;
  // -1 lifts OpenDHT's request limits, which would otherwise throttle a burst of puts and show up
  // as latency.
  cfg.dht_config.node_config.max_req_per_sec = -1;
  cfg.dht_config.node_config.max_peer_req_per_sec = -1;
  cfg.threaded = true;
  // Port 0 lets the system pick a free one, so the caller has to ask for the bound port before
  // others can bootstrap from it.
  r->run(0, cfg);
  return r;
}

int dhtAnchor(int count) {
  auto boot = node();
  auto a = node();
  auto b = node();
  const std::string port = std::to_string(boot->getBoundPort(AF_INET));
  a->bootstrap("127.0.0.1", port);
  b->bootstrap("127.0.0.1", port);
  // Waits until each end counts both other nodes as good, at most 500 * 10 ms = 5 s, and goes on
  // either way.
  for (int i = 0;
       i < 500 && (a->getNodesStats(AF_INET).good_nodes < 2 || b->getNodesStats(AF_INET).good_nodes < 2); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  const dht::InfoHash key = dht::InfoHash::get("anchor/mailbox");
  std::mutex m;
  std::condition_variable cv;
  // Arrival time by message number, guarded by m. A default time_point means the value has not
  // arrived.
  std::vector<Clock::time_point> seen(static_cast<size_t>(count));
  std::atomic<int> got{0};
  b->listen(key, [&](const std::vector<std::shared_ptr<dht::Value>> &values) {
    // Taken before the lock and the loop, so waiting for the mutex does not count as delivery
    // time. Values of one batch share it.
    auto now = Clock::now();
    for (const auto &v : values) {
      if (v->data.size() < 4)
        continue;
      int i = 0;
      std::memcpy(&i, v->data.data(), 4);
      // The number comes from the network data, so it is checked before it is used as an index.
      if (i >= 0 && i < count) {
        std::lock_guard l(m);
        seen[static_cast<size_t>(i)] = now;
        ++got;
      }
    }
    cv.notify_all();
    // Returning true keeps the subscription alive for the next values.
    return true;
  });
  // Gives the listen time to settle at the nodes before the first put is timed.
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  std::vector<double> lat;
  for (int i = 0; i < count; ++i) {
    std::vector<uint8_t> data(300, 'x');
    // The first four bytes carry the message number that the listener reads back; sender and
    // listener share a process, so byte order does not matter.
    std::memcpy(data.data(), &i, 4);
    auto v = std::make_shared<dht::Value>(data);
    std::promise<bool> done;
    auto f = done.get_future();
    const auto t0 = Clock::now();
    a->put(key, v, [&](bool ok) { done.set_value(ok); });
    f.wait_for(std::chrono::seconds(5));
    std::unique_lock l(m);
    // One value is in flight at a time: the next put starts after this one was seen or 5 s have
    // passed. A value that never came adds no sample, so the count in the report shows the losses.
    cv.wait_for(l, std::chrono::seconds(5),
                [&] { return seen[static_cast<size_t>(i)] != Clock::time_point{}; });
    if (seen[static_cast<size_t>(i)] != Clock::time_point{})
      lat.push_back(ms(seen[static_cast<size_t>(i)] - t0));
  }
  // The nodes are stopped explicitly because the listener uses m, cv and seen by reference, and
  // these are declared after the nodes and so destroyed before them.
  a->join();
  b->join();
  boot->join();
  if (lat.empty()) {
    std::fprintf(stderr, "no value arrived\n");
    return 1;
  }
  report("raw OpenDHT put -> listen", lat);
  return 0;
}

int fsyncAnchor(const std::string &dir, int count) {
  const std::string path = dir + "/fsync-probe";
  // Truncated once, then appended to: every write grows the file, so fdatasync has to bring the
  // new size to the disk as well as the data.
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_APPEND | O_CLOEXEC, 0600);
  if (fd < 0) {
    std::perror(path.c_str());
    return 1;
  }
  std::string line(300, 'x');
  line.back() = '\n';
  std::vector<double> lat;
  for (int i = 0; i < count; ++i) {
    const auto t0 = Clock::now();
    if (::write(fd, line.data(), line.size()) != static_cast<ssize_t>(line.size()) || ::fdatasync(fd) != 0) {
      std::perror("write");
      return 1;
    }
    lat.push_back(ms(Clock::now() - t0));
    // Lies outside the timed span and spaces the appends out.
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  ::close(fd);
  ::unlink(path.c_str());
  report("append 300 B + fdatasync", lat);
  return 0;
}

int readAnchor(const std::string &path, int count) {
  std::vector<double> lat;
  std::vector<char> buf(1 << 20);
  size_t bytes = 0;
  // Runs count + 1 times: a count of 10 makes 11 reads and keeps 10 samples. Each sample covers
  // open, read, the copy into the string and close.
  for (int i = 0; i <= count; ++i) {
    const auto t0 = Clock::now();
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
      std::perror(path.c_str());
      return 1;
    }
    std::string all;
    ssize_t n;
    while ((n = ::read(fd, buf.data(), buf.size())) > 0)
      all.append(buf.data(), static_cast<size_t>(n));
    ::close(fd);
    bytes = all.size();
    if (i > 0) // the first read may come from the disk
      lat.push_back(ms(Clock::now() - t0));
  }
  char what[96];
  std::snprintf(what, sizeof what, "read %.1f MB from the page cache", bytes / 1e6);
  report(what, lat);
  return 0;
}

int loadGenerator(const std::string &dir, int seconds) {
  const std::string path = dir + "/disk-load";
  std::vector<char> chunk(8 << 20, 'L');
  const auto end = Clock::now() + std::chrono::seconds(seconds);
  size_t written = 0;
  while (Clock::now() < end) {
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) {
      std::perror(path.c_str());
      return 1;
    }
    // A pass writes up to 8 chunks of 8 MiB, then reopening truncates the file, so it stays within
    // 64 MiB however long the load runs. The deadline is checked before each chunk, so the last
    // write and sync may run past it.
    for (int i = 0; i < 8 && Clock::now() < end; ++i) {
      if (::write(fd, chunk.data(), chunk.size()) > 0)
        written += chunk.size();
      ::fdatasync(fd);
    }
    ::close(fd);
  }
  ::unlink(path.c_str());
  std::printf("disk load: %.0f MB written in %d s\n", written / 1e6, seconds);
  return 0;
}

} // namespace

int main(int argc, char **argv) {
  const std::string what = argc > 1 ? argv[1] : "";
  auto num = [&](int i, int def) { return argc > i ? std::atoi(argv[i]) : def; };
  if (what == "dht")
    return dhtAnchor(num(2, 200));
  if (what == "fsync" && argc > 2)
    return fsyncAnchor(argv[2], num(3, 200));
  if (what == "read" && argc > 2)
    return readAnchor(argv[2], num(3, 10));
  if (what == "load" && argc > 2)
    return loadGenerator(argv[2], num(3, 60));
  // Also reached when DIR or FILE is absent. Exit code 2 marks wrong usage, 1 a measurement that
  // failed.
  std::fprintf(
      stderr,
      "usage: anchor_bench dht [count] | fsync DIR [count] | read FILE [count] | load DIR [seconds]\n");
  return 2;
}
