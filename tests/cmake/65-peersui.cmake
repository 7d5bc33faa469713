# Presence, the dashboard and the peers screen, offscreen against the scripted core.
if(TM_UI AND TARGET tm_peers_ui AND TARGET tm_shell_ui)
  add_executable(tm_peersui_test
    ${CMAKE_SOURCE_DIR}/tests/app/shell/ShellTestMain.cpp
    ${CMAKE_SOURCE_DIR}/tests/app/shell/PresenceTest.cpp
    ${CMAKE_SOURCE_DIR}/tests/app/shell/DashboardViewTest.cpp
    ${CMAKE_SOURCE_DIR}/tests/app/peers/PeersTabViewTest.cpp)
  target_link_libraries(tm_peersui_test PRIVATE tm_peers_ui tm_shell_ui Qt6::Test GTest::gtest)
  tm_test_env(tm_peersui_test
    "XDG_DATA_HOME=${CMAKE_BINARY_DIR}/test-home/peersui/data"
    "XDG_CONFIG_HOME=${CMAKE_BINARY_DIR}/test-home/peersui/config"
    "QT_QPA_PLATFORM=offscreen")
  gtest_discover_tests(tm_peersui_test TEST_PREFIX "peersui." DISCOVERY_TIMEOUT 30)
endif()
