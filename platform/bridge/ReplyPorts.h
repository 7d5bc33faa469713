// Application side of the bridge platform: reply ports.
//
// A port is a number the core answers to. The core posts frames from its own threads through
// post(); each frame is copied at once and handed to the port's receiver on the event loop of
// the thread that created the ports (the UI thread). A one-shot port closes after its first
// frame; a stream port stays open until close(). Frames for a port that is closed or unknown,
// and frames posted after shutdown, are dropped.
//
// At application exit (a QCoreApplication post routine) every library registered here is shut
// down, which joins its threads, before the receiving side goes away; nothing is delivered
// after that.
#pragma once

#include "BridgeAbi.h"

#include <QByteArray>

#include <functional>
#include <memory>
#include <unordered_map>

class QObject;

namespace platform::bridge {

class ReplyPorts {
public:
  using Receiver = std::function<void(const QByteArray &frame)>;

  // Created on first use on the UI thread; lives until the process ends.
  static ReplyPorts &instance();

  int64_t openOneShot(Receiver receiver);
  int64_t openStream(Receiver receiver);
  void close(int64_t port);
  bool isOpen(int64_t port) const;
  size_t openCount() const { return m_ports.size(); }

  // The post callback registered with every core library. Any thread.
  static void post(int64_t port, const uint8_t *frame, size_t len);

  // Registers the post callback with a library and remembers its shutdown hook for exit.
  void attachLibrary(void (*registerPost)(AmbrelPostFn), void (*shutdown)());

  // Shuts every attached library down and stops delivery. Runs at exit; tests may call it.
  void shutdown();
  bool isShutDown() const;

private:
  ReplyPorts();
  void deliver();

  struct Port {
    Receiver receiver;
    bool oneShot;
  };
  std::unordered_map<int64_t, Port> m_ports;
  int64_t m_nextPort = 0;
};

} // namespace platform::bridge
