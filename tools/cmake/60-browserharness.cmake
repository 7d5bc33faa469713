# The browser harness plays a paired browser extension. Its envelope code is its own (libcbor and
# OpenSSL, from core/README.md): it never links or includes the core.
find_package(PkgConfig REQUIRED)
pkg_check_modules(LIBCBOR REQUIRED IMPORTED_TARGET libcbor)
add_library(tm_harness_wire STATIC
  ${CMAKE_SOURCE_DIR}/tools/browserharness/HarnessCbor.cpp
  ${CMAKE_SOURCE_DIR}/tools/browserharness/HarnessCrypto.cpp
  ${CMAKE_SOURCE_DIR}/tools/browserharness/HarnessEnvelope.cpp
  ${CMAKE_SOURCE_DIR}/tools/browserharness/HarnessMessages.cpp
  ${CMAKE_SOURCE_DIR}/tools/browserharness/HarnessNegative.cpp
  ${CMAKE_SOURCE_DIR}/tools/browserharness/HarnessRelayAuth.cpp)
target_include_directories(tm_harness_wire PUBLIC ${CMAKE_SOURCE_DIR}/tools/browserharness)
target_link_libraries(tm_harness_wire PUBLIC OpenSSL::Crypto PRIVATE PkgConfig::LIBCBOR)
set_target_properties(tm_harness_wire PROPERTIES AUTOMOC OFF)
add_executable(tallowmark-browser-harness ${CMAKE_SOURCE_DIR}/tools/browserharness/HarnessMain.cpp)
target_link_libraries(tallowmark-browser-harness PRIVATE tm_harness_wire Qt6::Network nlohmann_json::nlohmann_json)
