# App: the application library. Every static part of the program (tm_*, ambrel_*, platform_*)
# goes in whole, so nothing that is only reached at run time (handlers, registrations) is
# dropped by the linker; the host links this library and nothing of the parts again, so each
# process-wide instance exists once.
set(_app_parts)
foreach(_dir platform ambrel src)
  get_property(_targets DIRECTORY ${CMAKE_SOURCE_DIR}/${_dir} PROPERTY BUILDSYSTEM_TARGETS)
  foreach(_target IN LISTS _targets)
    get_target_property(_type ${_target} TYPE)
    if(_type STREQUAL "STATIC_LIBRARY" AND _target MATCHES "^(tm|ambrel|platform)_")
      list(APPEND _app_parts ${_target})
    endif()
  endforeach()
endforeach()

add_library(App SHARED ${CMAKE_CURRENT_SOURCE_DIR}/AppMain.cpp)
set(_app_archives)
foreach(_part IN LISTS _app_parts)
  list(APPEND _app_archives "$<TARGET_FILE:${_part}>")
endforeach()
list(JOIN _app_archives " " _app_archives)
target_link_options(App PRIVATE "SHELL:-Wl,--whole-archive ${_app_archives} -Wl,--no-whole-archive")
# The parts again for their usage requirements (include folders, Qt, OpenSSL, OpenDHT).
target_link_libraries(App PRIVATE ${_app_parts})
target_include_directories(App PUBLIC ${CMAKE_SOURCE_DIR} ${CMAKE_SOURCE_DIR}/src)
target_link_libraries(App PUBLIC Qt6::Widgets Qt6::Network Qt6::DBus QCoro6::Core)
message(STATUS "App holds: ${_app_parts}")
