// A small synchronous client of the core's C interface: call a function and wait for its
// reply, or hand stream items to a callback.
#pragma once

#include "bridge/BridgeAbi.h"
#include "bridge/Wire.h"

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>

namespace peertool {

using platform::bridge::Bytes;
using platform::bridge::WireReader;
using platform::bridge::WireWriter;

// One posted frame: the first byte becomes the action, the rest the payload. The default 0xFF
// makes an empty post count as a failure, since only action 0 is ok.
struct Frame {
  uint8_t action = 0xFF;
  Bytes payload;
  bool ok() const { return action == 0; }
  std::string text() const {
    try {
      WireReader r(payload);
      return r.text();
    } catch (const std::exception &) {
      return "(no text)";
    }
  }
};

class CoreClient {
public:
  static CoreClient &instance() {
    // Allocated once and never deleted, so a post that arrives while the process exits still finds
    // a live object.
    static CoreClient *c = new CoreClient();
    return *c;
  }

  std::optional<Frame> call(int32_t id, const Bytes &args, std::chrono::milliseconds timeout) {
    int64_t port;
    {
      std::lock_guard lock(m_mutex);
      port = ++m_next;
      // The queue exists before dispatch(), because onPost() drops a frame whose port is in
      // neither map and the reply may come before dispatch() returns.
      m_frames[port];
    }
    dispatch(id, port, args);
    std::unique_lock lock(m_mutex);
    auto &q = m_frames[port];
    bool got = m_cv.wait_for(lock, timeout, [&] { return !q.empty(); });
    std::optional<Frame> f;
    if (got)
      f = std::move(q.front());
    // After a timeout this makes onPost() drop the late reply instead of filling a queue that has
    // no reader.
    m_frames.erase(port);
    return f;
  }

  // Opens a stream: its items go to the callback on the core's threads.
  int64_t openStream(int32_t id, std::function<void(const Frame &)> onFrame) {
    int64_t sink;
    {
      std::lock_guard lock(m_mutex);
      sink = ++m_next;
      // Stored before the call, so that the first items find their callback. Sinks and reply ports
      // come from one counter and so never share a number.
      m_streams[sink] = std::move(onFrame);
    }
    WireWriter w;
    w.text(std::to_string(sink));
    call(id, w.data(), std::chrono::seconds(5));
    return sink;
  }

private:
  CoreClient() { ambrel_register_post(&CoreClient::onPost); }

  void dispatch(int32_t id, int64_t port, const Bytes &args) {
    AmbrelBuffer *buf = ambrel_buffer_new(args.size());
    if (!args.empty()) {
      std::copy(args.begin(), args.end(), buf->data);
      buf->len = args.size();
    }
    ambrel_dispatch(id, port, buf);
  }

  static void onPost(int64_t port, const uint8_t *frame, size_t len) {
    CoreClient &c = instance();
    Frame f;
    if (len > 0) {
      f.action = frame[0];
      f.payload.assign(frame + 1, frame + len);
    }
    // The callback is copied under the lock and run after its release: a callback that uses call()
    // would otherwise lock m_mutex, which is not recursive, twice on one thread.
    std::function<void(const Frame &)> stream;
    {
      std::lock_guard lock(c.m_mutex);
      auto s = c.m_streams.find(port);
      if (s != c.m_streams.end()) {
        stream = s->second;
      } else {
        auto it = c.m_frames.find(port);
        if (it == c.m_frames.end())
          return;
        it->second.push_back(std::move(f));
        c.m_cv.notify_all();
        return;
      }
    }
    stream(f);
  }

  std::mutex m_mutex;
  std::condition_variable m_cv;
  std::map<int64_t, std::deque<Frame>> m_frames;
  std::map<int64_t, std::function<void(const Frame &)>> m_streams;
  int64_t m_next = 0;
};

} // namespace peertool
