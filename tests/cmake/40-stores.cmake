# Tests of the stores: settings, history, messaging store, time labels, notifications.
if(TM_UI AND TARGET tm_stores)
  find_package(Qt6 REQUIRED COMPONENTS Test)
  set(_tm_stores_env
    "TZ=Europe/Berlin"
    "XDG_DATA_HOME=${CMAKE_BINARY_DIR}/test-home/stores/data"
    "XDG_CONFIG_HOME=${CMAKE_BINARY_DIR}/test-home/stores/config")
  foreach(_t SettingsController ActivityStore MessagingStore MessagingJournal TimeLabels Clock NotificationService)
    add_executable(tm_stores_${_t}_test ${CMAKE_SOURCE_DIR}/tests/src/${_t}Test.cpp)
    target_include_directories(tm_stores_${_t}_test PRIVATE ${CMAKE_SOURCE_DIR}/tests/src ${CMAKE_SOURCE_DIR}/tests/support)
    target_link_libraries(tm_stores_${_t}_test PRIVATE tm_stores Qt6::Test GTest::gtest)
    target_compile_definitions(tm_stores_${_t}_test PRIVATE TM_TEST_DATA="${CMAKE_SOURCE_DIR}/tests/data")
    gtest_discover_tests(tm_stores_${_t}_test TEST_PREFIX "stores.${_t}." DISCOVERY_TIMEOUT 30
      PROPERTIES ENVIRONMENT "${_tm_stores_env}" TIMEOUT 120)
  endforeach()
endif()
