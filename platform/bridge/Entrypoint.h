// Application side of the bridge platform: the generic call path that bindings build on.
//
//  BaseWire       the bound library: buffers and dispatch.
//  ArgBuffer      an argument buffer allocated inside the library; encoders append to it and
//                 it grows there; dispatching hands it over without a copy.
//  BaseHandler    runs one call: opens a one-shot reply port, dispatches, and gives an
//                 awaitable that completes with the reply frame on the UI thread.
//  BaseApiImpl    what an API implementation holds: the handler and the wire.
//  BaseEntrypoint the single entry of a set of bindings: its state is absent until
//                 initialised, then holds the library binding and the API object.
#pragma once

#include "CoreLibrary.h"
#include "ReplyPorts.h"

#include <QByteArray>

#include <coroutine>
#include <cstring>
#include <memory>
#include <new>
#include <optional>
#include <utility>

namespace platform::bridge {

class BaseWire {
public:
  explicit BaseWire(std::shared_ptr<CoreLibrary> library) : m_library(std::move(library)) {
    m_library->bind();
    ReplyPorts::instance().attachLibrary(entry().registerPost, entry().shutdown);
  }
  const EntryPoints &entry() const { return m_library->entryPoints(); }
  const std::shared_ptr<CoreLibrary> &library() const { return m_library; }

private:
  std::shared_ptr<CoreLibrary> m_library;
};

class ArgBuffer {
public:
  explicit ArgBuffer(const EntryPoints &entry, size_t capacity = 64)
      : m_entry(&entry), m_buffer(entry.bufferNew(capacity)) {
    if (!m_buffer)
      throw std::bad_alloc();
  }
  ArgBuffer(const ArgBuffer &) = delete;
  ArgBuffer &operator=(const ArgBuffer &) = delete;
  ~ArgBuffer() {
    if (m_buffer)
      m_entry->bufferFree(m_buffer);
  }

  // The sink interface of BasicWireWriter.
  void append(const uint8_t *p, size_t n) {
    if (n == 0)
      return;
    if (m_buffer->cap - m_buffer->len < n && m_entry->bufferReserve(m_buffer, m_buffer->len + n) != 0)
      throw std::bad_alloc();
    std::memcpy(m_buffer->data + m_buffer->len, p, n);
    m_buffer->len += n;
  }
  size_t size() const { return m_buffer->len; }
  AmbrelBuffer *release() { return std::exchange(m_buffer, nullptr); }

private:
  const EntryPoints *m_entry;
  AmbrelBuffer *m_buffer;
};

// Completes with the one reply frame of a call. Frames are delivered from the event loop, so
// the reply cannot arrive before the awaiting coroutine has suspended.
class PendingReply {
public:
  struct State {
    std::optional<QByteArray> frame;
    std::coroutine_handle<> waiter;
  };
  explicit PendingReply(std::shared_ptr<State> state) : m_state(std::move(state)) {}

  bool await_ready() const noexcept { return m_state->frame.has_value(); }
  void await_suspend(std::coroutine_handle<> h) noexcept { m_state->waiter = h; }
  QByteArray await_resume() { return std::move(*m_state->frame); }

private:
  std::shared_ptr<State> m_state;
};

class BaseHandler {
public:
  // Dispatches function `id` with the given arguments (the buffer is taken over) on a fresh
  // one-shot port.
  PendingReply call(const BaseWire &wire, int32_t id, ArgBuffer &args) const {
    auto state = std::make_shared<PendingReply::State>();
    const int64_t port = ReplyPorts::instance().openOneShot([state](const QByteArray &frame) {
      state->frame = frame;
      if (auto h = std::exchange(state->waiter, nullptr))
        h.resume();
    });
    wire.entry().dispatch(id, port, args.release());
    return PendingReply(std::move(state));
  }
};

template <typename Wire> class BaseApiImpl {
public:
  BaseApiImpl(BaseHandler handler, Wire wire) : m_handler(handler), m_wire(std::move(wire)) {}
  const BaseHandler &handler() const { return m_handler; }
  const Wire &wire() const { return m_wire; }

private:
  BaseHandler m_handler;
  Wire m_wire;
};

template <typename Api, typename ApiImpl, typename Wire> class BaseEntrypoint {
public:
  struct State {
    std::shared_ptr<CoreLibrary> library; // null for a scripted API in tests
    std::shared_ptr<Api> api;
  };

  bool initialized() const { return m_state.has_value(); }

protected:
  std::optional<State> m_state;
};

} // namespace platform::bridge
