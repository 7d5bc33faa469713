# platform_base: the atomic file write, the preference store, the method channels, the one clock,
# the quit on termination signals and the coroutine helpers (Coroutines.h, header only).
add_library(platform_base STATIC
  ${CMAKE_CURRENT_LIST_DIR}/../AtomicFile.cpp
  ${CMAKE_CURRENT_LIST_DIR}/../Preferences.cpp
  ${CMAKE_CURRENT_LIST_DIR}/../PreferenceTemporaries.cpp
  ${CMAKE_CURRENT_LIST_DIR}/../MethodChannel.cpp
  ${CMAKE_CURRENT_LIST_DIR}/../Clock.cpp
  ${CMAKE_CURRENT_LIST_DIR}/../QuitSignals.cpp)
target_include_directories(platform_base PUBLIC ${CMAKE_SOURCE_DIR})
target_link_libraries(platform_base PUBLIC Qt6::Core QCoro6::Core)
