// The bridge platform: the C interface between the application's bindings and the native
// core library. Both sides include this header; nothing here depends on Qt.
//
// Calling convention
//  - The caller asks the library for an argument buffer (ambrel_buffer_new), encodes the
//    arguments straight into it (growing it with ambrel_buffer_reserve) and hands it over with
//    ambrel_dispatch. From then on the buffer belongs to the library, which frees it.
//  - Every call names a reply port: a 64-bit number chosen by the caller. The library answers
//    by calling the registered post callback with that port and one reply frame. For a call
//    that is exactly one frame; for a stream, one frame per item until the stream ends.
//  - The post callback may be invoked from any of the library's threads. The frame pointer is
//    valid only for the duration of the callback: the receiver copies it.
//  - ambrel_shutdown stops the library's threads; after it returns the library posts nothing.
//
// Reply frame: the first byte is the action (0 success, 1 error, 2 stream closed, 3 internal
// fault); the rest is the result, the error text or the fault text in the value layout of
// Wire.h.
#pragma once

#include <stddef.h>
#include <stdint.h>

#if defined(_WIN32)
#define AMBREL_EXPORT __declspec(dllexport)
#else
#define AMBREL_EXPORT __attribute__((visibility("default")))
#endif

#ifdef __cplusplus
extern "C" {
#endif

typedef struct AmbrelBuffer {
  uint8_t *data;
  size_t len;
  size_t cap;
} AmbrelBuffer;

typedef void (*AmbrelPostFn)(int64_t port, const uint8_t *frame, size_t len);

// Symbol names, for dlsym on the application side.
#define AMBREL_SYM_CONTENT_HASH "ambrel_content_hash"
#define AMBREL_SYM_BUFFER_NEW "ambrel_buffer_new"
#define AMBREL_SYM_BUFFER_RESERVE "ambrel_buffer_reserve"
#define AMBREL_SYM_BUFFER_FREE "ambrel_buffer_free"
#define AMBREL_SYM_REGISTER_POST "ambrel_register_post"
#define AMBREL_SYM_DISPATCH "ambrel_dispatch"
#define AMBREL_SYM_SHUTDOWN "ambrel_shutdown"

// Environment variable naming a folder that holds the core library to open instead of the
// one found by name.
#define AMBREL_OVERRIDE_ENV "AMBREL_CORE_DIR"
// Development build folder, relative to the working directory, looked in when the override
// variable is not set.
#define AMBREL_DEV_BUILD_DIR "build/core"

AMBREL_EXPORT int32_t ambrel_content_hash(void);
AMBREL_EXPORT AmbrelBuffer *ambrel_buffer_new(size_t capacity);
// Grows the buffer so that at least min_capacity bytes fit; 0 on success, -1 when out of memory.
AMBREL_EXPORT int ambrel_buffer_reserve(AmbrelBuffer *buffer, size_t min_capacity);
// Frees a buffer that was never dispatched.
AMBREL_EXPORT void ambrel_buffer_free(AmbrelBuffer *buffer);
AMBREL_EXPORT void ambrel_register_post(AmbrelPostFn post);
// Takes the buffer over (it may be NULL for a function without arguments).
AMBREL_EXPORT void ambrel_dispatch(int32_t function_id, int64_t reply_port, AmbrelBuffer *args);
AMBREL_EXPORT void ambrel_shutdown(void);

#ifdef __cplusplus
}
#endif
