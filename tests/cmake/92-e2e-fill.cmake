# The Passwords section and a browser's fill request in the real program under a virtual X server:
# the headless peer for the identity, the test relay and the browser harness as processes.
if(TARGET tm_e2e_support AND TARGET tallowmark-peer AND TARGET tallowmark-testrelay
   AND TARGET tallowmark-browser-harness)
  tm_add_e2e_test(fill_e2e_test NAME e2e.fill SOURCE FillE2ETest.cpp TIMEOUT 300 COST 110
    DEPENDS tallowmark-peer tallowmark-testrelay tallowmark-browser-harness
    ENV "TM_PEER_BIN=$<TARGET_FILE:tallowmark-peer>" "TM_TESTRELAY_BIN=$<TARGET_FILE:tallowmark-testrelay>"
      "TM_HARNESS_BIN=$<TARGET_FILE:tallowmark-browser-harness>")
endif()
