#pragma once

#include "Handler.h"

#include "bridge/BridgeAbi.h"

#include <array>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

namespace core {

struct FunctionInfo {
  int32_t id;
  const char *module;
  const char *name;
  const char *args;
  bool hasErrorDecoder;
};

// The function table, in id order.
const std::vector<FunctionInfo> &functionTable();
const FunctionInfo *functionInfo(int32_t id);

class Dispatcher {
public:
  static Dispatcher &instance();

  void setPost(AmbrelPostFn post);
  void post(int64_t port, const Bytes &frame);
  void dispatch(int32_t id, int64_t port, Bytes args);
  void registerHandler(int32_t id, Handler handler);
  void onShutdown(std::function<void()> hook);
  void shutdown();
  bool shuttingDown() const { return m_shutdown.load(); }

private:
  Dispatcher();
  ~Dispatcher();

  struct Task {
    int32_t id;
    int64_t port;
    Bytes args;
  };
  struct Strand {
    std::deque<Task> queue;
    std::thread thread;
  };

  void run(size_t strand);
  void execute(Task &task);
  size_t strandOf(const char *module) const;

  std::atomic<AmbrelPostFn> m_post{nullptr};
  std::atomic<bool> m_shutdown{false};
  std::mutex m_mutex; // guards the queues, handlers and hooks
  std::condition_variable m_wake;
  std::array<Strand, 5> m_strands;
  std::map<int32_t, Handler> m_handlers;
  std::vector<std::function<void()>> m_shutdownHooks;
  bool m_started = false;
  bool m_joined = false;
};

} // namespace core
