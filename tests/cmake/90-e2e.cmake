# End-to-end flows under a virtual X server (the display support is declared with e2e.startup).
if(TARGET tm_e2e_support)
  # The identity set-up and rotation, and a message notified: the program with the headless
  # peer and the test drivers as the other installations.
  if(TARGET tallowmark-peer AND TARGET core_net_driver AND TARGET tm_msgdriver)
    add_executable(shell_flows_e2e_test ${CMAKE_SOURCE_DIR}/tests/e2e/FlowsE2ETest.cpp)
    target_link_libraries(shell_flows_e2e_test PRIVATE tm_e2e_support Qt6::DBus)
    add_dependencies(shell_flows_e2e_test Runner tallowmark-peer core_net_driver tm_msgdriver)
    add_test(NAME e2e.flows COMMAND shell_flows_e2e_test)
    set_tests_properties(e2e.flows PROPERTIES TIMEOUT 200
      ENVIRONMENT "TALLOWMARK_BIN=$<TARGET_FILE:Runner>;AMBREL_CORE_DIR=${CMAKE_BINARY_DIR}/core;TM_PEER_BIN=$<TARGET_FILE:tallowmark-peer>;TM_NETDRIVER_BIN=$<TARGET_FILE:core_net_driver>;TM_MSGDRIVER_BIN=$<TARGET_FILE:tm_msgdriver>")
  endif()
endif()
