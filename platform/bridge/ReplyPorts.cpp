#include "ReplyPorts.h"

#include <QCoreApplication>
#include <QObject>

#include <mutex>
#include <utility>
#include <vector>

namespace platform::bridge {

namespace {

// Shared with the core's threads. Never destroyed: a core thread may post while the process
// exits, and must find a valid mutex and a null receiver then.
struct Inbox {
  std::mutex mutex;
  QObject *receiver = nullptr; // null once shut down
  bool deliveryQueued = false;
  bool shutDown = false;
  std::vector<std::pair<int64_t, QByteArray>> frames;
  std::vector<void (*)()> shutdownHooks;
};

Inbox &inbox() {
  static Inbox *i = new Inbox();
  return *i;
}

void shutdownAtExit() {
  ReplyPorts::instance().shutdown();
}

} // namespace

ReplyPorts &ReplyPorts::instance() {
  static ReplyPorts *p = new ReplyPorts();
  return *p;
}

ReplyPorts::ReplyPorts() {
  auto *receiver = new QObject();
  {
    std::lock_guard lock(inbox().mutex);
    inbox().receiver = receiver;
  }
  qAddPostRoutine(&shutdownAtExit);
}

int64_t ReplyPorts::openOneShot(Receiver receiver) {
  const int64_t port = ++m_nextPort;
  m_ports.emplace(port, Port{std::move(receiver), true});
  return port;
}

int64_t ReplyPorts::openStream(Receiver receiver) {
  const int64_t port = ++m_nextPort;
  m_ports.emplace(port, Port{std::move(receiver), false});
  return port;
}

void ReplyPorts::close(int64_t port) {
  m_ports.erase(port);
}

bool ReplyPorts::isOpen(int64_t port) const {
  return m_ports.count(port) != 0;
}

void ReplyPorts::post(int64_t port, const uint8_t *frame, size_t len) {
  Inbox &in = inbox();
  // Copy before taking the lock: the frame is only valid during this call.
  QByteArray copy(reinterpret_cast<const char *>(frame), static_cast<qsizetype>(len));
  std::lock_guard lock(in.mutex);
  if (!in.receiver)
    return;
  in.frames.emplace_back(port, std::move(copy));
  // One queued delivery drains every frame that arrived meanwhile.
  if (!in.deliveryQueued) {
    in.deliveryQueued = true;
    QMetaObject::invokeMethod(
        in.receiver, [] { ReplyPorts::instance().deliver(); }, Qt::QueuedConnection);
  }
}

void ReplyPorts::deliver() {
  std::vector<std::pair<int64_t, QByteArray>> frames;
  {
    std::lock_guard lock(inbox().mutex);
    frames.swap(inbox().frames);
    inbox().deliveryQueued = false;
  }
  for (auto &[port, frame] : frames) {
    auto it = m_ports.find(port);
    if (it == m_ports.end())
      continue;
    if (it->second.oneShot) {
      Receiver r = std::move(it->second.receiver);
      m_ports.erase(it);
      r(frame);
    } else {
      // Copy: the receiver may close its own port.
      Receiver r = it->second.receiver;
      r(frame);
    }
  }
}

void ReplyPorts::attachLibrary(void (*registerPost)(AmbrelPostFn), void (*shutdown)()) {
  {
    std::lock_guard lock(inbox().mutex);
    bool known = false;
    for (auto *hook : inbox().shutdownHooks)
      known = known || hook == shutdown;
    if (!known)
      inbox().shutdownHooks.push_back(shutdown);
  }
  registerPost(&ReplyPorts::post);
}

void ReplyPorts::shutdown() {
  std::vector<void (*)()> hooks;
  {
    std::lock_guard lock(inbox().mutex);
    if (inbox().shutDown)
      return;
    inbox().shutDown = true;
    hooks = inbox().shutdownHooks;
  }
  // Outside the lock: a core thread that is posting right now must be able to finish.
  for (auto *hook : hooks)
    hook();
  QObject *receiver = nullptr;
  {
    std::lock_guard lock(inbox().mutex);
    receiver = std::exchange(inbox().receiver, nullptr);
    inbox().frames.clear();
  }
  delete receiver;
  // Dropped, not called: whoever waits on them is going away with the process.
  m_ports.clear();
}

bool ReplyPorts::isShutDown() const {
  std::lock_guard lock(inbox().mutex);
  return inbox().shutDown;
}

} // namespace platform::bridge
