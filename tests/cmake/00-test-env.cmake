# Runs every test of a target with the given environment variables. The ENVIRONMENT property of
# discovered tests keeps only the first entry of a list, so the variables go through `env`,
# which also serves the discovery run.
function(tm_test_env target)
  set_property(TARGET ${target} PROPERTY CROSSCOMPILING_EMULATOR env ${ARGN})
endfunction()

# Shared test helpers (Waits.h, QtTestMain.cpp, CoreHarness.h) for every test target.
include_directories(${CMAKE_SOURCE_DIR}/tests/support)

# One test program and its discovered tests:
#   tm_add_test(<target> PREFIX <prefix> SOURCES <files...> [LIBS <libraries...>]
#               [HOME <name>] [ENV <VAR=value>...] [INCLUDES <folders...>] [DEFINES <definitions...>]
#               [DEPENDS <targets...>] [TIMEOUT <seconds>] [COST <seconds>] [QT_MAIN] [GTEST_MAIN]
#               [NO_MOC] [SERIAL])
# Sources are relative to the source root unless absolute. QT_MAIN adds the shared Qt test entry
# (tests/support/QtTestMain.cpp), GTEST_MAIN links GoogleTest's own; otherwise a source holds
# main(). HOME gives the program private XDG data and config folders below the build's
# test-home/<name>; HOME and ENV reach the discovery run too (tm_test_env). COST is about how
# long the program's longest test runs: ctest starts the costliest tests first, so that on a fresh
# build folder (no timings recorded yet) a long test does not start last and hold up the run.
# SERIAL runs the program's tests alone: for tests that keep a CPU busy on purpose, which would
# starve whatever ran beside them.
function(tm_add_test target)
  cmake_parse_arguments(PARSE_ARGV 1 T "QT_MAIN;GTEST_MAIN;NO_MOC;SERIAL" "PREFIX;HOME;TIMEOUT;COST"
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
    list(APPEND _properties TIMEOUT ${T_TIMEOUT})
  endif()
  if(T_COST)
    list(APPEND _properties COST ${T_COST})
  endif()
  if(T_SERIAL)
    list(APPEND _properties RUN_SERIAL TRUE)
  endif()
  if(_properties)
    list(PREPEND _properties PROPERTIES)
  endif()
  gtest_discover_tests(${target} TEST_PREFIX "${T_PREFIX}" DISCOVERY_TIMEOUT 30 ${_properties})
endfunction()

# A test of real processes on loopback with the shared Qt test entry, offscreen: the messaging
# driver and the headless peer by path (TM_MSGDRIVER_PATH, TM_PEER_PATH, TM_CORE_DIR) and the
# driver helpers of tests/app/messaging:
#   tm_add_driver_test(<target> PREFIX <prefix> HOME <name> TIMEOUT <seconds> SOURCES <files...>)
function(tm_add_driver_test target)
  tm_add_test(${target} QT_MAIN ${ARGN}
    LIBS Qt6::Core
    INCLUDES ${CMAKE_SOURCE_DIR}/tests/app/messaging
    DEFINES TM_MSGDRIVER_PATH="bin/$<TARGET_FILE_NAME:tm_msgdriver>" TM_PEER_PATH="bin/$<TARGET_FILE_NAME:tallowmark-peer>"
      TM_CORE_DIR="core"
    DEPENDS tm_msgdriver tallowmark-peer
    ENV "QT_QPA_PLATFORM=offscreen")
endfunction()

# An end-to-end test of the real program under a virtual X server: one program from tests/e2e
# on the shared display support, run as the ctest test NAME with the program and the core by
# path and the ENV entries after them:
#   tm_add_e2e_test(<target> NAME <test> SOURCE <file> TIMEOUT <seconds> [COST <seconds>]
#                   [LIBS <libraries...>] [DEPENDS <targets...>] [ENV <VAR=value>...])
function(tm_add_e2e_test target)
  cmake_parse_arguments(PARSE_ARGV 1 E "" "NAME;SOURCE;TIMEOUT;COST" "LIBS;DEPENDS;ENV")
  add_executable(${target} ${CMAKE_SOURCE_DIR}/tests/e2e/${E_SOURCE})
  target_link_libraries(${target} PRIVATE tm_e2e_support ${E_LIBS})
  add_dependencies(${target} Runner ${E_DEPENDS})
  add_test(NAME ${E_NAME} COMMAND ${target})
  set(_env "TALLOWMARK_BIN=$<TARGET_FILE:Runner>" "AMBREL_CORE_DIR=${CMAKE_BINARY_DIR}/core" ${E_ENV})
  set_tests_properties(${E_NAME} PROPERTIES TIMEOUT ${E_TIMEOUT} ENVIRONMENT "${_env}")
  if(E_COST)
    set_tests_properties(${E_NAME} PROPERTIES COST ${E_COST})
  endif()
endfunction()
