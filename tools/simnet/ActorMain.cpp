// tallowmark-simnet-actor: one installation of the simulated network, driven by
// tallowmark-simnet over its stdin and stdout. It runs the core through the core's C interface
// as the application does: identities of its own, a full peer for the first of them, the light
// connection, and one-to-one messages sent with msgSend and drained with msgCheckDirect (on the
// full peer's messageStored events) and msgCheck (polled). Every send and every drained message
// is reported as one JSON line with the system-wide monotonic time, so the driver can match
// them across processes.
//
// Commands, one a line: "peers VLAD..." (possible recipients), "go RATE SEED", "away", "back",
// "stop" (no more sends), "counts" (report the counters), "finish" (report them and quit).
#include "WireCount.h"

#include "bridge/SyncClient.h"

#include <nlohmann/json.hpp>

#include <poll.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <map>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

using platform::bridge::Bytes;
using platform::bridge::SyncClient;
using platform::bridge::WireReader;
using platform::bridge::WireWriter;
using Frame = platform::bridge::SyncFrame;
using json = nlohmann::json;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

namespace {

struct Identity {
  std::string folder, vlad, logId;
  Bytes primary, encrypt;
};

int64_t nowNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count();
}

void emit(const json &line) {
  std::string s = line.dump() + "\n";
  std::fwrite(s.data(), 1, s.size(), stdout);
  std::fflush(stdout);
}

void note(const std::string &text) {
  emit({{"ev", "note"}, {"t", nowNs()}, {"text", text}});
}

Frame call(int32_t id, const WireWriter &w, std::chrono::milliseconds timeout = 30s) {
  auto f = SyncClient::instance().tryCall(id, w.data(), timeout);
  if (!f)
    throw std::runtime_error("no answer from core function " + std::to_string(id));
  return *f;
}

Frame must(int32_t id, const WireWriter &w, const char *what) {
  Frame f = call(id, w);
  if (!f.ok())
    throw std::runtime_error(std::string(what) + ": " + f.textOr("(no text)"));
  return f;
}

Identity generate(const std::string &folder) {
  WireWriter w;
  w.text(folder);
  Frame f = must(21, w, "generateIdentity");
  WireReader r(f.payload);
  Identity id;
  id.folder = folder;
  id.vlad = r.text();
  r.text();
  r.u32();
  id.logId = r.text();
  id.primary = r.bytes();
  r.bytes();
  id.encrypt = r.bytes();
  return id;
}

// DHT requests this process sent while calls of one kind ran. The nodes' own upkeep runs on
// other threads meanwhile; its share is small against a lookup's requests.
struct CallCost {
  uint64_t calls = 0;
  std::map<std::string, uint64_t> requests;
  void add(const simnet::WireCounts &before, const simnet::WireCounts &after) {
    ++calls;
    for (const auto &[kind, n] : after.requests) {
      auto it = before.requests.find(kind);
      requests[kind] += n - (it == before.requests.end() ? 0 : it->second);
    }
  }
  json toJson() const { return {{"calls", calls}, {"requests", requests}}; }
};

class Actor {
public:
  Actor(std::string dir, int index, int ids, std::vector<std::string> bootstrap, int pollMs)
      : m_dir(std::move(dir)), m_index(index), m_idCount(ids), m_bootstrap(std::move(bootstrap)),
        m_pollEvery(pollMs) {}

  void setUp() {
    SyncClient::instance().tryCall(26, {}, 5s); // initApp
    for (int i = 0; i < m_idCount; ++i)
      m_ids.push_back(generate(m_dir + "/id" + std::to_string(i)));
    SyncClient::instance().openStream(38, [this](const Frame &f) { onPeerEvent(f); });
    connect();
    json vlads = json::array();
    for (const auto &id : m_ids)
      vlads.push_back(id.vlad);
    emit({{"ev", "ready"}, {"t", nowNs()}, {"vlads", vlads}, {"peerPort", m_peerPort}});
  }

  // The installation comes on line: its full peer, then the light connection through it, then
  // the identity records.
  void connect() {
    WireWriter start;
    start.text(m_ids[0].folder);
    start.text("127.0.0.1");
    start.u16(0);
    start.length(m_bootstrap.size());
    for (const auto &b : m_bootstrap)
      start.text(b);
    start.flag(false);
    Frame f = must(42, start, "peerNodeStart");
    WireReader r(f.payload);
    r.flag();
    r.flag();
    r.text();
    r.text();
    r.text();
    m_peerPort = r.u16();
    std::string list = "/ip4/127.0.0.1/udp/" + std::to_string(m_peerPort);
    for (const auto &b : m_bootstrap)
      list += " " + b;
    WireWriter conn;
    conn.text(m_ids[0].folder);
    conn.text(list);
    must(31, conn, "netConnect");
    for (const auto &id : m_ids) {
      WireWriter p;
      p.text(id.folder);
      // The node keeps announcing the record after a failed first put, and the application
      // goes on; so does this, after one more try.
      for (int attempt = 1; attempt <= 2; ++attempt) {
        auto t0 = Clock::now();
        Frame f = call(35, p);
        if (f.ok())
          break;
        note(
            "netPublishIdentity, attempt " + std::to_string(attempt) + " after " +
            std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t0).count()) +
            " ms: " + f.textOr("(no text)"));
      }
    }
    m_online = true;
  }

  void disconnect() {
    m_online = false;
    must(43, WireWriter(), "peerNodeStop");
    must(32, WireWriter(), "netDisconnect");
  }

  int run() {
    auto nextPoll = Clock::now() + m_pollEvery;
    size_t pollNext = 0;
    for (;;) {
      if (!readCommands())
        return 0;
      if (!m_online)
        continue;
      if (m_directDue.exchange(false))
        drain(0, true);
      auto now = Clock::now();
      if (m_sending && now >= m_nextSend) {
        sendOne();
        // A send that took longer than the interval is not made up for by a burst.
        m_nextSend = std::max(m_nextSend + m_sendEvery, Clock::now());
      }
      if (now >= nextPoll) {
        drain(pollNext, false);
        pollNext = (pollNext + 1) % m_ids.size();
        nextPoll = Clock::now() + m_pollEvery / static_cast<int>(m_ids.size());
      }
    }
  }

private:
  void onPeerEvent(const Frame &f) {
    if (!f.ok())
      return;
    try {
      WireReader r(f.payload);
      int32_t kind = r.i32();
      std::string logId = r.text();
      if (kind == 0 && logId == m_ids[0].logId)
        m_directDue = true;
    } catch (const std::exception &) {
    }
  }

  // False once stdin ends or "finish" came. Waits at most a few milliseconds for input.
  bool readCommands() {
    pollfd p{0, POLLIN, 0};
    if (poll(&p, 1, m_directDue ? 0 : 5) <= 0)
      return true;
    char buf[65536];
    ssize_t n = read(0, buf, sizeof(buf));
    if (n <= 0)
      return false;
    m_input.append(buf, static_cast<size_t>(n));
    for (auto nl = m_input.find('\n'); nl != std::string::npos; nl = m_input.find('\n')) {
      std::string line = m_input.substr(0, nl);
      m_input.erase(0, nl + 1);
      if (!command(line))
        return false;
    }
    return true;
  }

  bool command(const std::string &line) {
    std::istringstream in(line);
    std::string word;
    in >> word;
    try {
      if (word == "peers") {
        for (std::string v; in >> v;)
          m_recipients.push_back(v);
      } else if (word == "go") {
        double rate = 1;
        uint32_t seed = 1;
        in >> rate >> seed;
        m_rng.seed(seed);
        m_sendEvery = std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(1.0 / rate));
        // Spread the installations' sends over the first interval.
        std::uniform_real_distribution<double> phase(0, 1);
        m_nextSend = Clock::now() + std::chrono::duration_cast<Clock::duration>(m_sendEvery * phase(m_rng));
        m_sending = true;
      } else if (word == "stop") {
        m_sending = false;
      } else if (word == "away") {
        disconnect();
        emit({{"ev", "away"}, {"t", nowNs()}});
      } else if (word == "back") {
        connect();
        emit({{"ev", "back"}, {"t", nowNs()}});
        // What came in while away: the full peer's listen brings the stored items back, and
        // the network drain reads every mailbox once.
        for (size_t i = 0; i < m_ids.size(); ++i)
          drain(i, false);
        drain(0, true);
      } else if (word == "counts") {
        report("counts");
      } else if (word == "finish") {
        report("stats");
        return false;
      }
    } catch (const std::exception &e) {
      note(word + ": " + e.what());
    }
    return true;
  }

  void sendOne() {
    std::vector<std::string> others;
    std::uniform_int_distribution<size_t> fromPick(0, m_ids.size() - 1);
    const Identity &from = m_ids[fromPick(m_rng)];
    for (const auto &v : m_recipients)
      if (v != from.vlad)
        others.push_back(v);
    if (others.empty())
      return;
    std::uniform_int_distribution<size_t> toPick(0, others.size() - 1);
    const std::string &to = others[toPick(m_rng)];
    std::string id = std::to_string(m_index) + "-" + std::to_string(++m_sent);
    WireWriter w;
    w.text(from.folder);
    w.text(to);
    w.text("sim " + id);
    w.bytes(from.primary);
    int64_t t0 = nowNs();
    auto before = simnet::wireCounts();
    Frame f = call(29, w);
    m_sendCalls.add(before, simnet::wireCounts());
    int64_t t1 = nowNs();
    // The first message of a pair looks up the recipient's keys, and the recipient the sender's.
    bool first = m_pairs.insert({from.vlad, to}).second;
    json line{{"ev", "sent"}, {"id", id},     {"to", to},      {"t0", t0},
              {"t1", t1},     {"ok", f.ok()}, {"first", first}};
    if (!f.ok())
      line["error"] = f.textOr("(no text)");
    emit(line);
  }

  void drain(size_t which, bool direct) {
    const Identity &id = m_ids[which];
    if (direct && which != 0)
      return;
    WireWriter w;
    w.text(id.folder);
    w.bytes(id.primary);
    w.bytes(id.encrypt);
    auto before = simnet::wireCounts();
    Frame f = call(direct ? 28 : 27, w);
    (direct ? m_directCalls : m_checkCalls).add(before, simnet::wireCounts());
    int64_t t = nowNs();
    if (!f.ok()) {
      note(std::string(direct ? "msgCheckDirect" : "msgCheck") + ": " + f.textOr("(no text)"));
      return;
    }
    WireReader r(f.payload);
    size_t n = r.count();
    for (size_t i = 0; i < n; ++i) {
      std::string sender = r.text(), body = r.text();
      r.text();
      bool verified = r.flag();
      std::string error = r.text();
      json line{{"ev", "got"},
                {"by", id.vlad},
                {"via", direct ? "direct" : "network"},
                {"t", t},
                {"verified", verified}};
      line["id"] = body.rfind("sim ", 0) == 0 ? body.substr(4) : std::string();
      if (!error.empty())
        line["error"] = error;
      emit(line);
    }
  }

  void report(const char *ev) {
    auto counts = simnet::wireCounts();
    rusage ru{};
    getrusage(RUSAGE_SELF, &ru);
    // The peak of this program only: ru_maxrss would also count the driver's pages that the
    // fork before our exec shared.
    uint64_t peakKb = 0;
    std::ifstream status("/proc/self/status");
    for (std::string key; status >> key;) {
      if (key == "VmHWM:") {
        status >> peakKb;
        break;
      }
      std::getline(status, key);
    }
    double cpu = static_cast<double>(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) +
                 static_cast<double>(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
    emit({{"ev", ev},
          {"t", nowNs()},
          {"datagrams", counts.datagrams},
          {"bytes", counts.bytes},
          {"requests", counts.requests},
          {"cpuSeconds", cpu},
          {"msgSend", m_sendCalls.toJson()},
          {"msgCheck", m_checkCalls.toJson()},
          {"msgCheckDirect", m_directCalls.toJson()},
          {"maxRssKb", peakKb}});
  }

  std::string m_dir;
  int m_index;
  int m_idCount;
  std::vector<std::string> m_bootstrap;
  std::chrono::milliseconds m_pollEvery;
  std::vector<Identity> m_ids;
  uint16_t m_peerPort = 0;
  bool m_online = false;
  std::atomic_bool m_directDue{false};
  std::vector<std::string> m_recipients;
  std::mt19937 m_rng{1};
  bool m_sending = false;
  Clock::duration m_sendEvery = 1s;
  Clock::time_point m_nextSend{};
  uint64_t m_sent = 0;
  std::string m_input;
  CallCost m_sendCalls, m_checkCalls, m_directCalls;
  std::set<std::pair<std::string, std::string>> m_pairs;
};

} // namespace

int main(int argc, char **argv) {
  // The driver's end is ours: never outlive it.
  prctl(PR_SET_PDEATHSIG, SIGKILL);
  std::string dir, bootstrap;
  int index = 0, ids = 1, pollMs = 2000, exitAfter = 600;
  for (int i = 1; i + 1 < argc; i += 2) {
    std::string a = argv[i], v = argv[i + 1];
    if (a == "--dir")
      dir = v;
    else if (a == "--index")
      index = std::stoi(v);
    else if (a == "--ids")
      ids = std::max(1, std::stoi(v));
    else if (a == "--bootstrap")
      bootstrap = v;
    else if (a == "--poll-ms")
      pollMs = std::max(50, std::stoi(v));
    else if (a == "--exit-after")
      exitAfter = std::stoi(v);
  }
  if (dir.empty()) {
    std::cerr << "usage: tallowmark-simnet-actor --dir FOLDER [--index N] [--ids N] [--bootstrap LIST]\n"
                 "                               [--poll-ms MS] [--exit-after SECONDS]\n"
                 "(started by tallowmark-simnet)\n";
    return 2;
  }
  // A last line of defence against a driver that hangs: the alarm ends the process.
  alarm(static_cast<unsigned>(exitAfter));
  std::vector<std::string> boot;
  std::istringstream in(bootstrap);
  for (std::string b; std::getline(in, b, ',');)
    if (!b.empty())
      boot.push_back(b);
  int status = 0;
  try {
    Actor actor(dir, index, ids, boot, pollMs);
    actor.setUp();
    status = actor.run();
  } catch (const std::exception &e) {
    emit({{"ev", "fatal"}, {"t", nowNs()}, {"text", e.what()}});
    status = 1;
  }
  ambrel_shutdown();
  return status;
}
