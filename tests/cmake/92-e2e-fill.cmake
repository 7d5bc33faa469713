# The Passwords section and a browser's fill request in the real program under a virtual X server:
# the headless peer for the identity, the test relay and the browser harness as processes.
if(TARGET tm_e2e_support AND TARGET tallowmark-peer AND TARGET tallowmark-testrelay
   AND TARGET tallowmark-browser-harness)
  add_executable(fill_e2e_test ${CMAKE_SOURCE_DIR}/tests/e2e/FillE2ETest.cpp)
  target_link_libraries(fill_e2e_test PRIVATE tm_e2e_support)
  add_dependencies(fill_e2e_test Runner tallowmark-peer tallowmark-testrelay tallowmark-browser-harness)
  add_test(NAME e2e.fill COMMAND fill_e2e_test)
  set_tests_properties(e2e.fill PROPERTIES TIMEOUT 300
    ENVIRONMENT "TALLOWMARK_BIN=$<TARGET_FILE:Runner>;AMBREL_CORE_DIR=${CMAKE_BINARY_DIR}/core;TM_PEER_BIN=$<TARGET_FILE:tallowmark-peer>;TM_TESTRELAY_BIN=$<TARGET_FILE:tallowmark-testrelay>;TM_HARNESS_BIN=$<TARGET_FILE:tallowmark-browser-harness>")
endif()
