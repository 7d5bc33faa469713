// tallowmark-peer: runs a full peer of the network without the application, e.g. as a
// standing bootstrap peer. Logs to stderr; stops on SIGINT or SIGTERM, or after --exit-after.
#include "bridge/SyncClient.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

using platform::bridge::SyncClient;
using platform::bridge::WireReader;
using platform::bridge::WireWriter;
using Frame = platform::bridge::SyncFrame;

namespace {

// Indexed by the kind number an event carries, so the order is part of the protocol with the core.
// The bound 16 in main() must grow with the table.
const char *const kKinds[] = {"messageStored",
                              "modeChanged",
                              "connectionEstablished",
                              "connectionClosed",
                              "peerIdentified",
                              "peerDisconnected",
                              "externalAddrConfirmed",
                              "externalAddrExpired",
                              "reachabilityChanged",
                              "relayReservationAccepted",
                              "relayReservationEnded",
                              "holePunchSucceeded",
                              "holePunchFailed",
                              "plogUpdated",
                              "lagged",
                              "stopped"};

void usage() {
  std::cerr << "usage: tallowmark-peer [--host ADDRESS] [--port PORT] [--bootstrap ADDRESSES]\n"
               "                       [--identity FOLDER] [--port-file FILE] [--exit-after SECONDS]\n"
               "                       [--verbose]\n"
               "  --host        address to listen on (default 127.0.0.1; 0.0.0.0 for every address)\n"
               "  --port        UDP port (default 1984; 0 for any free port)\n"
               "  --bootstrap   multiaddrs of other peers, e.g. /ip4/192.0.2.1/udp/1984\n"
               "  --identity    an identity folder whose mailbox this peer keeps\n"
               "  --port-file   write the port listened on to this file once running\n"
               "  --exit-after  stop by itself after this many seconds\n"
               "  --verbose     log every event of the peer (one line each)\n";
}

void log(const std::string &line) {
  char stamp[32];
  std::time_t t = std::time(nullptr);
  std::strftime(stamp, sizeof(stamp), "%H:%M:%S", std::localtime(&t));
  std::fprintf(stderr, "%s tallowmark-peer: %s\n", stamp, line.c_str());
}

} // namespace

int main(int argc, char **argv) {
  std::string host = "127.0.0.1", bootstrap, identity, portFile;
  long port = 1984, exitAfter = 0;
  bool verbose = false;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    // Takes the word after the option and moves i past it, so the loop does not read it as an
    // option. Whatever follows is taken: "--host --verbose" sets the host to "--verbose". With no
    // word left the process ends with status 2.
    auto value = [&]() -> std::string {
      if (i + 1 >= argc) {
        usage();
        std::exit(2);
      }
      return argv[++i];
    };
    if (a == "--host")
      host = value();
    else if (a == "--port")
      port = std::strtol(value().c_str(), nullptr, 10);
    else if (a == "--bootstrap")
      bootstrap = value();
    else if (a == "--identity")
      identity = value();
    else if (a == "--port-file")
      portFile = value();
    else if (a == "--exit-after")
      exitAfter = std::strtol(value().c_str(), nullptr, 10);
    else if (a == "--verbose")
      verbose = true;
    else if (a == "--help" || a == "-h") {
      usage();
      return 0;
    } else {
      std::cerr << "tallowmark-peer: unknown option " << a << "\n";
      usage();
      return 2;
    }
  }
  // Checked while the port is still a long: the cast to uint16_t further down would turn 65536
  // into 0, which asks for any free port.
  if (port < 0 || port > 65535) {
    std::cerr << "tallowmark-peer: the port must be 0 to 65535\n";
    return 2;
  }

  // Signals are taken by sigtimedwait below, not by a handler on some core thread.
  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGINT);
  sigaddset(&stopSignals, SIGTERM);
  // Blocked before the core is first touched, because new threads inherit the mask of the thread
  // that starts them. A core thread with these signals unblocked could take one, and its default
  // action would end the process without the orderly stop below.
  pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

  auto &core = SyncClient::instance();
  core.tryCall(26, {}, std::chrono::seconds(5)); // initApp
  // Under a burst one line per event is megabytes of log: events are logged only when asked.
  if (verbose)
    core.openStream(38, [](const Frame &f) {
      if (!f.ok())
        return;
      // An item that does not decode is left out of the log; the exception must not leave the
      // callback.
      try {
        WireReader r(f.payload);
        int32_t kind = r.i32();
        std::string logId = r.text(), t1 = r.text(), t2 = r.text();
        // A kind outside the table is logged by its number, e.g. "event 16".
        std::string name = kind >= 0 && kind < 16 ? kKinds[kind] : std::to_string(kind);
        std::string line = "event " + name;
        for (const auto &s : {logId, t1, t2})
          if (!s.empty())
            line += " " + s;
        log(line);
      } catch (const std::exception &) {
      }
    });

  // The arguments of call 42 have no field names, so the order is the format: identity, host,
  // port, the number of bootstrap entries, the entries, a flag. An option not given goes as an
  // empty text.
  WireWriter w;
  w.text(identity);
  w.text(host);
  w.u16(static_cast<uint16_t>(port));
  // The text of --bootstrap goes as a single entry, unsplit; without the option the count is 0.
  std::vector<std::string> list;
  if (!bootstrap.empty())
    list.push_back(bootstrap);
  w.length(list.size());
  for (const auto &b : list)
    w.text(b);
  w.flag(false);
  auto reply = core.tryCall(42, w.data(), std::chrono::seconds(15));
  // No reply within 15 seconds and a reply that is not ok both end with status 1, but the log
  // tells them apart.
  if (!reply || !reply->ok()) {
    log("could not start: " + (reply ? reply->textOr("(no text)") : std::string("no answer from the core")));
    ambrel_shutdown();
    return 1;
  }
  WireReader r(reply->payload);
  // The reader goes strictly forward, so the two flags have to be read, though unused, to reach
  // the texts after them.
  r.flag();
  r.flag();
  std::string peerId = r.text(), mode = r.text(), listenHost = r.text();
  uint16_t listenPort = r.u16();
  // An address with a colon is IPv6 and gets brackets, to keep the port apart: "::1" with port
  // 1984 shows as [::1]:1984.
  std::string shownHost = listenHost.find(':') != std::string::npos ? "[" + listenHost + "]" : listenHost;
  log("full peer " + peerId + " listening on " + shownHost + ":" + std::to_string(listenPort) + " (" + mode +
      ")");
  // Written under another name and then renamed, so that a program waiting for the file never
  // reads it half written. The inner block closes the stream, and thereby flushes it, before the
  // rename. The number is the port the core reports, which matters with --port 0.
  if (!portFile.empty()) {
    std::string tmp = portFile + ".tmp";
    {
      std::ofstream out(tmp);
      out << listenPort << "\n";
    }
    std::rename(tmp.c_str(), portFile.c_str());
  }

  auto started = std::time(nullptr);
  for (;;) {
    // Without a signal sigtimedwait returns after a second, which gives the time limit below its
    // turn. The limit is thus met to about a second; 0 means none.
    timespec tick{1, 0};
    int sig = sigtimedwait(&stopSignals, nullptr, &tick);
    if (sig == SIGINT || sig == SIGTERM) {
      log(std::string("stopping on ") + (sig == SIGINT ? "SIGINT" : "SIGTERM"));
      break;
    }
    if (exitAfter > 0 && std::time(nullptr) - started >= exitAfter) {
      log("stopping after " + std::to_string(exitAfter) + " s");
      break;
    }
  }
  // Sent while the core still runs, hence before ambrel_shutdown(). A missing answer delays the
  // end by up to ten seconds and leaves the exit status at 0.
  core.tryCall(43, {}, std::chrono::seconds(10));
  ambrel_shutdown();
  log("stopped");
  return 0;
}
