# The test relay: a fill relay on loopback HTTPS for tests, as a library and a program.
if(TARGET tm_testsite)
  add_library(tm_testrelay STATIC ${CMAKE_SOURCE_DIR}/tools/testrelay/TestRelay.cpp)
  target_include_directories(tm_testrelay PUBLIC ${CMAKE_SOURCE_DIR}/tools/testrelay)
  target_link_libraries(tm_testrelay PUBLIC tm_testsite tm_harness_wire Qt6::Network
    PRIVATE nlohmann_json::nlohmann_json)
  add_executable(tallowmark-testrelay ${CMAKE_SOURCE_DIR}/tools/testrelay/RelayMain.cpp)
  target_link_libraries(tallowmark-testrelay PRIVATE tm_testrelay)
endif()
