# Messaging, network and full-peer modules, on OpenDHT.
# The package's CMake file names targets it does not define, so pkg-config it is.
find_package(PkgConfig REQUIRED)
pkg_check_modules(OPENDHT REQUIRED IMPORTED_TARGET GLOBAL opendht)
set(AMBREL_CORE_HAS_MSG ON)
set(AMBREL_CORE_HAS_NET ON)
set(AMBREL_CORE_HAS_PEER_NODE ON)
list(APPEND AMBREL_CORE_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/../src/net/Multiaddr.cpp
  ${CMAKE_CURRENT_LIST_DIR}/../src/net/UdpSocket.cpp
  ${CMAKE_CURRENT_LIST_DIR}/../src/net/DhtNode.cpp
  ${CMAKE_CURRENT_LIST_DIR}/../src/net/Resolver.cpp
  ${CMAKE_CURRENT_LIST_DIR}/../src/net/Connection.cpp
  ${CMAKE_CURRENT_LIST_DIR}/../src/net/Presence.cpp
  ${CMAKE_CURRENT_LIST_DIR}/../src/net/NetModule.cpp
  ${CMAKE_CURRENT_LIST_DIR}/../src/msg/SeenSet.cpp
  ${CMAKE_CURRENT_LIST_DIR}/../src/msg/Mailbox.cpp
  ${CMAKE_CURRENT_LIST_DIR}/../src/msg/MsgModule.cpp
  ${CMAKE_CURRENT_LIST_DIR}/../src/msg/Outbox.cpp
  ${CMAKE_CURRENT_LIST_DIR}/../src/msg/SendRecords.cpp
  ${CMAKE_CURRENT_LIST_DIR}/../src/msg/MailboxRead.cpp
  ${CMAKE_CURRENT_LIST_DIR}/../src/msg/HeldSends.cpp
  ${CMAKE_CURRENT_LIST_DIR}/../src/msg/OpenedAhead.cpp
  ${CMAKE_CURRENT_LIST_DIR}/../src/peer/PeerNode.cpp
  ${CMAKE_CURRENT_LIST_DIR}/../src/peer/PeerNodeModule.cpp)
list(APPEND AMBREL_CORE_LIBS PkgConfig::OPENDHT)
