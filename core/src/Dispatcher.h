#pragma once

#include "Handler.h"

#include "bridge/BridgeAbi.h"

#include <array>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <map>
#include <memory>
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

class TestHooks;

class Dispatcher {
public:
  static Dispatcher &instance();

  void setPost(AmbrelPostFn post);
  void post(int64_t port, const Bytes &frame);
  // Takes the buffer over (it may be null).
  void dispatch(int32_t id, int64_t port, AmbrelBuffer *args);
  void dispatch(int32_t id, int64_t port, Bytes args);
  void registerHandler(int32_t id, Handler handler);
  void onShutdown(std::function<void()> hook);
  void shutdown();
  bool shuttingDown() const { return m_shutdown.load(); }

private:
  Dispatcher();
  ~Dispatcher();

  struct BufferFree {
    void operator()(AmbrelBuffer *b) const;
  };
  struct Task {
    int32_t id = 0;
    int64_t port = 0;
    std::unique_ptr<AmbrelBuffer, BufferFree> buffer;
    Bytes bytes;
  };
  struct Strand {
    std::deque<Task> queue;
    std::condition_variable wake; // one per strand: a call wakes only its module's thread
    std::thread thread;
  };

  // Registers the built-in and module functions once, outside any lock: a module registers its
  // handlers through the same instance.
  void ensureReady();
  void enqueue(Task task);
  void run(size_t strand);
  void execute(Task &task);
  size_t strandOf(const char *module) const;

  std::atomic<AmbrelPostFn> m_post{nullptr};
  std::atomic<bool> m_shutdown{false};
  std::atomic<int> m_posting{0}; // posts in progress; shutdown waits for them
  std::once_flag m_ready;
  std::unique_ptr<TestHooks> m_hooks;
  std::mutex m_mutex; // guards the queues, handlers and hooks
  std::array<Strand, 5> m_strands;
  std::map<int32_t, Handler> m_handlers;
  std::vector<std::function<void()>> m_shutdownHooks;
  bool m_started = false;
  bool m_joined = false;
};

} // namespace core
