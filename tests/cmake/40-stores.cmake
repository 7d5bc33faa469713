# Tests of the stores: settings, history, messaging store, time labels, the storage engine (its
# journal and the reading of long lists in parts), clock, notifications.
if(TM_UI AND TARGET tm_messaging)
  # name | test source | library under test
  foreach(_row
      "SettingsController|app/settings|tm_settings"
      "ActivityStore|app/activity|tm_activity"
      "MessagingStore|app/messaging|tm_messaging"
      "MessagingJournal|app/messaging|tm_messaging"
      "MessageSearch|app/messaging|tm_messaging"
      "TimeLabels|app/base|tm_base"
      "ListInParts|base/store|tm_base"
      "StoreJournal|base/store|tm_base"
      "StoreEngine|base/store|tm_base"
      "Clock|platform|platform_base"
      "NotificationService|app/notify|tm_notify")
    string(REPLACE "|" ";" _cols "${_row}")
    list(GET _cols 0 _t)
    list(GET _cols 1 _dir)
    list(GET _cols 2 _lib)
    tm_add_test(tm_stores_${_t}_test PREFIX "stores.${_t}." HOME stores TIMEOUT 120
      SOURCES tests/${_dir}/${_t}Test.cpp
      LIBS ${_lib} tm_activity Qt6::Test
      INCLUDES ${CMAKE_SOURCE_DIR}/tests/platform
      DEFINES TM_TEST_DATA="${TM_SOURCE_FROM_BUILD}/tests/data"
      ENV "TZ=Europe/Berlin")
  endforeach()

  tm_add_test(tm_stores_TextArena_test PREFIX "stores.TextArena." GTEST_MAIN
    SOURCES tests/base/store/TextArenaTest.cpp
    LIBS tm_base)

  # A full disk and unreadable texts, for every store that keeps a JSON text.
  tm_add_test(tm_stores_StoreFailures_test PREFIX "stores.StoreFailures." HOME stores TIMEOUT 120
    SOURCES tests/app/base/StoreFailuresTest.cpp
    LIBS tm_messaging tm_activity tm_lock tm_fill tm_identity Qt6::Test
    INCLUDES ${CMAKE_SOURCE_DIR}/tests/platform
    DEFINES TM_TEST_DATA="${TM_SOURCE_FROM_BUILD}/tests/data"
    ENV "TZ=Europe/Berlin")
endif()
