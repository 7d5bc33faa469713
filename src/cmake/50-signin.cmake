# Website sign-in: the pasted request, the callback to the website and the authorize sheet.
add_library(tm_signin STATIC
  ${CMAKE_SOURCE_DIR}/src/LoginRequest.cpp
  ${CMAKE_SOURCE_DIR}/src/CallbackPoster.cpp)
target_include_directories(tm_signin PUBLIC ${CMAKE_SOURCE_DIR}/src)
target_link_libraries(tm_signin
  PUBLIC Qt6::Core Qt6::Network QCoro6::Core QCoro6::Network
  PRIVATE nlohmann_json::nlohmann_json)
