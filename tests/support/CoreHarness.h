// A small synchronous client of the core's C interface for tests that run without Qt: link the
// test against ambrel_core, then call functions by id and wait for their reply frames.
#pragma once

#include "bridge/BridgeAbi.h"
#include "bridge/Wire.h"

#include <chrono>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>

namespace coretest {

using platform::bridge::Bytes;
using platform::bridge::WireReader;
using platform::bridge::WireWriter;

struct Frame {
  uint8_t action = 0xFF;
  Bytes payload;

  bool ok() const { return action == 0; }
  // The text of an error (1) or fault (3) frame.
  std::string text() const {
    WireReader r(payload);
    return r.text();
  }
  WireReader reader() const { return WireReader(payload); }
};

class CoreHarness {
public:
  static CoreHarness &instance() {
    static CoreHarness *h = new CoreHarness();
    return *h;
  }

  int64_t openPort() {
    std::lock_guard lock(m_mutex);
    int64_t port = ++m_nextPort;
    m_frames[port];
    return port;
  }

  void dispatch(int32_t id, int64_t port, const Bytes &args) {
    AmbrelBuffer *buf = ambrel_buffer_new(args.size());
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

  // One call: dispatch and wait for its single reply.
  Frame call(int32_t id, const Bytes &args = {}, std::chrono::milliseconds timeout = std::chrono::seconds(20)) {
    int64_t port = openPort();
    dispatch(id, port, args);
    auto f = next(port, timeout);
    if (!f)
      throw std::runtime_error("no reply from core function " + std::to_string(id));
    std::lock_guard lock(m_mutex);
    m_frames.erase(port);
    return *f;
  }

private:
  CoreHarness() { ambrel_register_post(&CoreHarness::onPost); }

  static void onPost(int64_t port, const uint8_t *frame, size_t len) {
    CoreHarness &h = instance();
    Frame f;
    if (len > 0) {
      f.action = frame[0];
      f.payload.assign(frame + 1, frame + len);
    }
    std::lock_guard lock(h.m_mutex);
    auto it = h.m_frames.find(port);
    if (it == h.m_frames.end())
      return; // a port nobody waits on any more
    it->second.push_back(std::move(f));
    h.m_cv.notify_all();
  }

  std::mutex m_mutex;
  std::condition_variable m_cv;
  std::map<int64_t, std::deque<Frame>> m_frames;
  int64_t m_nextPort = 1000;
};

} // namespace coretest
