# Bridge round trips through the real core library (built, not run by ctest).
add_executable(bridge_bench ${CMAKE_SOURCE_DIR}/bench/BridgeBench.cpp)
target_link_libraries(bridge_bench PRIVATE ambrel_bindings)
add_dependencies(bridge_bench ambrel_core)
