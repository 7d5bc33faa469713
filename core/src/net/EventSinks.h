// The open event streams of one kind: sink ports that each item is posted to, and closing
// them all when the core shuts down.
#pragma once

#include <cstdint>

#include "Handler.h"

#include <cctype>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

namespace core::net {

// The stream sink argument: a reply port written as decimal text.
inline int64_t parseSinkPort(const std::string &text) {
  bool ok = !text.empty() && text.size() <= 19;
  int64_t v = 0;
  for (char c : text) {
    if (!ok)
      break;
    if (!std::isdigit(static_cast<unsigned char>(c))) {
      ok = false;
      break;
    }
    const int digit = c - '0';
    if (v > (INT64_MAX - digit) / 10) { // more than a port number can be
      ok = false;
      break;
    }
    v = v * 10 + digit;
  }
  if (!ok)
    throw std::runtime_error("the stream sink must be a port number in decimal, not \"" + text + "\"");
  return v;
}

class EventSinks {
public:
  // False once closed: the caller answers the opening call with an error instead.
  bool add(int64_t port) {
    std::lock_guard lock(m_mutex);
    if (m_closed)
      return false;
    m_ports.push_back(port);
    return true;
  }
  void emit(const Bytes &record) {
    std::lock_guard lock(m_mutex);
    if (m_closed)
      return;
    Bytes frame = successFrame(record);
    for (int64_t p : m_ports)
      post(p, frame);
  }
  void closeAll() {
    std::lock_guard lock(m_mutex);
    if (m_closed)
      return;
    m_closed = true;
    for (int64_t p : m_ports)
      post(p, streamClosedFrame());
    m_ports.clear();
  }

private:
  std::mutex m_mutex;
  std::vector<int64_t> m_ports;
  bool m_closed = false;
};

} // namespace core::net
