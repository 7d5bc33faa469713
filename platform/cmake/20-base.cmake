# platform_base: the atomic file write, the preference store, the method channels, the one clock
# with the one timer and wait on it, the quit on termination signals and the coroutine helpers
# (Coroutines.h, header only).
add_library(platform_base STATIC
  ${CMAKE_CURRENT_LIST_DIR}/../AtomicFile.cpp
  ${CMAKE_CURRENT_LIST_DIR}/../Preferences.cpp
  ${CMAKE_CURRENT_LIST_DIR}/../PreferenceTemporaries.cpp
  ${CMAKE_CURRENT_LIST_DIR}/../MethodChannel.cpp
  ${CMAKE_CURRENT_LIST_DIR}/../Clock.cpp
  ${CMAKE_CURRENT_LIST_DIR}/../Timer.cpp
  ${CMAKE_CURRENT_LIST_DIR}/../QuitSignals.cpp)
target_include_directories(platform_base PUBLIC ${CMAKE_SOURCE_DIR})
target_link_libraries(platform_base PUBLIC Qt6::Core QCoro6::Core)

# platform_focus: whether the window is in the foreground (Qt Gui's application state).
add_library(platform_focus STATIC ${CMAKE_CURRENT_LIST_DIR}/../AppFocus.cpp)
target_include_directories(platform_focus PUBLIC ${CMAKE_SOURCE_DIR})
target_link_libraries(platform_focus PUBLIC Qt6::Gui)

# platform_securekey: the host side of the key-wrapping channel over the desktop's Secret
# Service (libsecret), sealing with OpenSSL.
find_package(PkgConfig REQUIRED)
pkg_check_modules(LIBSECRET REQUIRED IMPORTED_TARGET libsecret-1)
add_library(platform_securekey STATIC
  ${CMAKE_CURRENT_LIST_DIR}/../securekey/SecretServiceKeyring.cpp
  ${CMAKE_CURRENT_LIST_DIR}/../securekey/SecureKeyChannel.cpp)
target_include_directories(platform_securekey PUBLIC ${CMAKE_SOURCE_DIR})
target_link_libraries(platform_securekey PUBLIC platform_base Qt6::Core Qt6::Concurrent QCoro6::Core
  PRIVATE PkgConfig::LIBSECRET OpenSSL::Crypto)
# GLib's headers name struct members "signals", which Qt's keywords would rewrite.
target_compile_definitions(platform_securekey PRIVATE QT_NO_KEYWORDS)
