# The one-to-one transport, the full peer controller and the "--peers" option. Qt Core and
# Network only: no screen code here.
add_library(tm_messaging STATIC
  ${CMAKE_CURRENT_LIST_DIR}/../Messaging.cpp
  ${CMAKE_CURRENT_LIST_DIR}/../PeerNodeController.cpp
  ${CMAKE_CURRENT_LIST_DIR}/../PeerAutowire.cpp
)
target_include_directories(tm_messaging PUBLIC ${CMAKE_SOURCE_DIR} ${CMAKE_SOURCE_DIR}/src)
target_link_libraries(tm_messaging PUBLIC Qt6::Core Qt6::Network QCoro6::Core
  tm_stores tm_identities ambrel_keys ambrel_bindings)
