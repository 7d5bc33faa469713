// A scripted stand-in for the core library, for the bindings' tests. It exports the bridge
// entry points and answers every call from a script set by the test:
//  - a call gets the next scripted frame of its function (success with no payload when the
//    script is empty);
//  - a stream function (its one argument is the stream port as decimal text) gets a success on
//    its reply port, and every scripted frame is posted to the stream port.
// Calls are answered on a worker thread of the library, one after another.
// Build variants: TESTCORE_HASH_DELTA shifts the content hash; TESTCORE_OMIT_SHUTDOWN leaves
// out one entry point; TESTCORE_MARK tells the variants apart.
#include "bridge/BridgeAbi.h"
#include "bridge/Buffers.h"
#include "bridge/ContentHash.h"
#include "bridge/Wire.h"
#include "core/FunctionIds.h"

#include <algorithm>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#ifndef TESTCORE_HASH_DELTA
#define TESTCORE_HASH_DELTA 0
#endif
#ifndef TESTCORE_MARK
#define TESTCORE_MARK 1
#endif

using platform::bridge::Bytes;

namespace {

struct Call {
  int32_t id;
  int64_t port;
  Bytes args;
};

struct State {
  std::mutex mutex;
  std::condition_variable wake;
  std::deque<Call> queue;
  std::map<int32_t, std::deque<Bytes>> script;
  std::map<int32_t, Bytes> lastArgs;
  std::map<int32_t, int> calls;
  AmbrelPostFn post = nullptr;
  std::thread worker;
  bool stop = false;
};

State &state() {
  static State *s = new State();
  return *s;
}

void answer(const Call &call) {
  State &s = state();
  std::vector<std::pair<int64_t, Bytes>> out;
  if (call.id < 0) { // a frame the test asked to post to a port
    out.emplace_back(call.port, call.args);
  } else {
    std::lock_guard lock(s.mutex);
    auto &frames = s.script[call.id];
    if (core::isStreamFunction(call.id)) {
      int64_t streamPort = -1;
      try {
        platform::bridge::WireReader r(call.args);
        streamPort = std::stoll(r.text());
      } catch (...) {
      }
      out.emplace_back(call.port, Bytes{0});
      for (auto &f : frames)
        out.emplace_back(streamPort, f);
      frames.clear();
    } else if (!frames.empty()) {
      out.emplace_back(call.port, frames.front());
      frames.pop_front();
    } else {
      out.emplace_back(call.port, Bytes{0});
    }
  }
  for (auto &[port, frame] : out)
    if (AmbrelPostFn post = s.post)
      post(port, frame.data(), frame.size());
}

void run() {
  State &s = state();
  for (;;) {
    Call call;
    {
      std::unique_lock lock(s.mutex);
      s.wake.wait(lock, [&] { return s.stop || !s.queue.empty(); });
      if (s.stop)
        return;
      call = std::move(s.queue.front());
      s.queue.pop_front();
    }
    answer(call);
  }
}

} // namespace

extern "C" {

AMBREL_EXPORT int32_t ambrel_content_hash(void) {
  return static_cast<int32_t>(static_cast<uint32_t>(platform::bridge::kContentHash) + TESTCORE_HASH_DELTA);
}

AMBREL_EXPORT AmbrelBuffer *ambrel_buffer_new(size_t) {
  // Deliberately small, so that encoders must grow the buffer.
  return platform::bridge::bufferNew(1);
}

AMBREL_EXPORT int ambrel_buffer_reserve(AmbrelBuffer *b, size_t minCapacity) {
  return platform::bridge::bufferReserve(b, minCapacity);
}

AMBREL_EXPORT void ambrel_buffer_free(AmbrelBuffer *b) {
  platform::bridge::bufferFree(b);
}

AMBREL_EXPORT void ambrel_register_post(AmbrelPostFn post) {
  state().post = post;
}

AMBREL_EXPORT void ambrel_dispatch(int32_t id, int64_t port, AmbrelBuffer *args) {
  State &s = state();
  Call call{id, port, {}};
  if (args) {
    call.args.assign(args->data, args->data + args->len);
    ambrel_buffer_free(args);
  }
  std::lock_guard lock(s.mutex);
  if (s.stop)
    return;
  s.lastArgs[id] = call.args;
  ++s.calls[id];
  if (!s.worker.joinable())
    s.worker = std::thread(run);
  s.queue.push_back(std::move(call));
  s.wake.notify_all();
}

#ifndef TESTCORE_OMIT_SHUTDOWN
AMBREL_EXPORT void ambrel_shutdown(void) {
  State &s = state();
  {
    std::lock_guard lock(s.mutex);
    s.stop = true;
    s.wake.notify_all();
  }
  if (s.worker.joinable())
    s.worker.join();
}
#endif

// ---- scripting, for the tests ----

AMBREL_EXPORT int32_t testcore_mark(void) {
  return TESTCORE_MARK;
}

// Appends one frame to the script of a function.
AMBREL_EXPORT void testcore_push_frame(int32_t id, const uint8_t *frame, size_t len) {
  std::lock_guard lock(state().mutex);
  state().script[id].emplace_back(frame, frame + len);
}

AMBREL_EXPORT void testcore_reset(void) {
  std::lock_guard lock(state().mutex);
  state().script.clear();
  state().lastArgs.clear();
  state().calls.clear();
}

// Copies the arguments of the last call of a function; returns their length.
AMBREL_EXPORT size_t testcore_last_args(int32_t id, uint8_t *out, size_t cap) {
  std::lock_guard lock(state().mutex);
  const Bytes &a = state().lastArgs[id];
  if (out && !a.empty())
    std::memcpy(out, a.data(), std::min(cap, a.size()));
  return a.size();
}

// Posts a frame to a port from the library's worker thread.
AMBREL_EXPORT void testcore_post_later(int64_t port, const uint8_t *frame, size_t len) {
  State &s = state();
  std::lock_guard lock(s.mutex);
  if (!s.worker.joinable())
    s.worker = std::thread(run);
  s.queue.push_back(Call{-1, port, Bytes(frame, frame + len)});
  s.wake.notify_all();
}

AMBREL_EXPORT int testcore_calls(int32_t id) {
  std::lock_guard lock(state().mutex);
  return state().calls[id];
}

} // extern "C"
