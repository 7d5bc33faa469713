# A backup of an identity that chatted through the network, restored into a wiped installation:
# real processes on loopback (the headless peer and two processes of the messaging driver).
if(TARGET tm_msgdriver AND TARGET tallowmark-peer)
  tm_add_test(tm_backup_roundtrip_e2e_test PREFIX "e2e.backup." QT_MAIN HOME backup-e2e TIMEOUT 180
    SOURCES tests/e2e/BackupRoundTripE2ETest.cpp
    LIBS Qt6::Core
    INCLUDES ${CMAKE_SOURCE_DIR}/tests/app/messaging
    DEFINES TM_MSGDRIVER_PATH="$<TARGET_FILE:tm_msgdriver>" TM_PEER_PATH="$<TARGET_FILE:tallowmark-peer>"
      TM_CORE_DIR="${CMAKE_BINARY_DIR}/core"
    DEPENDS tm_msgdriver tallowmark-peer
    ENV "QT_QPA_PLATFORM=offscreen")
endif()
