# Loopback messaging figures of the native core (not run by ctest): see bench/README.md.
tm_add_bench(net_bench SOURCE NetBench.cpp NO_MOC
  INCLUDES tests/support tests/core
  LIBS ambrel_core platform_bridge_abi nlohmann_json::nlohmann_json GTest::gtest Threads::Threads
  DEFINES TM_PEER_EXE="bin/$<TARGET_FILE_NAME:tallowmark-peer>" TM_NETDRIVER_EXE=""
  DEPENDS tallowmark-peer)
# The anchors of the delivery figures (raw OpenDHT, one fsync, the page cache, a disk load):
# see README.md, "Delivery path".
tm_add_bench(anchor_bench SOURCE AnchorBench.cpp NO_MOC INCLUDES core/src
  LIBS platform_bridge_abi PkgConfig::OPENDHT Threads::Threads)
# A backlog of 10,000 for an offline recipient through the headless peer: see README.md.
tm_add_bench(backlog_bench SOURCE BacklogBench.cpp NO_MOC
  INCLUDES tests/support tests/core
  LIBS ambrel_core platform_bridge_abi nlohmann_json::nlohmann_json GTest::gtest Threads::Threads
  DEFINES TM_PEER_EXE="bin/$<TARGET_FILE_NAME:tallowmark-peer>" TM_NETDRIVER_EXE=""
  DEPENDS tallowmark-peer)
# A drain with nothing new beside the mailbox it holds, and a first drain beside OpenDHT's own
# get (not run by ctest): see README.md, "Mailbox drains".
tm_add_bench(mailbox_drain_bench SOURCE MailboxDrainBench.cpp NO_MOC
  INCLUDES tests/support tests/core core/src
  LIBS ambrel_core platform_bridge_abi PkgConfig::OPENDHT nlohmann_json::nlohmann_json GTest::gtest Threads::Threads
  DEFINES TM_PEER_EXE="bin/$<TARGET_FILE_NAME:tallowmark-peer>" TM_NETDRIVER_EXE=""
  DEPENDS tallowmark-peer)
# The anchor's nodes run on the socket of ours.
target_sources(mailbox_drain_bench PRIVATE ${CMAKE_SOURCE_DIR}/core/src/net/UdpSocket.cpp)
