/*
 * Starts a child process with pipes on its stdin and stdout, passes it command lines and collects
 * its answers as parsed JSON. The owner polls outFd, lets readSome move bytes into m_buf and whole
 * lines into m_lines, and empties those with takeLines. A descriptor or pid of -1 means closed or
 * reaped, so finish can run again from the destructor.
 */
#include "ActorProc.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <stdexcept>
#include <thread>

namespace simnet {

ActorProc::ActorProc(const std::vector<std::string> &argv, const std::string &logFile) {
  int in[2], out[2];
  // Close-on-exec keeps these ends out of children started later; a copy of the write end there
  // would keep this child's stdin open after finish closes it. The dup2 copies below lose the flag
  // and survive the exec.
  if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0)
    throw std::runtime_error("pipe failed");
  // Nothing is allocated between fork and exec: other threads of this process may hold the
  // allocator's locks at the moment of the fork.
  std::vector<char *> args;
  for (const auto &a : argv)
    args.push_back(const_cast<char *>(a.c_str()));
  args.push_back(nullptr);
  m_pid = fork();
  if (m_pid < 0)
    throw std::runtime_error("fork failed");
  if (m_pid == 0) {
    dup2(in[0], 0);
    dup2(out[1], 1);
    int log = ::open(logFile.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    if (log >= 0)
      dup2(log, 2);
    execv(args[0], args.data());
    // Unlike exit, this runs none of the parent's exit handlers and flushes no copied stdio
    // buffers.
    _exit(127);
  }
  close(in[0]);
  close(out[1]);
  m_in = in[1];
  m_out = out[0];
  fcntl(m_out, F_SETFL, fcntl(m_out, F_GETFL) | O_NONBLOCK);
}

ActorProc::~ActorProc() {
  finish(std::chrono::milliseconds(2000));
}

void ActorProc::send(const std::string &line) {
  if (m_in < 0)
    return;
  std::string l = line + "\n";
  const char *p = l.data();
  size_t left = l.size();
  while (left > 0) {
    ssize_t n = write(m_in, p, left);
    if (n <= 0)
      return; // the child is gone; its missing lines tell the story
    p += n;
    left -= static_cast<size_t>(n);
  }
}

bool ActorProc::readSome() {
  if (m_out < 0)
    return false;
  char buf[65536];
  for (;;) {
    ssize_t n = read(m_out, buf, sizeof(buf));
    if (n > 0) {
      m_buf.append(buf, static_cast<size_t>(n));
      continue;
    }
    if (n < 0 && (errno == EAGAIN || errno == EINTR))
      break;
    close(m_out);
    m_out = -1;
    break;
  }
  // An unfinished last line stays in m_buf for the next call. This also runs after end of file, so
  // the child's final lines still count.
  for (auto nl = m_buf.find('\n'); nl != std::string::npos; nl = m_buf.find('\n')) {
    auto line = nlohmann::json::parse(m_buf.substr(0, nl), nullptr, false);
    m_buf.erase(0, nl + 1);
    if (!line.is_discarded())
      m_lines.push_back(std::move(line));
  }
  return m_out >= 0;
}

std::vector<nlohmann::json> ActorProc::takeLines() {
  std::vector<nlohmann::json> out;
  out.swap(m_lines);
  return out;
}

void ActorProc::finish(std::chrono::milliseconds grace) {
  // End of input tells an actor to quit. Its stdout is not read during the wait, so callers
  // collect the last lines first.
  if (m_in >= 0) {
    close(m_in);
    m_in = -1;
  }
  if (m_pid > 0) {
    auto deadline = std::chrono::steady_clock::now() + grace;
    int status = 0;
    while (waitpid(m_pid, &status, WNOHANG) == 0) {
      if (std::chrono::steady_clock::now() > deadline) {
        kill(m_pid, SIGKILL);
        waitpid(m_pid, &status, 0);
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    m_pid = -1;
  }
  if (m_out >= 0) {
    close(m_out);
    m_out = -1;
  }
}

} // namespace simnet
