# platform_http: the one HTTP client for outside servers (libcurl on a thread of its own per
# client; deadlines, byte caps, redirect rules, the test certificate authority).
find_package(CURL 7.85 REQUIRED)
add_library(platform_http STATIC ${CMAKE_CURRENT_LIST_DIR}/../http/HttpClient.cpp
  ${CMAKE_CURRENT_LIST_DIR}/../http/HttpEngine.cpp)
target_include_directories(platform_http PUBLIC ${CMAKE_SOURCE_DIR})
target_link_libraries(platform_http PUBLIC Qt6::Network QCoro6::Core PRIVATE CURL::libcurl OpenSSL::SSL Threads::Threads)
set_target_properties(platform_http PROPERTIES AUTOMOC OFF)
