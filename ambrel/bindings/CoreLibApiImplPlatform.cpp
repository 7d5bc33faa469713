/*
 * Turns a reply frame that carries no result into a typed exception. The first byte selects the
 * exception; the bytes after it are text for actions 1 and 3.
 */
#include "CoreLibApiImplPlatform.h"

namespace ambrel {

[[noreturn]] void throwForFrame(const QByteArray &frame, bool hasErrorDecoder, bool isStream) {
  // Must come first: reading frame[0] and computing size() - 1 both need at least one byte.
  if (frame.isEmpty())
    throw ProtocolError("empty reply frame from the core", frame);
  const auto *p = reinterpret_cast<const uint8_t *>(frame.constData()) + 1;
  const auto n = static_cast<size_t>(frame.size() - 1);
  switch (static_cast<uint8_t>(frame[0])) {
  case 1:
    if (!hasErrorDecoder)
      throw ProtocolError("the core answered with an error this function does not define", frame);
    throw CoreError(codec::decodeAll<QString>(p, n));
  case 2:
    if (!isStream)
      throw ProtocolError("the core closed a stream on the reply port of a call", frame);
    throw ProtocolError("unexpected stream end", frame);
  case 3:
    throw FaultError(codec::decodeAll<QString>(p, n));
  default:
    throw ProtocolError(
        "unknown reply action " + std::to_string(static_cast<uint8_t>(frame[0])) + " from the core", frame);
  }
}

} // namespace ambrel
