# The one HTTP client for outside servers against a hostile HTTPS server on loopback.
if(TARGET tm_testsite)
  # Serial: one of its tests shares a CPU with four busy threads.
  tm_add_test(platform_http_test PREFIX "platform." QT_MAIN TIMEOUT 120 SERIAL
    SOURCES tests/platform/http/HttpClientTest.cpp
    LIBS platform_http tm_testsite)
  if(TM_SANITIZE)
    target_compile_definitions(platform_http_test PRIVATE TM_SANITIZED)
  endif()
endif()
