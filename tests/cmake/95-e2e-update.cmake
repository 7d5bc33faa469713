# The update of a real install under a virtual X server: an install of this build's host, a
# newer host over the same libraries released into a signed feed on loopback. Only a test feed
# build lets the program reach that feed.
if(TARGET tm_e2e_support AND TARGET Runner AND TESSARY_TEST_FEED AND TARGET tallowmark-testfeed
   AND TARGET tessary-sign AND TARGET tessary-install-helper AND TARGET tessary-install-helper-testhooks
   AND TARGET tallowmark-peer)
  # The newer host: one patch version and one build number up. It links the objects of the
  # program itself with its own generated version source, so it costs one link.
  function(tm_next_host)
    if(NOT TALLOWMARK_VERSION MATCHES "^([0-9]+)\\.([0-9]+)\\.([0-9]+)$")
      message(FATAL_ERROR "TALLOWMARK_VERSION must be MAJOR.MINOR.PATCH for the update test")
    endif()
    math(EXPR _patch "${CMAKE_MATCH_3} + 1")
    set(TALLOWMARK_VERSION "${CMAKE_MATCH_1}.${CMAKE_MATCH_2}.${_patch}")
    math(EXPR TALLOWMARK_BUILD_NUMBER "${TALLOWMARK_BUILD_NUMBER} + 1")
    set(_dir ${CMAKE_BINARY_DIR}/e2e-next)
    add_executable(tallowmark_next $<TARGET_OBJECTS:runner_main>)
    set_target_properties(tallowmark_next PROPERTIES OUTPUT_NAME tallowmark RUNTIME_OUTPUT_DIRECTORY ${_dir}/bin
      BUILD_RPATH "${CMAKE_BINARY_DIR}/core" INSTALL_RPATH "$ORIGIN/../lib")
    tm_host_build_info(tallowmark_next VERSION "${TALLOWMARK_VERSION}" BUILD_NUMBER "${TALLOWMARK_BUILD_NUMBER}")
    target_link_options(tallowmark_next PRIVATE "LINKER:--no-as-needed")
    target_link_libraries(tallowmark_next PRIVATE runner_host App ambrel_core)
    configure_file(${CMAKE_SOURCE_DIR}/runner/install-info.json.in ${_dir}/install-info.json @ONLY)
    # Never part of a plain install: only the test asks for this component.
    install(TARGETS tallowmark_next RUNTIME DESTINATION bin COMPONENT e2e-next EXCLUDE_FROM_ALL)
    install(FILES ${_dir}/install-info.json DESTINATION share/tallowmark COMPONENT e2e-next EXCLUDE_FROM_ALL)
    set(TM_NEXT_VERSION "${TALLOWMARK_VERSION}" PARENT_SCOPE)
    set(TM_NEXT_BUILD "${TALLOWMARK_BUILD_NUMBER}" PARENT_SCOPE)
  endfunction()
  tm_next_host()

  add_executable(update_e2e_test ${CMAKE_SOURCE_DIR}/tests/e2e/UpdateE2ETest.cpp)
  target_link_libraries(update_e2e_test PRIVATE tm_e2e_support)
  add_dependencies(update_e2e_test Runner tallowmark_next tessary-install-helper tallowmark-testfeed tessary-sign
    tessary-install-helper-testhooks tallowmark-peer)
  # One test a process, each on its own X server, so that they run side by side.
  foreach(_case IN ITEMS "restart:UpdateE2E.Download*" "tampered:UpdateE2E.Tampered*"
                         "reopened:UpdateE2E.ADownloadWhoseDialog*"
                         "two-instances:UpdateE2E.AnInstanceUpdatedByAnother*"
                         "killed-before-exchange:KillPoints/*/commitAccepted" "killed-after-exchange:KillPoints/*/exchanged")
    string(REPLACE ":" ";" _case "${_case}")
    list(GET _case 0 _name)
    list(GET _case 1 _filter)
    add_test(NAME e2e.update.${_name} COMMAND update_e2e_test --gtest_filter=${_filter})
    set_tests_properties(e2e.update.${_name} PROPERTIES TIMEOUT 240
      ENVIRONMENT "TM_BUILD_DIR=${CMAKE_BINARY_DIR};TM_CMAKE=${CMAKE_COMMAND};TM_NEXT_VERSION=${TM_NEXT_VERSION};TM_NEXT_BUILD=${TM_NEXT_BUILD};TM_TESTFEED_BIN=$<TARGET_FILE:tallowmark-testfeed>;TM_SIGN_BIN=$<TARGET_FILE:tessary-sign>;TM_PEER_BIN=$<TARGET_FILE:tallowmark-peer>;TM_HOOKED_HELPER=$<TARGET_FILE:tessary-install-helper-testhooks>")
  endforeach()
endif()
