# Parse and verify a signed 4 MiB update feed (built, not run by ctest).
if(TARGET tessary_releasesign)
  add_executable(tessary_feed_bench ${CMAKE_SOURCE_DIR}/bench/TessaryFeedBench.cpp)
  target_link_libraries(tessary_feed_bench PRIVATE tessary_releasesign)
  set_target_properties(tessary_feed_bench PROPERTIES AUTOMOC OFF)
endif()

# Artifact hashing and stage inventory against openssl and sha256sum (built, not run by ctest).
if(TARGET tessary_core)
  add_executable(tessary_stage_bench ${CMAKE_SOURCE_DIR}/bench/TessaryStageBench.cpp)
  target_link_libraries(tessary_stage_bench PRIVATE tessary_core)
  set_target_properties(tessary_stage_bench PROPERTIES AUTOMOC OFF)
endif()

# The UI thread's event loop while a 500 MB release is downloaded, hashed, unpacked and sealed
# (built, not run by ctest).
if(TARGET tessary_io AND TARGET tessary_feedscenario)
  add_executable(tessary_stall_bench ${CMAKE_SOURCE_DIR}/bench/TessaryStallBench.cpp)
  target_include_directories(tessary_stall_bench PRIVATE ${CMAKE_SOURCE_DIR}/tests/tessary
    ${CMAKE_SOURCE_DIR}/tests/support)
  target_link_libraries(tessary_stall_bench PRIVATE tessary_io tessary_feedscenario ZLIB::ZLIB)
  set_target_properties(tessary_stall_bench PROPERTIES AUTOMOC OFF)
endif()
