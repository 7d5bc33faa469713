// The exported bridge entry points and the dispatcher.
//
// Each module (identity, fill, msg, net, peer_node) has one worker thread with a FIFO queue,
// so calls of one module are answered in the order they were dispatched (an unawaited
// netDisconnect finishes before the netConnect that follows it), while modules run side by
// side.
#include "Dispatcher.h"

#include "bridge/BridgeAbi.h"
#include "bridge/ContentHash.h"

#include <cstdlib>
#include <cstring>
#include <new>

using core::Dispatcher;

extern "C" {

AMBREL_EXPORT int32_t ambrel_content_hash(void) {
  return platform::bridge::kContentHash;
}

AMBREL_EXPORT AmbrelBuffer *ambrel_buffer_new(size_t capacity) {
  auto *b = static_cast<AmbrelBuffer *>(std::malloc(sizeof(AmbrelBuffer)));
  if (!b)
    return nullptr;
  b->len = 0;
  b->cap = capacity;
  b->data = capacity ? static_cast<uint8_t *>(std::malloc(capacity)) : nullptr;
  if (capacity && !b->data) {
    std::free(b);
    return nullptr;
  }
  return b;
}

AMBREL_EXPORT int ambrel_buffer_reserve(AmbrelBuffer *b, size_t minCapacity) {
  if (!b)
    return -1;
  if (b->cap >= minCapacity)
    return 0;
  size_t cap = b->cap ? b->cap : 64;
  while (cap < minCapacity) {
    if (cap > SIZE_MAX / 2) {
      cap = minCapacity;
      break;
    }
    cap *= 2;
  }
  auto *p = static_cast<uint8_t *>(std::realloc(b->data, cap));
  if (!p)
    return -1;
  b->data = p;
  b->cap = cap;
  return 0;
}

AMBREL_EXPORT void ambrel_buffer_free(AmbrelBuffer *b) {
  if (!b)
    return;
  std::free(b->data);
  std::free(b);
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
