# The C interface and value layout shared by the core and the bindings (headers only, no Qt).
add_library(platform_bridge_abi INTERFACE)
target_include_directories(platform_bridge_abi INTERFACE ${CMAKE_SOURCE_DIR}/platform)
