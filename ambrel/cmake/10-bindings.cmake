# ambrel_bindings: the bindings of the native core (records, codec, operations, streams). Qt Core
# and QCoro only. The records, the API and the operations are generated from the core's tables
# (tools/bindgen).
add_library(ambrel_bindings STATIC
  ${CMAKE_CURRENT_LIST_DIR}/../bindings/CoreLib.cpp
  ${CMAKE_CURRENT_LIST_DIR}/../bindings/CoreLibApiImplPlatform.cpp
  ${AMBREL_GENERATED_BINDINGS})
target_include_directories(ambrel_bindings PUBLIC ${CMAKE_SOURCE_DIR})
target_link_libraries(ambrel_bindings PUBLIC ambrel_generated platform_bridge_qt platform_bridge_abi Qt6::Core QCoro6::Core)
add_dependencies(ambrel_bindings ambrel_tables)
