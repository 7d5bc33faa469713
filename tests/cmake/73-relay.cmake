# tallowmark-relay as a process on loopback, its requests signed by the browser harness's code.
if(TARGET tallowmark-relay AND TARGET tm_harness_wire AND TARGET tm_testsite)
  tm_add_test(relay_test PREFIX "relay." TIMEOUT 120 QT_MAIN
    SOURCES tests/tools/relay/RelayTest.cpp
    LIBS tm_relay tm_harness_wire tm_testsite Qt6::Network
    DEPENDS tallowmark-relay
    ENV "TM_RELAY_BIN=$<TARGET_FILE:tallowmark-relay>")
endif()
