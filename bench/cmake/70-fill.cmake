# Browser fill figures on loopback (not run by ctest): build/bin/fill_bench [count]
if(TARGET tm_fill AND TARGET tallowmark-testrelay)
  add_executable(fill_bench ${CMAKE_SOURCE_DIR}/bench/FillBench.cpp)
  target_include_directories(fill_bench PRIVATE ${CMAKE_SOURCE_DIR}/tests/support)
  target_link_libraries(fill_bench PRIVATE tm_fill tm_harness_wire nlohmann_json::nlohmann_json)
  target_compile_definitions(fill_bench PRIVATE TM_TESTRELAY="$<TARGET_FILE:tallowmark-testrelay>")
  add_dependencies(fill_bench ambrel_core tallowmark-testrelay)
endif()

# The login vault at 5,000 logins: build/bin/vault_bench [logins]
if(TARGET tm_fill)
  add_executable(vault_bench ${CMAKE_SOURCE_DIR}/bench/VaultBench.cpp)
  target_include_directories(vault_bench PRIVATE ${CMAKE_SOURCE_DIR}/tests/support)
  target_link_libraries(vault_bench PRIVATE tm_fill nlohmann_json::nlohmann_json)
  add_dependencies(vault_bench ambrel_core)
endif()

# Browser fill requests to the sheet and back: QT_QPA_PLATFORM=offscreen build/bin/fill_request_bench [count]
if(TARGET tm_fill_ui AND TARGET tallowmark-testrelay)
  add_executable(fill_request_bench ${CMAKE_SOURCE_DIR}/bench/FillRequestBench.cpp)
  target_include_directories(fill_request_bench PRIVATE ${CMAKE_SOURCE_DIR}/tests/support)
  target_link_libraries(fill_request_bench PRIVATE tm_fill_ui tm_harness_wire nlohmann_json::nlohmann_json)
  target_compile_definitions(fill_request_bench PRIVATE TM_TESTRELAY="$<TARGET_FILE:tallowmark-testrelay>")
  add_dependencies(fill_request_bench ambrel_core tallowmark-testrelay)
endif()
