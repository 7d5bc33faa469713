# End-to-end flows under a virtual X server (the display support is declared with e2e.startup).
if(TARGET tm_e2e_support)
  # The identity set-up and rotation, and a message notified: the program with the headless
  # peer and the test drivers as the other installations.
  if(TARGET tallowmark-peer AND TARGET core_net_driver AND TARGET tm_msgdriver)
    tm_add_e2e_test(shell_flows_e2e_test NAME e2e.flows SOURCE FlowsE2ETest.cpp TIMEOUT 200 COST 20 LIBS Qt6::DBus
      DEPENDS tallowmark-peer core_net_driver tm_msgdriver
      ENV "TM_PEER_BIN=$<TARGET_FILE:tallowmark-peer>" "TM_NETDRIVER_BIN=$<TARGET_FILE:core_net_driver>"
        "TM_MSGDRIVER_BIN=$<TARGET_FILE:tm_msgdriver>")
  endif()
endif()
