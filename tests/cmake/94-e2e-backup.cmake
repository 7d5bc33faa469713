# A backup of an identity that chatted through the network, restored into a wiped installation:
# real processes on loopback (the headless peer and two processes of the messaging driver).
if(TARGET tm_msgdriver AND TARGET tallowmark-peer)
  tm_add_driver_test(tm_backup_roundtrip_e2e_test PREFIX "e2e.backup." HOME backup-e2e TIMEOUT 180
    SOURCES tests/e2e/BackupRoundTripE2ETest.cpp)
endif()
