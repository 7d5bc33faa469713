# Browser fill figures on loopback (not run by ctest): build/bin/fill_bench [count]
if(TARGET tm_fill AND TARGET tallowmark-testrelay)
  tm_add_bench(fill_bench SOURCE FillBench.cpp INCLUDES tests/support
    LIBS tm_fill tm_harness_wire nlohmann_json::nlohmann_json
    DEFINES TM_TESTRELAY="bin/$<TARGET_FILE_NAME:tallowmark-testrelay>" DEPENDS ambrel_core tallowmark-testrelay)
endif()

# The login vault at 5,000 logins: build/bin/vault_bench [logins]
if(TARGET tm_fill)
  tm_add_bench(vault_bench SOURCE VaultBench.cpp INCLUDES tests/support LIBS tm_fill nlohmann_json::nlohmann_json
    DEPENDS ambrel_core)
endif()

# Browser fill requests to the sheet and back: QT_QPA_PLATFORM=offscreen build/bin/fill_request_bench [count]
if(TARGET tm_fill_ui AND TARGET tallowmark-testrelay)
  tm_add_bench(fill_request_bench SOURCE FillRequestBench.cpp INCLUDES tests/support
    LIBS tm_fill_ui tm_harness_wire nlohmann_json::nlohmann_json
    DEFINES TM_TESTRELAY="bin/$<TARGET_FILE_NAME:tallowmark-testrelay>" DEPENDS ambrel_core tallowmark-testrelay)
endif()
