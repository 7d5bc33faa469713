# Loopback messaging figures of the native core (not run by ctest): see bench/README.md.
add_executable(net_bench ${CMAKE_SOURCE_DIR}/bench/NetBench.cpp)
target_include_directories(net_bench PRIVATE ${CMAKE_SOURCE_DIR}/tests/support ${CMAKE_SOURCE_DIR}/tests/core)
target_link_libraries(net_bench PRIVATE ambrel_core platform_bridge_abi nlohmann_json::nlohmann_json GTest::gtest Threads::Threads)
target_compile_definitions(net_bench PRIVATE TM_PEER_EXE="$<TARGET_FILE:tallowmark-peer>" TM_NETDRIVER_EXE="")
set_target_properties(net_bench PROPERTIES AUTOMOC OFF)
add_dependencies(net_bench tallowmark-peer)
# The anchors of the delivery figures (raw OpenDHT, one fsync, the page cache, a disk load):
# see README.md, "Delivery path".
add_executable(anchor_bench ${CMAKE_SOURCE_DIR}/bench/AnchorBench.cpp)
target_include_directories(anchor_bench PRIVATE ${CMAKE_SOURCE_DIR}/core/src)
target_link_libraries(anchor_bench PRIVATE platform_bridge_abi PkgConfig::OPENDHT Threads::Threads)
set_target_properties(anchor_bench PROPERTIES AUTOMOC OFF)
