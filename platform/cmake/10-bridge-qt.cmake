# platform_bridge_qt: the application side of the bridge platform (library search, entry
# points, reply ports). Qt Core only.
add_library(platform_bridge_qt STATIC
  ${CMAKE_CURRENT_LIST_DIR}/../bridge/CoreLibrary.cpp
  ${CMAKE_CURRENT_LIST_DIR}/../bridge/ReplyPorts.cpp)
target_link_libraries(platform_bridge_qt PUBLIC platform_bridge_abi Qt6::Core ${CMAKE_DL_LIBS})
