# tallowmark-simnet: the simulated network of many nodes (see bench/README.md). The driver runs
# the population of nodes in its own process from the core's node code; each installation is a
# tallowmark-simnet-actor process that runs the core through its C interface.
set(_simnet ${CMAKE_SOURCE_DIR}/tools/simnet)
set(_core ${CMAKE_SOURCE_DIR}/core/src)
add_executable(tallowmark-simnet
  ${_simnet}/SimMain.cpp ${_simnet}/Simulation.cpp ${_simnet}/Report.cpp ${_simnet}/Population.cpp
  ${_simnet}/Ledger.cpp ${_simnet}/ActorProc.cpp ${_simnet}/ProcStats.cpp ${_simnet}/Anchor.cpp
  ${_core}/net/DhtNode.cpp ${_core}/net/UdpSocket.cpp ${_core}/net/Multiaddr.cpp
  ${_core}/identity/IdentityStore.cpp ${_core}/identity/Plog.cpp ${_core}/crypto/Crypto.cpp
  ${_core}/util/Files.cpp)
target_include_directories(tallowmark-simnet PRIVATE ${_core})
target_link_libraries(tallowmark-simnet PRIVATE platform_bridge_abi PkgConfig::OPENDHT OpenSSL::Crypto
  nlohmann_json::nlohmann_json Threads::Threads)
set_target_properties(tallowmark-simnet PROPERTIES AUTOMOC OFF)

add_executable(tallowmark-simnet-actor ${_simnet}/ActorMain.cpp ${_simnet}/WireCount.cpp)
target_link_libraries(tallowmark-simnet-actor PRIVATE ambrel_core platform_bridge_abi PkgConfig::OPENDHT
  nlohmann_json::nlohmann_json Threads::Threads ${CMAKE_DL_LIBS})
set_target_properties(tallowmark-simnet-actor PROPERTIES AUTOMOC OFF)
add_dependencies(tallowmark-simnet tallowmark-simnet-actor)
