# ambrel_core: our native core library. No Qt. Each module adds its sources to
# AMBREL_CORE_SOURCES in a fragment of its own (10-identity.cmake, 20-net.cmake, ...); the
# module stubs stand in for modules that have no fragment yet.
set(AMBREL_CORE_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/../src/Exports.cpp
  ${CMAKE_CURRENT_LIST_DIR}/../src/Dispatcher.cpp
  ${CMAKE_CURRENT_LIST_DIR}/../src/TestHooks.cpp
  ${CMAKE_CURRENT_LIST_DIR}/../src/util/WorkerPool.cpp)
set(AMBREL_CORE_LIBS platform_bridge_abi ambrel_generated Threads::Threads OpenSSL::Crypto)
