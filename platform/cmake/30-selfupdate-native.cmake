# platform_selfupdate_native: the restart hand-over wait of the self-update native side (no Qt).
add_library(platform_selfupdate_native STATIC ${CMAKE_CURRENT_LIST_DIR}/../SelfUpdateNative.cpp)
target_include_directories(platform_selfupdate_native PUBLIC ${CMAKE_SOURCE_DIR})
target_link_libraries(platform_selfupdate_native PUBLIC Threads::Threads)

