# ambrel_keys: the secure key store, the key vault and key rotation.
add_library(ambrel_keys STATIC
  ${CMAKE_CURRENT_LIST_DIR}/../keys/SecureKeyStore.cpp
  ${CMAKE_CURRENT_LIST_DIR}/../keys/KeyringStatus.cpp
  ${CMAKE_CURRENT_LIST_DIR}/../keys/KeyVault.cpp
  ${CMAKE_CURRENT_LIST_DIR}/../keys/KeyRotation.cpp
  ${CMAKE_CURRENT_LIST_DIR}/../keys/KeyFiles.cpp)
target_include_directories(ambrel_keys PUBLIC ${CMAKE_SOURCE_DIR})
target_link_libraries(ambrel_keys PUBLIC platform_base Qt6::Core QCoro6::Core)
# The vault and rotation call the core through the bindings (defined in 10-bindings.cmake).
target_link_libraries(ambrel_keys PUBLIC ambrel_bindings)
