// The codec half of the API implementation: encodes arguments straight into a library buffer,
// dispatches, and turns the reply frame into the result or the failure.
#pragma once

#include "Codec.h"
#include "CoreLibWire.h"
#include "Errors.h"
#include "EventStream.h"

#include <qcoro/qcorotask.h>

#include <exception>
#include <memory>

namespace ambrel {

// Turns one reply frame into the decoded result, or throws what the frame says.
// hasErrorDecoder: an error frame carries the core's text (CoreError); without one it is a
// ProtocolError with the raw frame.
template <typename R> R decodeReplyFrame(const QByteArray &frame, bool hasErrorDecoder);
[[noreturn]] void throwForFrame(const QByteArray &frame, bool hasErrorDecoder, bool isStream);

template <typename R> R decodeReplyFrame(const QByteArray &frame, bool hasErrorDecoder) {
  if (!frame.isEmpty() && static_cast<uint8_t>(frame[0]) == 0) {
    const auto *p = reinterpret_cast<const uint8_t *>(frame.constData()) + 1;
    const auto n = static_cast<size_t>(frame.size() - 1);
    if constexpr (std::is_void_v<R>) {
      if (n != 0)
        throw DecodeError(std::string("cannot decode none: unexpected bytes after the value"));
      return;
    } else {
      return codec::decodeAll<R>(p, n);
    }
  }
  throwForFrame(frame, hasErrorDecoder, false);
}

// Feeds one stream frame to a stream: an item, or its end.
template <typename T> void feedStreamFrame(EventStream<T> &stream, const QByteArray &frame) {
  try {
    if (!frame.isEmpty() && static_cast<uint8_t>(frame[0]) == 2) {
      stream.close();
      return;
    }
    stream.add(decodeReplyFrame<T>(frame, true));
  } catch (...) {
    stream.addError(std::current_exception());
  }
}

class CoreLibApiImplPlatform : public platform::bridge::BaseApiImpl<CoreLibWire> {
public:
  using BaseApiImpl::BaseApiImpl;

protected:
  // Encodes the arguments before anything suspends, so the references need only live for the
  // duration of this call.
  template <typename R, typename... A>
  QCoro::Task<R> call(int32_t id, bool hasErrorDecoder, const A &...args) {
    try {
      platform::bridge::ArgBuffer buffer(wire().entry());
      platform::bridge::BasicWireWriter<platform::bridge::ArgBuffer> w(buffer);
      (codec::encode(w, args), ...);
      return awaitReply<R>(handler().call(wire(), id, buffer), hasErrorDecoder);
    } catch (...) {
      return failed<R>(std::current_exception());
    }
  }

  template <typename T> std::shared_ptr<EventStream<T>> openStream(int32_t id) {
    auto stream = std::make_shared<EventStream<T>>();
    std::weak_ptr<EventStream<T>> weak = stream;
    auto &ports = platform::bridge::ReplyPorts::instance();
    const int64_t port = ports.openStream([weak](const QByteArray &frame) {
      if (auto s = weak.lock())
        feedStreamFrame(*s, frame);
    });
    stream->setOnRelease([port] { platform::bridge::ReplyPorts::instance().close(port); });
    // The opening call's own reply is not awaited and its failure not reported.
    platform::bridge::ArgBuffer buffer(wire().entry());
    platform::bridge::BasicWireWriter<platform::bridge::ArgBuffer> w(buffer);
    codec::encode(w, QString::number(port));
    handler().call(wire(), id, buffer);
    return stream;
  }

private:
  template <typename R>
  static QCoro::Task<R> awaitReply(platform::bridge::PendingReply reply, bool hasErrorDecoder) {
    const QByteArray frame = co_await reply;
    if constexpr (std::is_void_v<R>)
      decodeReplyFrame<void>(frame, hasErrorDecoder);
    else
      co_return decodeReplyFrame<R>(frame, hasErrorDecoder);
  }

  template <typename R> static QCoro::Task<R> failed(std::exception_ptr error) {
    std::rethrow_exception(error);
    if constexpr (std::is_void_v<R>)
      co_return;
    else
      co_return R{};
  }
};

} // namespace ambrel
