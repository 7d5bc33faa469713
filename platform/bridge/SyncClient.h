// A small synchronous client of the core's C interface, for programs without an event loop (the
// headless peer, the core's own tests): call a function by id and wait for its reply frame, or
// hand a stream's frames to a callback. Link against ambrel_core; no Qt.
#pragma once

#include "BridgeAbi.h"
#include "Wire.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>

namespace platform::bridge {

struct SyncFrame {
  uint8_t action = 0xFF;
  Bytes payload;

  bool ok() const { return action == 0; }
  // The text of an error (1) or fault (3) frame; throws WireError when there is none.
  std::string text() const {
    WireReader r(payload);
    return r.text();
  }
  std::string textOr(const std::string &fallback) const {
    try {
      return text();
    } catch (const WireError &) {
      return fallback;
    }
  }
  WireReader reader() const { return WireReader(payload); }
};

class SyncClient {
public:
  using Frame = SyncFrame;

  static SyncClient &instance() {
    static SyncClient *c = new SyncClient(); // never destroyed: the core may post until exit
    return *c;
  }

  int64_t openPort() {
    std::lock_guard lock(m_mutex);
    int64_t port = ++m_nextPort;
    m_frames[port];
    return port;
  }

  void closePort(int64_t port) {
    std::lock_guard lock(m_mutex);
    m_frames.erase(port);
    m_streams.erase(port);
  }

  void dispatch(int32_t id, int64_t port, const Bytes &args) {
    AmbrelBuffer *buf = ambrel_buffer_new(args.size());
    if (!buf)
      throw std::bad_alloc();
    if (!args.empty()) {
      std::copy(args.begin(), args.end(), buf->data);
      buf->len = args.size();
    }
    ambrel_dispatch(id, port, buf);
  }

  std::optional<Frame> next(int64_t port, std::chrono::milliseconds timeout) {
    std::unique_lock lock(m_mutex);
    auto &q = m_frames[port];
    if (!m_cv.wait_for(lock, timeout, [&] { return !q.empty(); }))
      return std::nullopt;
    Frame f = std::move(q.front());
    q.pop_front();
    return f;
  }

  // One call: dispatch and wait for its single reply; none when it does not come in time.
  std::optional<Frame> tryCall(int32_t id, const Bytes &args, std::chrono::milliseconds timeout) {
    int64_t port = openPort();
    dispatch(id, port, args);
    auto f = next(port, timeout);
    closePort(port);
    return f;
  }

  Frame call(int32_t id, const Bytes &args = {}, std::chrono::milliseconds timeout = std::chrono::seconds(20)) {
    auto f = tryCall(id, args, timeout);
    if (!f)
      throw std::runtime_error("no reply from core function " + std::to_string(id));
    return *f;
  }

  // Opens a stream whose one argument is the sink port as decimal text; its frames go to the
  // callback on the core's threads. Returns the sink port.
  int64_t openStream(int32_t id, std::function<void(const Frame &)> onFrame,
                     std::chrono::milliseconds timeout = std::chrono::seconds(5)) {
    int64_t sink;
    {
      std::lock_guard lock(m_mutex);
      sink = ++m_nextPort;
      m_streams[sink] = std::move(onFrame);
    }
    WireWriter w;
    w.text(std::to_string(sink));
    tryCall(id, w.data(), timeout);
    return sink;
  }

private:
  SyncClient() { ambrel_register_post(&SyncClient::onPost); }

  static void onPost(int64_t port, const uint8_t *frame, size_t len) {
    SyncClient &c = instance();
    Frame f;
    if (len > 0) {
      f.action = frame[0];
      f.payload.assign(frame + 1, frame + len);
    }
    std::function<void(const Frame &)> stream;
    {
      std::lock_guard lock(c.m_mutex);
      if (auto s = c.m_streams.find(port); s != c.m_streams.end()) {
        stream = s->second;
      } else {
        auto it = c.m_frames.find(port);
        if (it == c.m_frames.end())
          return; // a port nobody waits on any more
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
  int64_t m_nextPort = 1000;
};

} // namespace platform::bridge
