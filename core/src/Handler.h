// What a core function sees: its decoded-on-demand arguments and a reply it must answer once.
#pragma once

#include "bridge/Wire.h"
#include "core/FunctionIds.h"

#include <cstdint>
#include <functional>
#include <string>

namespace core {

using platform::bridge::Bytes;
using platform::bridge::WireReader;
using platform::bridge::WireWriter;

// Sends a frame to a port. Safe from any thread; does nothing once the core is shutting down.
void post(int64_t port, const Bytes &frame);

// Frames built by handlers and streams.
Bytes successFrame(const Bytes &payload = {});
Bytes errorFrame(const std::string &text);
Bytes faultFrame(const std::string &text);
Bytes streamClosedFrame();

class Reply {
public:
  explicit Reply(int64_t port) : m_port(port) {}
  Reply(const Reply &) = delete;
  Reply &operator=(const Reply &) = delete;
  ~Reply();

  void ok();
  void ok(WireWriter &result);
  void error(const std::string &text);
  void fault(const std::string &text);
  bool answered() const { return m_answered; }
  int64_t port() const { return m_port; }

private:
  friend class Dispatcher;
  void send(const Bytes &frame);
  int64_t m_port;
  bool m_answered = false;
  bool m_muted = false;   // a test hook answers instead of the function
  bool m_holding = false; // a test hook keeps the answer for a while first
  Bytes m_held;
};

struct Call {
  int32_t id;
  WireReader &args;
  Reply &reply;
};

// A function's implementation. It reads its arguments from call.args and answers through
// call.reply. A WireError thrown while reading arguments is answered as a fault; any other
// exception is answered as an error (for functions with a text error decoder) or a fault.
using Handler = std::function<void(Call &)>;

// Registers by name: registerHandler(fn::msgSend, handler).
void registerHandler(FunctionId id, Handler handler);

// Hooks run by ambrel_shutdown, in reverse order of registration, before the worker threads
// are joined. A module stops its own threads (network nodes, timers) here.
void onShutdown(std::function<void()> hook);
bool shuttingDown();

} // namespace core
