# platform_selfupdate_native: the restart hand-over wait of the self-update native side (no Qt).
add_library(platform_selfupdate_native STATIC ${CMAKE_CURRENT_LIST_DIR}/../SelfUpdateNative.cpp)
target_include_directories(platform_selfupdate_native PUBLIC ${CMAKE_SOURCE_DIR})
target_link_libraries(platform_selfupdate_native PUBLIC Threads::Threads)

# platform_selfupdate: the Linux installer behind the "tessary" channel (stage checks and copy,
# the transaction journal, the helper's start, query and recover).
add_library(platform_selfupdate STATIC
  ${CMAKE_CURRENT_LIST_DIR}/../selfupdate/InstallJournal.cpp
  ${CMAKE_CURRENT_LIST_DIR}/../selfupdate/TessaryPlugin.cpp)
target_include_directories(platform_selfupdate PUBLIC ${CMAKE_SOURCE_DIR})
target_link_libraries(platform_selfupdate PUBLIC platform_base tessary_core Qt6::Core QCoro6::Core
  PRIVATE nlohmann_json::nlohmann_json)

# The helper ships as libexec/tallowmark/tessary-install-helper; C++ library and JSON only.
add_executable(tessary-install-helper
  ${CMAKE_CURRENT_LIST_DIR}/../selfupdate/InstallHelperMain.cpp
  ${CMAKE_CURRENT_LIST_DIR}/../selfupdate/InstallJournal.cpp)
target_link_libraries(tessary-install-helper PRIVATE nlohmann_json::nlohmann_json)
set_target_properties(tessary-install-helper PROPERTIES AUTOMOC OFF)
