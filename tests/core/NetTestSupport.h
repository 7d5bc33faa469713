// Helpers of the network tests: a temporary folder, child processes spoken to line by line
// (the headless peer and the test driver), and calls into the core of this process.
#pragma once

#include "BuildPaths.h"
#include "CoreHarness.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace nettest {

using json = nlohmann::json;
using namespace std::chrono_literals;

inline std::string tempDir(const std::string &name) {
  std::string tmpl = (std::filesystem::temp_directory_path() / ("tm-" + name + "-XXXXXX")).string();
  std::vector<char> buf(tmpl.begin(), tmpl.end());
  buf.push_back(0);
  if (!mkdtemp(buf.data()))
    throw std::runtime_error("mkdtemp failed");
  return buf.data();
}

// A temporary folder, removed again unless the test failed (then it keeps the logs).
class TempDir {
public:
  explicit TempDir(const std::string &name) : m_path(tempDir(name)) {}
  ~TempDir() {
    if (!::testing::Test::HasFailure()) {
      std::error_code ec;
      std::filesystem::remove_all(m_path, ec);
    }
  }
  operator const std::string &() const { return m_path; }
  const std::string &str() const { return m_path; }

private:
  std::string m_path;
};

// A child process with its stdin and stdout on pipes and its stderr in a log file. Killed
// when it does not end by itself shortly after the test is done with it.
class Proc {
public:
  Proc(std::vector<std::string> argv, const std::string &logFile) {
    // A child that already ended must not take the test down with it when we write to it.
    ::signal(SIGPIPE, SIG_IGN);
    int in[2], out[2];
    if (pipe(in) != 0 || pipe(out) != 0)
      throw std::runtime_error("pipe failed");
    m_pid = fork();
    if (m_pid == 0) {
      dup2(in[0], 0);
      dup2(out[1], 1);
      int log = open(logFile.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
      if (log >= 0)
        dup2(log, 2);
      close(in[1]);
      close(out[0]);
      std::vector<char *> args;
      for (auto &a : argv)
        args.push_back(a.data());
      args.push_back(nullptr);
      execv(args[0], args.data());
      _exit(127);
    }
    close(in[0]);
    close(out[1]);
    m_in = in[1];
    m_out = out[0];
  }
  ~Proc() { finish(); }
  Proc(const Proc &) = delete;
  Proc &operator=(const Proc &) = delete;

  // Sends one command and waits for its one-line JSON answer.
  json cmd(const std::string &line, std::chrono::milliseconds timeout = 20s) {
    std::string l = line + "\n";
    if (write(m_in, l.data(), l.size()) != static_cast<ssize_t>(l.size()))
      throw std::runtime_error("cannot write to the driver");
    std::string reply = readLine(timeout);
    return json::parse(reply);
  }
  // The result of a command that must succeed.
  json ok(const std::string &line, std::chrono::milliseconds timeout = 20s) {
    json r = cmd(line, timeout);
    if (!r.value("ok", false))
      throw std::runtime_error("\"" + line + "\" failed: " + r.value("error", std::string("?")));
    return r["result"];
  }

  // Asks it to quit (closing stdin) and waits; kills it after the grace time.
  int finish(std::chrono::milliseconds grace = 5s) {
    if (m_pid <= 0)
      return m_status;
    if (m_in >= 0) {
      [[maybe_unused]] ssize_t n = write(m_in, "quit\n", 5);
      close(m_in);
      m_in = -1;
    }
    auto deadline = std::chrono::steady_clock::now() + grace;
    int status = 0;
    while (waitpid(m_pid, &status, WNOHANG) == 0) {
      if (std::chrono::steady_clock::now() > deadline) {
        kill(m_pid, SIGKILL);
        waitpid(m_pid, &status, 0);
        break;
      }
      std::this_thread::sleep_for(10ms);
    }
    if (m_out >= 0)
      close(m_out);
    m_out = -1;
    m_pid = -1;
    m_status = status;
    return status;
  }
  void signal(int sig) {
    if (m_pid > 0)
      kill(m_pid, sig);
  }

private:
  std::string readLine(std::chrono::milliseconds timeout) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
      auto nl = m_buf.find('\n');
      if (nl != std::string::npos) {
        std::string line = m_buf.substr(0, nl);
        m_buf.erase(0, nl + 1);
        return line;
      }
      auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0)
        throw std::runtime_error("no answer from the child process in time");
      pollfd p{m_out, POLLIN, 0};
      if (poll(&p, 1, static_cast<int>(left.count())) <= 0)
        continue;
      char buf[4096];
      ssize_t n = read(m_out, buf, sizeof(buf));
      if (n <= 0)
        throw std::runtime_error("the child process ended");
      m_buf.append(buf, static_cast<size_t>(n));
    }
  }
  pid_t m_pid = -1;
  int m_in = -1, m_out = -1;
  int m_status = 0;
  std::string m_buf;
};

// The headless peer on a free loopback port; it stops by itself after a minute at the latest.
class HeadlessPeer {
public:
  explicit HeadlessPeer(const std::string &dir, int exitAfter = 60, const std::string &port = "0",
                        const std::string &host = "127.0.0.1", const std::string &identity = {})
      : m_portFile(dir + "/peer.port"),
        m_proc(arguments(host, port, m_portFile, exitAfter, identity), dir + "/peer.log") {}
  uint16_t waitPort(std::chrono::milliseconds timeout = 10s) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
      std::ifstream in(m_portFile);
      int p = 0;
      if (in >> p && p > 0)
        return static_cast<uint16_t>(p);
      std::this_thread::sleep_for(20ms);
    }
    throw std::runtime_error("the headless peer did not start");
  }
  ~HeadlessPeer() {
    m_proc.signal(SIGTERM);
    m_proc.finish();
  }
  std::string address() { return "/ip4/127.0.0.1/udp/" + std::to_string(waitPort()); }
  Proc &proc() { return m_proc; }

private:
  static std::vector<std::string> arguments(const std::string &host, const std::string &port,
                                            const std::string &portFile, int exitAfter,
                                            const std::string &identity) {
    std::vector<std::string> args{testpaths::inBuild(TM_PEER_EXE),
                                  "--host",
                                  host,
                                  "--port",
                                  port,
                                  "--port-file",
                                  portFile,
                                  "--exit-after",
                                  std::to_string(exitAfter)};
    if (!identity.empty()) {
      args.push_back("--identity");
      args.push_back(identity);
    }
    return args;
  }

  std::string m_portFile;
  Proc m_proc;
};

inline std::unique_ptr<Proc> driver(const std::string &dir, const std::string &name) {
  return std::make_unique<Proc>(std::vector<std::string>{testpaths::inBuild(TM_NETDRIVER_EXE)},
                                dir + "/" + name + ".log");
}

} // namespace nettest
