# Backup and restore with many messages against a bare PBKDF2 (not run by ctest):
#   build/bin/tm_backup_bench 100000
if(TARGET tm_backup)
  tm_add_bench(tm_backup_bench SOURCE BackupBench.cpp INCLUDES tests/support LIBS tm_backup)
endif()
