# tm_identities: the installation's identities and instance lock, the "--instance" option and
# the text helpers. Qt Core only.
add_library(tm_identities STATIC
  ${CMAKE_CURRENT_LIST_DIR}/../IdentityRecord.h
  ${CMAKE_CURRENT_LIST_DIR}/../IdentityController.cpp
  ${CMAKE_CURRENT_LIST_DIR}/../AppInstance.cpp
  ${CMAKE_CURRENT_LIST_DIR}/../TextHelpers.cpp)
target_include_directories(tm_identities PUBLIC ${CMAKE_SOURCE_DIR} ${CMAKE_SOURCE_DIR}/src)
target_link_libraries(tm_identities PUBLIC platform_base ambrel_keys Qt6::Core QCoro6::Core
  nlohmann_json::nlohmann_json)
