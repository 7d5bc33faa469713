# ambrel_bindings: the bindings of the native core (records, codec, operations, streams) and
# their entry Ambrel::init. Qt Core and QCoro only.
add_library(ambrel_bindings STATIC
  ${CMAKE_CURRENT_LIST_DIR}/../bindings/Ambrel.cpp
  ${CMAKE_CURRENT_LIST_DIR}/../bindings/CoreLib.cpp
  ${CMAKE_CURRENT_LIST_DIR}/../bindings/CoreLibApi.cpp
  ${CMAKE_CURRENT_LIST_DIR}/../bindings/CoreLibApiImpl.cpp
  ${CMAKE_CURRENT_LIST_DIR}/../bindings/CoreLibApiImplPlatform.cpp
  ${CMAKE_CURRENT_LIST_DIR}/../bindings/Operations.cpp)
target_include_directories(ambrel_bindings PUBLIC ${CMAKE_SOURCE_DIR})
target_link_libraries(ambrel_bindings PUBLIC platform_bridge_qt Qt6::Core QCoro6::Core)
# Ambrel::init configures the secure key store.
target_link_libraries(ambrel_bindings PRIVATE ambrel_keys)
