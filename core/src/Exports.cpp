// The exported bridge entry points and the dispatcher.
//
// Each module (identity, fill, msg, net, peer_node) has one worker thread with a FIFO queue,
// so calls of one module are answered in the order they were dispatched (an unawaited
// netDisconnect finishes before the netConnect that follows it), while modules run side by
// side.
#include "Dispatcher.h"

#include "bridge/BridgeAbi.h"
#include "bridge/Buffers.h"
#include "bridge/ContentHash.h"

using core::Dispatcher;

extern "C" {

AMBREL_EXPORT int32_t ambrel_content_hash(void) {
  return platform::bridge::kContentHash;
}

AMBREL_EXPORT AmbrelBuffer *ambrel_buffer_new(size_t capacity) {
  return platform::bridge::bufferNew(capacity);
}

AMBREL_EXPORT int ambrel_buffer_reserve(AmbrelBuffer *b, size_t minCapacity) {
  return platform::bridge::bufferReserve(b, minCapacity);
}

AMBREL_EXPORT void ambrel_buffer_free(AmbrelBuffer *b) {
  platform::bridge::bufferFree(b);
}

AMBREL_EXPORT void ambrel_register_post(AmbrelPostFn post) {
  Dispatcher::instance().setPost(post);
}

AMBREL_EXPORT void ambrel_dispatch(int32_t functionId, int64_t replyPort, AmbrelBuffer *args) {
  // The buffer travels to the worker as it is: no copy.
  Dispatcher::instance().dispatch(functionId, replyPort, args);
}

AMBREL_EXPORT void ambrel_shutdown(void) {
  Dispatcher::instance().shutdown();
}

} // extern "C"
