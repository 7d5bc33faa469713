# Website sign-in: the pasted request, the callback to the website, the authorize sheet and its
# history entry. The request reader, the callback and the sheet's model need no widget.
add_library(tm_signin STATIC
  ${CMAKE_SOURCE_DIR}/src/LoginRequest.cpp
  ${CMAKE_SOURCE_DIR}/src/CallbackPoster.cpp
  ${CMAKE_SOURCE_DIR}/src/SignInAuthorize.cpp
  ${CMAKE_SOURCE_DIR}/src/ConfirmActionAuth.cpp
  ${CMAKE_SOURCE_DIR}/src/AuthorizeSheetModel.cpp
  ${CMAKE_SOURCE_DIR}/src/SignInHistory.cpp
  ${CMAKE_SOURCE_DIR}/src/AuthorizeSheet.cpp)
target_include_directories(tm_signin PUBLIC ${CMAKE_SOURCE_DIR} ${CMAKE_SOURCE_DIR}/src)
target_link_libraries(tm_signin
  PUBLIC Qt6::Core Qt6::Network QCoro6::Core QCoro6::Network
         tm_identities tm_stores tm_shell ambrel_keys ambrel_bindings
  PRIVATE nlohmann_json::nlohmann_json)
