# Browser fill figures on loopback (not run by ctest): build/bin/fill_bench [count]
if(TARGET tm_fill AND TARGET tallowmark-testrelay)
  add_executable(fill_bench ${CMAKE_SOURCE_DIR}/bench/FillBench.cpp)
  target_include_directories(fill_bench PRIVATE ${CMAKE_SOURCE_DIR}/tests/support)
  target_link_libraries(fill_bench PRIVATE tm_fill tm_harness_wire nlohmann_json::nlohmann_json)
  target_compile_definitions(fill_bench PRIVATE TM_TESTRELAY="$<TARGET_FILE:tallowmark-testrelay>")
  add_dependencies(fill_bench ambrel_core tallowmark-testrelay)
endif()
