# Tests of the stores: settings, history, messaging store, time labels, clock, notifications.
if(TM_UI AND TARGET tm_messaging)
  find_package(Qt6 REQUIRED COMPONENTS Test)
  set(_tm_stores_env
    "TZ=Europe/Berlin"
    "XDG_DATA_HOME=${CMAKE_BINARY_DIR}/test-home/stores/data"
    "XDG_CONFIG_HOME=${CMAKE_BINARY_DIR}/test-home/stores/config")
  # name | test source | library under test
  foreach(_row
      "SettingsController|app/settings|tm_settings"
      "ActivityStore|app/activity|tm_activity"
      "MessagingStore|app/messaging|tm_messaging"
      "TimeLabels|app/base|tm_base"
      "Clock|platform|platform_base"
      "NotificationService|app/shell|tm_shell")
    string(REPLACE "|" ";" _cols "${_row}")
    list(GET _cols 0 _t)
    list(GET _cols 1 _dir)
    list(GET _cols 2 _lib)
    add_executable(tm_stores_${_t}_test ${CMAKE_SOURCE_DIR}/tests/${_dir}/${_t}Test.cpp)
    target_include_directories(tm_stores_${_t}_test PRIVATE ${CMAKE_SOURCE_DIR}/tests/platform
      ${CMAKE_SOURCE_DIR}/tests/support)
    target_link_libraries(tm_stores_${_t}_test PRIVATE ${_lib} tm_activity Qt6::Test GTest::gtest)
    target_compile_definitions(tm_stores_${_t}_test PRIVATE TM_TEST_DATA="${CMAKE_SOURCE_DIR}/tests/data")
    gtest_discover_tests(tm_stores_${_t}_test TEST_PREFIX "stores.${_t}." DISCOVERY_TIMEOUT 30
      PROPERTIES ENVIRONMENT "${_tm_stores_env}" TIMEOUT 120)
  endforeach()
endif()
