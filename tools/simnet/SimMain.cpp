// tallowmark-simnet: a simulated network of our own nodes on loopback, with one-to-one
// deliveries through the core's real send and drain functions, nodes leaving and joining, and
// installations going away and coming back. Prints the delivery figures; stops by itself.
#include "Anchor.h"
#include "ProcStats.h"
#include "Simulation.h"

#include <signal.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

using json = nlohmann::json;

namespace {

void usage() {
  std::cerr << "usage: tallowmark-simnet [--nodes N] [--installations N] [--ids N] [--rate PER_SECOND]\n"
               "                         [--duration SECONDS] [--churn SHARE_PER_MINUTE] [--away N]\n"
               "                         [--away-seconds S] [--poll-ms MS] [--idle S] [--grace S]\n"
               "                         [--anchor-nodes N] [--seed N] [--deadline SECONDS] [--json FILE]\n"
               "                         [--check] [--keep] [--no-isolate]\n"
               "       tallowmark-simnet --sizes 10,100,1000 [options as above]\n"
               "  --nodes          every DHT node of the network (default 100)\n"
               "  --installations  processes running the core: a full peer and a light connection each (4)\n"
               "  --ids            identities per installation; the first has the full peer (2)\n"
               "  --rate           sends per installation and second (1)\n"
               "  --duration       seconds of sending (60)\n"
               "  --churn          share of the other nodes replaced per minute (0.1)\n"
               "  --away           installations that go off line once during the run (half)\n"
               "  --check          exit with status 1 unless every message was drained exactly once\n"
               "  --sizes          one run per network size, then the table of all of them\n";
}

// Runs as a signal handler, at any point of the program, so it keeps to write() and _exit(), which
// are allowed there; stdio or a normal exit could hang on a lock the interrupted code holds.
// Status 3 tells a timeout from a failed check (1) and wrong usage (2).
[[noreturn]] void onDeadline(int) {
  const char text[] = "simnet: the run's deadline passed; stopping\n";
  [[maybe_unused]] ssize_t n = write(2, text, sizeof(text) - 1);
  // The installations go with us (they asked for SIGKILL when their parent dies).
  _exit(3);
}

// Empty when the link can't be read. readlink() adds no terminating zero, hence the byte kept free
// for it.
std::string selfPath() {
  char buf[PATH_MAX];
  ssize_t n = readlink("/proc/self/exe", buf, sizeof(buf) - 1);
  if (n <= 0)
    return {};
  buf[n] = 0;
  return buf;
}

// A run in which no send succeeded does not pass, although nothing was lost in it. The defaults of
// 1 make an absent figure count as a failure. Sends that failed are not held against the run.
bool passed(const json &f) {
  return f.value("sent", 0) > f.value("sendFailed", 0) && f.value("never", 1) == 0 &&
         f.value("twiceOrMore", 1) == 0 && f.value("wrongRecipient", 1) == 0 &&
         f.value("unverified", 1) == 0 && f.value("drainErrors", 1) == 0 && f.value("unknownItems", 1) == 0;
}

// One child run per size, each in its own process (and network), then one table.
int runSizes(const std::string &sizes, const std::vector<std::string> &rest, const std::string &self) {
  std::vector<json> rows;
  std::istringstream in(sizes);
  std::string dir = std::filesystem::temp_directory_path() / ("tm-simnet-sizes-" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  // The size is used as text, both for --nodes and for the file name: "10,100" gives 10.json and
  // 100.json in the shared directory.
  for (std::string n; std::getline(in, n, ',');) {
    std::string file = dir + "/" + n + ".json";
    // A finished command reads like '/path/to/self' --nodes 100 --json '/tmp/dir/100.json'
    // '--rate' '2'.
    std::string cmd = "'" + self + "' --nodes " + n + " --json '" + file + "'";
    for (const auto &a : rest)
      cmd += " '" + a + "'";
    std::fprintf(stderr, "simnet: %s\n", cmd.c_str());
    int status = std::system(cmd.c_str());
    std::ifstream f(file);
    // Parsed without exceptions: a file that is missing or cut short gives a discarded value, so
    // one run without figures costs its row and not the whole table.
    json row = json::parse(f, nullptr, false);
    if (row.is_discarded()) {
      std::fprintf(stderr, "simnet: the run with %s nodes gave no figures (status %d)\n", n.c_str(), status);
      continue;
    }
    rows.push_back(row);
  }
  std::filesystem::remove_all(dir);
  std::printf("\n%s\n", simnet::tableHeader().c_str());
  for (const auto &r : rows)
    std::printf("%s\n", simnet::tableRow(r).c_str());
  // One row is enough for success here; the table may have fewer rows than sizes were asked for.
  return rows.empty() ? 1 : 0;
}

} // namespace

int main(int argc, char **argv) {
  simnet::Options o;
  std::string jsonFile, sizes;
  bool keep = false, isolate = true;
  // A role of 0 or less means an ordinary run; a positive one makes this process an anchor below.
  long anchorRole = -1, anchorBootstrap = 0;
  int deadline = 0;
  std::vector<std::string> rest; // passed on to each run of --sizes
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    // Steps i on to the option's value, so it may be called just once per option. An option at the
    // end of the line without its value ends the program with status 2.
    auto value = [&]() -> std::string {
      if (i + 1 >= argc) {
        usage();
        std::exit(2);
      }
      return argv[++i];
    };
    // Text that is no number reads as 0, which the lower bounds below then raise where there is
    // one: "--duration x" becomes 5 seconds.
    auto num = [&]() { return std::strtod(value().c_str(), nullptr); };
    // Remembered before value() moves i, so that the option and its value can be passed on
    // together.
    size_t before = static_cast<size_t>(i);
    if (a == "--nodes")
      o.nodes = static_cast<size_t>(num());
    else if (a == "--installations")
      o.installations = std::max<size_t>(2, static_cast<size_t>(num()));
    else if (a == "--ids")
      o.idsPerInstallation = std::max<size_t>(1, static_cast<size_t>(num()));
    else if (a == "--rate")
      o.ratePerSecond = std::max(0.01, num());
    else if (a == "--duration")
      o.durationSeconds = std::max(5, static_cast<int>(num()));
    else if (a == "--churn")
      o.churnPerMinute = std::max(0.0, num());
    else if (a == "--away")
      o.away = static_cast<size_t>(num());
    else if (a == "--away-seconds")
      o.awaySeconds = static_cast<int>(num());
    else if (a == "--poll-ms")
      o.pollMs = std::max(100, static_cast<int>(num()));
    else if (a == "--idle")
      o.idleSeconds = std::max(1, static_cast<int>(num()));
    else if (a == "--grace")
      o.graceSeconds = std::max(1, static_cast<int>(num()));
    else if (a == "--anchor-nodes")
      o.anchorNodes = static_cast<long>(num());
    else if (a == "--seed")
      o.seed = static_cast<uint32_t>(num());
    else if (a == "--deadline")
      deadline = static_cast<int>(num());
    else if (a == "--check")
      o.check = true;
    else if (a == "--keep")
      keep = true;
    else if (a == "--no-isolate")
      isolate = false;
    else if (a == "--json")
      jsonFile = value();
    else if (a == "--sizes")
      sizes = value();
    else if (a == "--anchor")
      anchorRole = static_cast<long>(num());
    else if (a == "--anchor-bootstrap")
      anchorBootstrap = static_cast<long>(num());
    else if (a == "--help" || a == "-h") {
      usage();
      return 0;
    } else {
      std::cerr << "tallowmark-simnet: unknown option " << a << "\n";
      usage();
      return 2;
    }
    // With "--rate 2" at positions 3 and 4, before is 3 and i has become 4, so both words go to
    // rest. --nodes and --json are left out because runSizes() sets them for each run, and --sizes
    // because a child given it would start runs of its own.
    if (a != "--sizes" && a != "--json" && a != "--nodes")
      for (size_t k = before; k <= static_cast<size_t>(i); ++k)
        rest.push_back(argv[k]);
  }
  // An anchor process leaves here, before it could make a namespace, set the alarm or create a
  // work directory.
  if (anchorRole > 0)
    return simnet::runAnchor(static_cast<size_t>(anchorRole), static_cast<uint16_t>(anchorBootstrap), 12);

  o.selfPath = selfPath();
  // The parent of several runs neither isolates itself nor sets an alarm; each child does so for
  // itself from the options passed on, so a --deadline holds per run.
  if (!sizes.empty())
    return runSizes(sizes, rest, o.selfPath);
  o.actorPath = (std::filesystem::path(o.selfPath).parent_path() / "tallowmark-simnet-actor").string();

  // Before any thread: a namespace can only be entered by a process of one thread.
  o.isolated = isolate && simnet::isolateNetwork();
  // Not fatal: the deliveries work the same on the shared interface, just the traffic figures lose
  // precision.
  if (!o.isolated)
    std::fprintf(stderr, "simnet: on the shared loopback (no network namespace of our own): traffic figures "
                         "include other programs' loopback traffic\n");
  signal(SIGALRM, onDeadline);
  // Writing to a pipe whose reader has gone then fails with EPIPE instead of ending the whole
  // program.
  signal(SIGPIPE, SIG_IGN);
  // The default grows with the network, since starting it takes longer: 1000 nodes and 60 seconds
  // of sending give 60 + 600 + 250 = 910 seconds, plus the idle and grace times.
  alarm(static_cast<unsigned>(deadline > 0 ? deadline
                                           : o.durationSeconds + o.idleSeconds + o.graceSeconds + 600 +
                                                 static_cast<int>(o.nodes / 4)));

  std::string tmpl = (std::filesystem::temp_directory_path() / "tm-simnet-XXXXXX").string();
  // mkdtemp() writes the chosen name over the X's, so it needs a writable buffer that ends in a
  // zero.
  std::vector<char> buf(tmpl.begin(), tmpl.end());
  buf.push_back(0);
  if (!mkdtemp(buf.data())) {
    std::perror("mkdtemp");
    return 1;
  }
  o.workDir = buf.data();
  json figures;
  int status = 0;
  try {
    // The Simulation is a temporary and is destroyed at the end of this statement, before the work
    // directory is removed further down.
    figures = simnet::Simulation(o).run();
  } catch (const std::exception &e) {
    std::fprintf(stderr, "simnet: %s (logs in %s)\n", e.what(), o.workDir.c_str());
    // Leaves the work directory in place whatever --keep says, as the message points to the logs
    // in it.
    return 1;
  }
  simnet::printFigures(figures);
  std::printf("\n%s\n%s\n", simnet::tableHeader().c_str(), simnet::tableRow(figures).c_str());
  // Written before the check, so a run that fails it still leaves its figures, and a --sizes
  // parent still gets its row.
  if (!jsonFile.empty()) {
    std::ofstream out(jsonFile);
    out << figures.dump(2) << "\n";
  }
  if (o.check && !passed(figures)) {
    std::fprintf(stderr, "simnet: not every message was drained exactly once (logs in %s)\n",
                 o.workDir.c_str());
    // The logs are needed to find out what went missing, so a failed check overrides the clean-up.
    keep = true;
    status = 1;
  }
  if (!keep)
    std::filesystem::remove_all(o.workDir);
  return status;
}
