# The Passwords section and a browser's fill request in the real program under a virtual X server:
# the headless peer for the identity, the test relay and the browser harness as processes.
if(TARGET tm_e2e_support AND TARGET tallowmark-peer AND TARGET tallowmark-testrelay
   AND TARGET tallowmark-browser-harness AND TARGET tm_testsite)
  tm_add_e2e_test(fill_e2e_test NAME e2e.fill SOURCE FillE2ETest.cpp TIMEOUT 300 COST 110 LIBS tm_testsite
    DEPENDS tallowmark-peer tallowmark-testrelay tallowmark-browser-harness
    ENV "TM_PEER_BIN=$<TARGET_FILE:tallowmark-peer>" "TM_TESTRELAY_BIN=$<TARGET_FILE:tallowmark-testrelay>"
      "TM_HARNESS_BIN=$<TARGET_FILE:tallowmark-browser-harness>")
endif()

# The real extension in Debian's Chromium, driven by Playwright from the extension's locked
# packages, against tallowmark-relay: the same program as e2e.fill, its one browser test.
if(TARGET fill_e2e_test AND TARGET browser_extension AND TARGET tallowmark-relay AND EXISTS /usr/bin/chromium)
  add_dependencies(fill_e2e_test browser_extension tallowmark-relay)
  add_test(NAME e2e.browser-fill COMMAND fill_e2e_test --gtest_filter=FillE2E.RealBrowser*)
  set_tests_properties(e2e.browser-fill PROPERTIES TIMEOUT 360 COST 120 ENVIRONMENT
    "TALLOWMARK_BIN=$<TARGET_FILE:Runner>;AMBREL_CORE_DIR=${CMAKE_BINARY_DIR}/core;TM_PEER_BIN=$<TARGET_FILE:tallowmark-peer>;TM_RELAY_BIN=$<TARGET_FILE:tallowmark-relay>;TM_NODE=${TM_NODE};TM_BROWSER_DRIVER=${CMAKE_SOURCE_DIR}/browser/test/e2e/driver.mjs;TM_EXTENSION_DIR=${TM_BROWSER_OUT}/chromium;TM_NODE_MODULES=${TM_NODE_MODULES}")
endif()
