# Tests of the one-to-one transport, the full peer controller and "--peers": against a scripted
# core, and on loopback with real processes (the headless peer and the messaging driver).
if(TARGET tm_messaging)
  tm_add_test(tm_messaging_test PREFIX "messaging." QT_MAIN HOME messaging
    SOURCES tests/app/messaging/MessagingTest.cpp tests/app/messaging/InboxTest.cpp
      tests/app/messaging/ConnectionStatusTest.cpp
      tests/app/peers/PeerNodeControllerTest.cpp
      tests/app/peers/PeerAutowireTest.cpp
    LIBS tm_peers Qt6::Test
    INCLUDES ${CMAKE_SOURCE_DIR}/tests/app/messaging
    ENV "QT_QPA_PLATFORM=offscreen")
endif()

# Loopback with real processes: the headless peer and two or three processes of the driver, each
# with a data folder of its own.
if(TARGET tm_messaging AND TARGET tallowmark-peer)
  add_executable(tm_msgdriver ${CMAKE_SOURCE_DIR}/tests/support/msgdriver/main.cpp)
  target_link_libraries(tm_msgdriver PRIVATE tm_peers tm_backup tm_identity_flows ambrel_entry)
  add_dependencies(tm_msgdriver ambrel_core)

  tm_add_driver_test(tm_messaging_transport_test PREFIX "messaging." HOME messaging TIMEOUT 240
    SOURCES tests/app/messaging/MessagingTransportTest.cpp)

  # The same transport on stock OpenDHT nodes (Debian's dhtnode), alone and beside a full peer of
  # ours.
  find_program(TM_DHTNODE dhtnode)
  if(TM_DHTNODE)
    tm_add_driver_test(tm_stock_node_transport_test PREFIX "messaging." HOME stock_node TIMEOUT 180 COST 60
      SOURCES tests/app/messaging/StockNodeTransportTest.cpp)
  endif()

  # Exactly once across 100 SIGKILLs of either side (bounded: about two to five minutes).
  tm_add_driver_test(tm_delivery_crash_test PREFIX "messaging." HOME messaging TIMEOUT 480 COST 115
    SOURCES tests/app/messaging/DeliveryCrashTest.cpp)
endif()

# Group messaging: the wire records against their golden files, and the apply rules, fan-out
# and operations against the scripted core.
if(TARGET tm_messaging)
  tm_add_test(tm_groups_test PREFIX "groups." QT_MAIN HOME groups
    SOURCES tests/app/messaging/GroupWireTest.cpp tests/app/messaging/GroupMessagingTest.cpp
    LIBS tm_messaging Qt6::Test
    INCLUDES ${CMAKE_SOURCE_DIR}/tests/app/messaging
    DEFINES TM_TEST_DATA="${TM_SOURCE_FROM_BUILD}/tests/data"
    ENV "QT_QPA_PLATFORM=offscreen")
endif()

# Group chat on loopback: the headless peer and five processes of the driver.
if(TARGET tm_msgdriver)
  tm_add_driver_test(tm_group_transport_test PREFIX "groups." HOME groups TIMEOUT 400
    SOURCES tests/app/messaging/GroupTransportTest.cpp)
endif()

# The chat screens, offscreen.
if(TM_UI AND TARGET tm_messaging_ui)
  tm_add_test(tm_messaging_ui_test PREFIX "messaging.ui." HOME messaging_ui
    SOURCES tests/app/shell/ShellTestMain.cpp tests/app/messaging/ui/ChatElementsTest.cpp
      tests/app/messaging/ui/LiveConversationTest.cpp tests/app/messaging/ui/ContactScreensTest.cpp
      tests/app/messaging/ui/MessageListViewTest.cpp
    LIBS tm_messaging_ui Qt6::Test
    ENV "QT_QPA_PLATFORM=offscreen")
endif()

# Link previews: parser, decisions and fetches from a loopback test page.
if(TARGET tm_messaging)
  tm_add_test(tm_link_preview_test PREFIX "messaging." QT_MAIN HOME link_preview TIMEOUT 120
    SOURCES tests/app/messaging/LinkPreviewTest.cpp
    LIBS tm_messaging Qt6::Test
    ENV "QT_QPA_PLATFORM=offscreen")
endif()

# The group screens, offscreen, against the scripted core.
if(TM_UI AND TARGET tm_messaging_ui)
  tm_add_test(tm_group_screens_test PREFIX "groups.ui." HOME group_screens
    SOURCES tests/app/shell/ShellTestMain.cpp tests/app/messaging/ui/GroupScreensTest.cpp
    LIBS tm_app tm_messaging_ui Qt6::Test
    INCLUDES ${CMAKE_SOURCE_DIR}/tests/app/messaging
    ENV "QT_QPA_PLATFORM=offscreen")
endif()
