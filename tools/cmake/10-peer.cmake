# tallowmark-peer: a headless full peer built from the native core.
add_executable(tallowmark-peer ${CMAKE_SOURCE_DIR}/tools/peer/PeerMain.cpp)
target_link_libraries(tallowmark-peer PRIVATE ambrel_core platform_bridge_abi Threads::Threads)
set_target_properties(tallowmark-peer PROPERTIES AUTOMOC OFF)
