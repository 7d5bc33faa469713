// The driver's end of one tallowmark-simnet-actor: a child process whose stdin takes commands
// and whose stdout gives JSON lines; its stderr goes to a log file.
#pragma once

#include <nlohmann/json.hpp>

#include <sys/types.h>

#include <chrono>
#include <string>
#include <vector>

namespace simnet {

class ActorProc {
public:
  ActorProc(const std::vector<std::string> &argv, const std::string &logFile);
  ~ActorProc();
  ActorProc(const ActorProc &) = delete;
  ActorProc &operator=(const ActorProc &) = delete;

  void send(const std::string &line);
  int outFd() const { return m_out; }
  // Reads what is there without blocking; false once the child closed its stdout.
  bool readSome();
  // Complete lines read so far, parsed; malformed ones are skipped.
  std::vector<nlohmann::json> takeLines();
  bool open() const { return m_out >= 0; }
  // Waits for it to end by itself, then kills it.
  void finish(std::chrono::milliseconds grace);

private:
  pid_t m_pid = -1;
  int m_in = -1, m_out = -1;
  std::string m_buf;
  std::vector<nlohmann::json> m_lines;
};

} // namespace simnet
