# Identity module: crypto and file helpers shared by every module, provenance logs, key
# rotation and challenge signatures.
set(AMBREL_CORE_HAS_IDENTITY ON)
list(APPEND AMBREL_CORE_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/../src/crypto/Crypto.cpp
  ${CMAKE_CURRENT_LIST_DIR}/../src/util/Files.cpp
  ${CMAKE_CURRENT_LIST_DIR}/../src/identity/Plog.cpp
  ${CMAKE_CURRENT_LIST_DIR}/../src/identity/IdentityStore.cpp
  ${CMAKE_CURRENT_LIST_DIR}/../src/identity/LegacyKey.cpp
  ${CMAKE_CURRENT_LIST_DIR}/../src/identity/SignChallenge.cpp
  ${CMAKE_CURRENT_LIST_DIR}/../src/identity/IdentityModule.cpp)
