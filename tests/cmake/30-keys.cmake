# Tests of the platform base, the key vault and rotation, and the identities.
tm_add_test(platform_base_test PREFIX "platform." QT_MAIN HOME platform
  SOURCES tests/platform/AtomicFileTest.cpp tests/platform/PreferencesTest.cpp
    tests/platform/MethodChannelTest.cpp tests/platform/TimerTest.cpp
  LIBS platform_base)

tm_add_test(ambrel_keys_test PREFIX "keys." QT_MAIN HOME keys
  SOURCES tests/ambrel/keys/KeyVaultTest.cpp
  LIBS ambrel_keys)

tm_add_test(ambrel_keyrotation_test PREFIX "keys." QT_MAIN HOME keyrotation
  SOURCES tests/ambrel/keys/KeyRotationTest.cpp
  LIBS ambrel_keys
  DEPENDS ambrel_core
  ENV "AMBREL_CORE_DIR=${CMAKE_BINARY_DIR}/core")

if(TARGET tm_identity)
  add_executable(tm_crashwriter ${CMAKE_SOURCE_DIR}/tests/support/crashwriter/CrashWriter.cpp)
  target_link_libraries(tm_crashwriter PRIVATE tm_identity tm_fill ambrel_keys platform_securekey)

  tm_add_test(tm_identities_test PREFIX "identities." QT_MAIN HOME identities
    SOURCES tests/app/identity/IdentityControllerTest.cpp tests/app/identity/AppInstanceTest.cpp
      tests/app/base/TextHelpersTest.cpp tests/app/base/ErrorTextTest.cpp
    LIBS tm_identity ambrel_keys Qt6::Test
    DEFINES TM_CRASHWRITER="bin/$<TARGET_FILE_NAME:tm_crashwriter>" TM_TEST_DATA="${TM_SOURCE_FROM_BUILD}/tests/data"
    DEPENDS tm_crashwriter)

  # Against a real Secret Service: each program starts and stops its own keyring daemon on a
  # private session bus (tests/support/KeyringSession.h).
  tm_add_test(ambrel_keyring_test PREFIX "keys." QT_MAIN HOME keyring TIMEOUT 300 COST 30
    SOURCES tests/ambrel/KeyringTest.cpp
    LIBS ambrel_keys platform_securekey tm_fill
    DEFINES TM_CRASHWRITER="bin/$<TARGET_FILE_NAME:tm_crashwriter>"
    DEPENDS tm_crashwriter)
endif()
