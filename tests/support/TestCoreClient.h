// Reaches the scripting entry points of the test core library (tests/support/testcore).
#pragma once

#include <QByteArray>
#include <QString>

#include <dlfcn.h>

#include <stdexcept>
#include <string>

namespace testcore {

// Loads a shared library at run time and exposes its C entry points as typed calls, so tests can
// script it without linking to it. The constructor resolves each entry point the methods use or
// throws, so they call their pointers without null checks.
class Client {
public:
  // Opens (or finds already open) the test core at this path.
  explicit Client(const QString &path) {
    // RTLD_NOW reports unresolved functions here instead of at their first call.
    m_handle = dlopen(path.toLocal8Bit().constData(), RTLD_NOW | RTLD_LOCAL);
    if (!m_handle)
      throw std::runtime_error(dlerror());
    bind(m_push, "testcore_push_frame");
    bind(m_reset, "testcore_reset");
    bind(m_lastArgs, "testcore_last_args");
    bind(m_calls, "testcore_calls");
    bind(m_postLater, "testcore_post_later");
    bind(m_mark, "testcore_mark");
  }

  void pushFrame(int32_t id, const QByteArray &frame) const {
    // The explicit length lets a frame contain zero bytes.
    m_push(id, reinterpret_cast<const uint8_t *>(frame.constData()), static_cast<size_t>(frame.size()));
  }
  void reset() const { m_reset(); }
  QByteArray lastArgs(int32_t id) const {
    // The first call, with no buffer, only asks for the length; the second fills an array of that
    // size.
    QByteArray out(static_cast<qsizetype>(m_lastArgs(id, nullptr, 0)), '\0');
    m_lastArgs(id, reinterpret_cast<uint8_t *>(out.data()), static_cast<size_t>(out.size()));
    return out;
  }
  int calls(int32_t id) const { return m_calls(id); }
  void postLater(int64_t port, const QByteArray &frame) const {
    m_postLater(port, reinterpret_cast<const uint8_t *>(frame.constData()),
                static_cast<size_t>(frame.size()));
  }
  int32_t mark() const { return m_mark(); }

private:
  template <typename Fn> void bind(Fn &fn, const char *name) {
    // Fn comes from the member passed in; dlsym cannot check that signature against the library's.
    fn = reinterpret_cast<Fn>(dlsym(m_handle, name));
    if (!fn)
      throw std::runtime_error(std::string("test core lacks ") + name);
  }
  void *m_handle = nullptr;
  void (*m_push)(int32_t, const uint8_t *, size_t) = nullptr;
  void (*m_reset)() = nullptr;
  size_t (*m_lastArgs)(int32_t, uint8_t *, size_t) = nullptr;
  int (*m_calls)(int32_t) = nullptr;
  void (*m_postLater)(int64_t, const uint8_t *, size_t) = nullptr;
  int32_t (*m_mark)() = nullptr;
};

} // namespace testcore
