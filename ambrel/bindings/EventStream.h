// A single-listener stream of core events, filled by the bridge from a long-lived reply port.
//
// Items and the end that arrive before listen() are kept and handed to the listener, in order,
// from the event loop right after it subscribes. A stream ends exactly once: with onError (the
// error ends it; nothing follows) or with onDone (closed normally). cancel() ends delivery
// without calling either and releases the port. Everything runs on the thread that owns the
// stream (the UI thread).
#pragma once

#include "Errors.h"

#include <QTimer>

#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <variant>

namespace ambrel {

template <typename T> class EventStream : public std::enable_shared_from_this<EventStream<T>> {
public:
  using ItemFn = std::function<void(const T &)>;
  using ErrorFn = std::function<void(std::exception_ptr)>;
  using DoneFn = std::function<void()>;

  EventStream() = default;
  EventStream(const EventStream &) = delete;
  EventStream &operator=(const EventStream &) = delete;
  ~EventStream() { release(); }

  // Subscribes the one listener. A second call throws StateError.
  void listen(ItemFn onItem, ErrorFn onError = {}, DoneFn onDone = {}) {
    if (m_listened)
      throw StateError(std::string("the stream has already been listened to"));
    m_listened = true;
    m_onItem = std::move(onItem);
    m_onError = std::move(onError);
    m_onDone = std::move(onDone);
    if (!m_pending.empty())
      scheduleDrain();
  }

  // Stops delivery and closes the port. Safe to call more than once, also from a callback.
  void cancel() {
    m_cancelled = true;
    m_pending.clear();
    m_onItem = nullptr;
    m_onError = nullptr;
    m_onDone = nullptr;
    release();
  }

  bool listened() const { return m_listened; }
  // True once the end (error or close) has been received, delivered or not.
  bool ended() const { return m_ended; }

  // ---- producer side (the bridge, or a scripted core in tests) ----
  void add(T item) { push(Entry{std::move(item)}); }
  void addError(std::exception_ptr error) { push(Entry{std::move(error)}); }
  void close() { push(Entry{Closed{}}); }
  // Runs once when the stream ends or is cancelled; the bridge closes its port here.
  void setOnRelease(std::function<void()> fn) { m_onRelease = std::move(fn); }

private:
  struct Closed {};
  using Entry = std::variant<T, std::exception_ptr, Closed>;

  void push(Entry entry) {
    if (m_ended || m_cancelled)
      return;
    if (!std::holds_alternative<T>(entry)) {
      m_ended = true;
      release();
    }
    m_pending.push_back(std::move(entry));
    if (m_listened && !m_drainScheduled && !m_draining)
      drain();
  }

  void scheduleDrain() {
    if (m_drainScheduled)
      return;
    m_drainScheduled = true;
    std::weak_ptr<EventStream> weak = this->weak_from_this();
    QTimer::singleShot(0, [weak] {
      if (auto self = weak.lock()) {
        self->m_drainScheduled = false;
        self->drain();
      }
    });
  }

  void drain() {
    // Deliver in order; a callback may cancel the stream or drop the last reference to it.
    auto keep = this->weak_from_this().lock();
    m_draining = true;
    while (!m_pending.empty() && !m_cancelled) {
      Entry e = std::move(m_pending.front());
      m_pending.pop_front();
      if (auto *item = std::get_if<T>(&e)) {
        // A copy: the listener may cancel, which drops the stored callback while it runs.
        if (auto fn = m_onItem)
          fn(*item);
      } else if (auto *error = std::get_if<std::exception_ptr>(&e)) {
        auto fn = std::move(m_onError);
        clearCallbacks();
        if (fn)
          fn(*error);
      } else {
        auto fn = std::move(m_onDone);
        clearCallbacks();
        if (fn)
          fn();
      }
    }
    m_draining = false;
  }

  void clearCallbacks() {
    m_onItem = nullptr;
    m_onError = nullptr;
    m_onDone = nullptr;
  }

  void release() {
    if (auto fn = std::move(m_onRelease)) {
      m_onRelease = nullptr;
      fn();
    }
  }

  std::deque<Entry> m_pending;
  ItemFn m_onItem;
  ErrorFn m_onError;
  DoneFn m_onDone;
  std::function<void()> m_onRelease;
  bool m_listened = false;
  bool m_ended = false;
  bool m_cancelled = false;
  bool m_drainScheduled = false;
  bool m_draining = false;
};

} // namespace ambrel
