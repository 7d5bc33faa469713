# Fill module: the login vault, the identity's browser-facing keys, envelopes, pairing and relay
# authentication.
set(AMBREL_CORE_HAS_FILL ON)
list(APPEND AMBREL_CORE_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/../src/fill/Cbor.cpp
  ${CMAKE_CURRENT_LIST_DIR}/../src/fill/Envelope.cpp
  ${CMAKE_CURRENT_LIST_DIR}/../src/fill/FillKeys.cpp
  ${CMAKE_CURRENT_LIST_DIR}/../src/fill/FillMessages.cpp
  ${CMAKE_CURRENT_LIST_DIR}/../src/fill/FillModule.cpp)
