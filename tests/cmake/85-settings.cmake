# The settings screens (headless): menu, detail, the dialogs and the pages, with the lock flows
# they start and the application frame for the theme switch.
if(TM_UI AND TARGET tm_settings_ui)
  tm_add_test(settings_screens_test PREFIX "settings." TIMEOUT 60
    SOURCES tests/app/settings/SettingsScreensTest.cpp tests/app/shell/ShellTestMain.cpp
    LIBS tm_settings_ui tm_app Qt6::Test
    INCLUDES ${CMAKE_SOURCE_DIR}/tests ${CMAKE_SOURCE_DIR}/tests/app/update
    ENV "QT_QPA_PLATFORM=offscreen")
endif()
