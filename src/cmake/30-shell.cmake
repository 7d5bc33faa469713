# The application frame: palettes, shared elements, navigation, start-up and the stand-alone screens.
add_library(tm_shell STATIC
  ${CMAKE_CURRENT_SOURCE_DIR}/Palette.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/Theme.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/Navigation.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/Elements.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/AppFocus.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/AppUpdater.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/AppUpdatePrompt.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/MainShell.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/TmApp.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/StandaloneScreens.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/WindowTitle.cpp
)
target_include_directories(tm_shell PUBLIC ${CMAKE_SOURCE_DIR} ${CMAKE_SOURCE_DIR}/src)
target_link_libraries(tm_shell PUBLIC Qt6::Widgets Qt6::DBus QCoro6::Core tm_stores tm_identities
  $<TARGET_NAME_IF_EXISTS:platform_base> $<TARGET_NAME_IF_EXISTS:ambrel_bindings>)
