# Runs every test of a target with the given environment variables. The ENVIRONMENT property of
# discovered tests keeps only the first entry of a list, so the variables go through `env`,
# which also serves the discovery run.
function(tm_test_env target)
  set_property(TARGET ${target} PROPERTY CROSSCOMPILING_EMULATOR env ${ARGN})
endfunction()

# Shared test helpers (WaitFor.h, QtTestMain.cpp, CoreHarness.h) for every test target.
include_directories(${CMAKE_SOURCE_DIR}/tests/support)

# One test program and its discovered tests:
#   tm_add_test(<target> PREFIX <prefix> SOURCES <files...> [LIBS <libraries...>]
#               [HOME <name>] [ENV <VAR=value>...] [INCLUDES <folders...>] [DEFINES <definitions...>]
#               [DEPENDS <targets...>] [TIMEOUT <seconds>] [QT_MAIN] [GTEST_MAIN] [NO_MOC])
# Sources are relative to the source root unless absolute. QT_MAIN adds the shared Qt test entry
# (tests/support/QtTestMain.cpp), GTEST_MAIN links GoogleTest's own; otherwise a source holds
# main(). HOME gives the program private XDG data and config folders below the build's
# test-home/<name>; HOME and ENV reach the discovery run too (tm_test_env).
function(tm_add_test target)
  cmake_parse_arguments(PARSE_ARGV 1 T "QT_MAIN;GTEST_MAIN;NO_MOC" "PREFIX;HOME;TIMEOUT"
    "SOURCES;LIBS;ENV;INCLUDES;DEFINES;DEPENDS")
  set(_sources)
  foreach(_s IN LISTS T_SOURCES)
    if(IS_ABSOLUTE "${_s}")
      list(APPEND _sources "${_s}")
    else()
      list(APPEND _sources "${CMAKE_SOURCE_DIR}/${_s}")
    endif()
  endforeach()
  if(T_QT_MAIN)
    list(PREPEND _sources ${CMAKE_SOURCE_DIR}/tests/support/QtTestMain.cpp)
  endif()
  add_executable(${target} ${_sources})
  if(T_GTEST_MAIN)
    target_link_libraries(${target} PRIVATE ${T_LIBS} GTest::gtest_main)
  else()
    target_link_libraries(${target} PRIVATE ${T_LIBS} GTest::gtest)
  endif()
  if(T_INCLUDES)
    target_include_directories(${target} PRIVATE ${T_INCLUDES})
  endif()
  if(T_DEFINES)
    target_compile_definitions(${target} PRIVATE ${T_DEFINES})
  endif()
  if(T_DEPENDS)
    add_dependencies(${target} ${T_DEPENDS})
  endif()
  if(T_NO_MOC)
    set_target_properties(${target} PROPERTIES AUTOMOC OFF)
  endif()
  set(_env ${T_ENV})
  if(T_HOME)
    list(PREPEND _env "XDG_DATA_HOME=${CMAKE_BINARY_DIR}/test-home/${T_HOME}/data"
      "XDG_CONFIG_HOME=${CMAKE_BINARY_DIR}/test-home/${T_HOME}/config")
  endif()
  if(_env)
    tm_test_env(${target} ${_env})
  endif()
  set(_properties)
  if(T_TIMEOUT)
    set(_properties PROPERTIES TIMEOUT ${T_TIMEOUT})
  endif()
  gtest_discover_tests(${target} TEST_PREFIX "${T_PREFIX}" DISCOVERY_TIMEOUT 30 ${_properties})
endfunction()
