# The host executable "tallowmark": the window, the plugins, the host channels and the App library.
add_library(runner_host STATIC
  ${CMAKE_CURRENT_SOURCE_DIR}/AboutDialog.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/HostEngine.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/MainHostWindow.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/PluginRegistry.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/TallowmarkUpdaterMenu.cpp)
# The method channels and the restart wait come from the App library at link time (one channel
# registry per process); tests link platform_base and platform_selfupdate_native themselves.
target_include_directories(runner_host PUBLIC ${CMAKE_CURRENT_SOURCE_DIR} ${CMAKE_SOURCE_DIR} ${CMAKE_SOURCE_DIR}/tessary/src)
target_link_libraries(runner_host PUBLIC tm_ui Qt6::Widgets Qt6::Network QCoro6::Core)

# The version and build number the host reports to the updater and installs under; a release
# build sets both (scripts/make-release.sh).
set(TALLOWMARK_VERSION "${PROJECT_VERSION}" CACHE STRING "Application version of this build")
set(TALLOWMARK_BUILD_NUMBER 1 CACHE STRING "Build number compiled into the host")

# Adds the generated version source to a host executable.
function(tm_host_build_info target)
  cmake_parse_arguments(PARSE_ARGV 1 B "" "VERSION;BUILD_NUMBER" "")
  if(NOT B_BUILD_NUMBER MATCHES "^[0-9]+$")
    message(FATAL_ERROR "tm_host_build_info: BUILD_NUMBER must be a decimal number")
  endif()
  set(TM_HOST_VERSION "${B_VERSION}")
  set(TM_HOST_BUILD_NUMBER "${B_BUILD_NUMBER}")
  set(_out "${CMAKE_CURRENT_BINARY_DIR}/${target}-BuildInfo.cpp")
  configure_file(${CMAKE_SOURCE_DIR}/runner/BuildInfo.cpp.in "${_out}" @ONLY)
  target_sources(${target} PRIVATE "${_out}")
  target_include_directories(${target} PRIVATE ${CMAKE_SOURCE_DIR}/runner)
endfunction()

# The program itself needs the application library.
if(TARGET App)
# main() is compiled once: a second host (tests/cmake/95-e2e-update.cmake) only links it with
# another generated version source.
add_library(runner_main OBJECT ${CMAKE_CURRENT_SOURCE_DIR}/main.cpp)
target_link_libraries(runner_main PRIVATE runner_host App)
target_include_directories(runner_main PRIVATE ${CMAKE_CURRENT_SOURCE_DIR})
add_executable(Runner $<TARGET_OBJECTS:runner_main>)
set_target_properties(Runner PROPERTIES OUTPUT_NAME tallowmark
  # The core library is opened by name: the run path finds "libambrel_core.so" in the build's
  # core folder during development and beside the program's lib folder when installed.
  BUILD_RPATH "${CMAKE_BINARY_DIR}/core"
  INSTALL_RPATH "$ORIGIN/../lib")
tm_host_build_info(Runner VERSION "${TALLOWMARK_VERSION}" BUILD_NUMBER "${TALLOWMARK_BUILD_NUMBER}")
# Kept as a dependency although no symbol of it is referenced: loaded with the program, it is
# what the bindings find when they open the core by name.
target_link_options(Runner PRIVATE "LINKER:--no-as-needed")
target_link_libraries(Runner PRIVATE runner_host App ambrel_core)

# The install folder (scripts/install.sh, scripts/make-release.sh): bin/, lib/ with the
# libraries under their own names, libexec/tallowmark/ and share/tallowmark/install-info.json.
set_target_properties(App PROPERTIES INSTALL_RPATH "$ORIGIN")
configure_file(${CMAKE_CURRENT_SOURCE_DIR}/install-info.json.in ${CMAKE_BINARY_DIR}/install-info.json @ONLY)
install(TARGETS Runner RUNTIME DESTINATION bin)
install(TARGETS App ambrel_core LIBRARY DESTINATION lib)
install(FILES ${CMAKE_BINARY_DIR}/install-info.json DESTINATION share/tallowmark)
endif()
