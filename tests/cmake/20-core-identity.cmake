# The core's identity and fill functions through its C interface, and its primitives, files and
# log formats built from the core's sources.
tm_add_test(core_identity_test PREFIX "core." GTEST_MAIN
  SOURCES tests/core/IdentityTest.cpp tests/core/FillTest.cpp
  LIBS ambrel_core platform_bridge_abi OpenSSL::Crypto)

tm_add_test(core_crypto_test PREFIX "core." GTEST_MAIN NO_MOC
  SOURCES tests/core/CryptoTest.cpp core/src/crypto/Crypto.cpp core/src/util/Files.cpp
    core/src/identity/Plog.cpp core/src/identity/IdentityStore.cpp core/src/identity/LegacyKey.cpp
    core/src/identity/SignChallenge.cpp
  LIBS platform_bridge_abi OpenSSL::Crypto
  INCLUDES ${CMAKE_SOURCE_DIR}/core/src)

# The same functions through the bindings that load the built core.
if(TARGET ambrel_bindings)
  tm_add_test(ambrel_core_identity_test PREFIX "ambrel." QT_MAIN HOME core-identity
    SOURCES tests/ambrel/CoreIdentityBridgeTest.cpp
    LIBS ambrel_bindings OpenSSL::Crypto
    DEPENDS ambrel_core
    ENV "AMBREL_CORE_DIR=${CMAKE_BINARY_DIR}/core" "QT_QPA_PLATFORM=offscreen")
endif()
