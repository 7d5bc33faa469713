# A short run of the simulated network: 50 nodes, nodes leaving and joining, two installations
# going away and coming back; it fails unless every message was drained exactly once.
if(TARGET tallowmark-simnet)
  add_test(NAME core.simnet.exactlyOnceUnderChurn
    COMMAND tallowmark-simnet --nodes 50 --duration 15 --churn 0.3 --away 2 --away-seconds 5 --idle 3
      --grace 15 --poll-ms 1000 --anchor-nodes 0 --check --deadline 80)
  set_tests_properties(core.simnet.exactlyOnceUnderChurn PROPERTIES TIMEOUT 90 PROCESSORS 2)

  add_executable(simnet_ledger_test ${CMAKE_SOURCE_DIR}/tests/tools/simnet/LedgerTest.cpp
    ${CMAKE_SOURCE_DIR}/tools/simnet/Ledger.cpp)
  target_include_directories(simnet_ledger_test PRIVATE ${CMAKE_SOURCE_DIR}/tools/simnet)
  target_link_libraries(simnet_ledger_test PRIVATE nlohmann_json::nlohmann_json GTest::gtest_main)
  set_target_properties(simnet_ledger_test PROPERTIES AUTOMOC OFF)
  gtest_discover_tests(simnet_ledger_test TEST_PREFIX "core.simnet." DISCOVERY_TIMEOUT 30)
endif()
