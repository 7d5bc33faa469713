# tallowmark-relay: the fill relay a user runs (HTTPS, inboxes in SQLite).
find_package(PkgConfig REQUIRED)
pkg_check_modules(SQLITE3 REQUIRED IMPORTED_TARGET sqlite3)
add_library(tm_relay STATIC
  ${CMAKE_SOURCE_DIR}/tools/relay/RelayAuth.cpp
  ${CMAKE_SOURCE_DIR}/tools/relay/RelayServer.cpp
  ${CMAKE_SOURCE_DIR}/tools/relay/RelayStore.cpp)
target_include_directories(tm_relay PUBLIC ${CMAKE_SOURCE_DIR}/tools/relay PRIVATE ${CMAKE_SOURCE_DIR}/tools/http)
target_link_libraries(tm_relay PUBLIC Qt6::Network PRIVATE OpenSSL::Crypto PkgConfig::SQLITE3)
add_executable(tallowmark-relay ${CMAKE_SOURCE_DIR}/tools/relay/RelayMain.cpp)
target_link_libraries(tallowmark-relay PRIVATE tm_relay)
install(TARGETS tallowmark-relay RUNTIME DESTINATION bin)
