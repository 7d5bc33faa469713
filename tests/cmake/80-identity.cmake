# The identity screens, headless: set-up, manage identities and the key rotation flow, against
# the real core for identities and keys with a scripted network and full peer.
if(TM_UI AND TARGET tm_identity_ui)
  add_executable(identity_screens_test
    ${CMAKE_SOURCE_DIR}/tests/app/shell/ShellTestMain.cpp
    ${CMAKE_SOURCE_DIR}/tests/app/identity/ui/IdentitySetupPageTest.cpp
    ${CMAKE_SOURCE_DIR}/tests/app/identity/ui/ManageIdentitiesPageTest.cpp
    ${CMAKE_SOURCE_DIR}/tests/app/identity/ui/RotateKeysFlowTest.cpp)
  target_include_directories(identity_screens_test PRIVATE ${CMAKE_SOURCE_DIR}/tests/app/identity)
  target_link_libraries(identity_screens_test PRIVATE tm_identity_ui Qt6::Test GTest::gtest)
  add_dependencies(identity_screens_test ambrel_core)
  tm_test_env(identity_screens_test QT_QPA_PLATFORM=offscreen AMBREL_CORE_DIR=${CMAKE_BINARY_DIR}/core
    XDG_DATA_HOME=${CMAKE_BINARY_DIR}/test-home/identity/data
    XDG_CONFIG_HOME=${CMAKE_BINARY_DIR}/test-home/identity/config)
  gtest_discover_tests(identity_screens_test TEST_PREFIX "identity." DISCOVERY_TIMEOUT 30
    PROPERTIES TIMEOUT 120)
endif()
