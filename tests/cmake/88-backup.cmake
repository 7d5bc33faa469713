# Backup files and their restore, against the scripted core; the Python decryptor checks the
# format from outside the program.
if(TARGET tm_backup)
  # The file's texts against today's bytes.
  tm_add_test(tm_backup_format_test PREFIX "backup." GTEST_MAIN
    SOURCES tests/app/backup/BackupFormatTest.cpp
    LIBS tm_backup
    DEFINES TM_TEST_DATA="${TM_SOURCE_FROM_BUILD}/tests/data")

  tm_add_test(tm_backup_test PREFIX "backup." QT_MAIN HOME backup TIMEOUT 120
    SOURCES tests/app/backup/BackupServiceTest.cpp
    LIBS tm_backup Qt6::Test
    INCLUDES ${CMAKE_SOURCE_DIR}/tests/app/backup
    DEFINES TM_BACKUP_CRYPT_PY="${TM_SOURCE_FROM_BUILD}/tests/app/backup/backup_crypt.py")

  # Backups of keys that a real desktop keyring wraps, restored where it holds no key or where
  # there is none.
  tm_add_test(tm_backup_keyring_test PREFIX "backup." QT_MAIN HOME backup-keyring TIMEOUT 120
    SOURCES tests/app/backup/BackupKeyringTest.cpp
    LIBS tm_backup platform_securekey Qt6::Test
    INCLUDES ${CMAKE_SOURCE_DIR}/tests/app/backup)
endif()

# The Backups page, headless.
if(TM_UI AND TARGET tm_backup_ui)
  tm_add_test(backup_screens_test PREFIX "backup." HOME backup-screens TIMEOUT 120
    SOURCES tests/app/backup/ui/BackupsPageTest.cpp tests/app/shell/ShellTestMain.cpp
    LIBS tm_backup_ui tm_app Qt6::Test
    INCLUDES ${CMAKE_SOURCE_DIR}/tests/app/backup
    ENV "QT_QPA_PLATFORM=offscreen")
endif()

# A restore killed at each step and at random moments, through a driver process.
if(TARGET tm_backup)
  add_executable(tm_restore_crash_driver ${CMAKE_SOURCE_DIR}/tests/app/backup/RestoreCrashDriver.cpp)
  target_link_libraries(tm_restore_crash_driver PRIVATE tm_backup)
  tm_add_test(tm_backup_crash_test PREFIX "backup." QT_MAIN HOME backup-crash TIMEOUT 240
    SOURCES tests/app/backup/RestoreCrashTest.cpp
    LIBS tm_backup Qt6::Test
    INCLUDES ${CMAKE_SOURCE_DIR}/tests/app/backup
    DEFINES TM_RESTORE_CRASH_DRIVER="bin/$<TARGET_FILE_NAME:tm_restore_crash_driver>"
    DEPENDS tm_restore_crash_driver)
endif()
