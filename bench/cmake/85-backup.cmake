# Backup and restore with many messages against a bare PBKDF2 (not run by ctest):
#   build/bin/tm_backup_bench 100000
if(TARGET tm_backup)
  add_executable(tm_backup_bench ${CMAKE_SOURCE_DIR}/bench/BackupBench.cpp)
  target_include_directories(tm_backup_bench PRIVATE ${CMAKE_SOURCE_DIR}/tests/support)
  target_link_libraries(tm_backup_bench PRIVATE tm_backup)
endif()
