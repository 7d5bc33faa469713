# Fill module: the login vault's key and sealing and the identity's browser-facing keys.
set(AMBREL_CORE_HAS_FILL ON)
list(APPEND AMBREL_CORE_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/../src/fill/FillKeys.cpp
  ${CMAKE_CURRENT_LIST_DIR}/../src/fill/FillModule.cpp)
