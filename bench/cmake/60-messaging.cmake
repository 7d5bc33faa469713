# Delivery latency of one-to-one messages through the full peer on loopback (not run by ctest):
#   build/bin/tm_messaging_bench [count]
if(TARGET tm_msgdriver AND TARGET tallowmark-peer)
  add_executable(tm_messaging_bench ${CMAKE_SOURCE_DIR}/bench/MessagingLatencyBench.cpp)
  target_include_directories(tm_messaging_bench PRIVATE ${CMAKE_SOURCE_DIR}/tests/app/messaging)
  target_link_libraries(tm_messaging_bench PRIVATE Qt6::Core)
  target_compile_definitions(tm_messaging_bench PRIVATE
    TM_MSGDRIVER_PATH="$<TARGET_FILE:tm_msgdriver>"
    TM_PEER_PATH="$<TARGET_FILE:tallowmark-peer>"
    TM_CORE_DIR="${CMAKE_BINARY_DIR}/core")
  add_dependencies(tm_messaging_bench tm_msgdriver tallowmark-peer ambrel_core)
endif()

# A send to a group of 20 with 10 unreachable members, on loopback (not run by ctest):
#   build/bin/tm_group_bench [runs]
if(TARGET tm_msgdriver AND TARGET tallowmark-peer)
  add_executable(tm_group_bench ${CMAKE_SOURCE_DIR}/bench/GroupFanOutBench.cpp)
  target_include_directories(tm_group_bench PRIVATE ${CMAKE_SOURCE_DIR}/tests/app/messaging)
  target_link_libraries(tm_group_bench PRIVATE Qt6::Core)
  target_compile_definitions(tm_group_bench PRIVATE
    TM_MSGDRIVER_PATH="$<TARGET_FILE:tm_msgdriver>"
    TM_PEER_PATH="$<TARGET_FILE:tallowmark-peer>"
    TM_CORE_DIR="${CMAKE_BINARY_DIR}/core")
  add_dependencies(tm_group_bench tm_msgdriver tallowmark-peer ambrel_core)
endif()

# The one-to-one conversation with a long thread: open and one incoming message; see README.md.
if(TM_UI AND TARGET tm_messaging_ui)
  add_executable(chat_bench ${CMAKE_SOURCE_DIR}/bench/ChatBench.cpp)
  target_link_libraries(chat_bench PRIVATE tm_messaging_ui)
endif()

# Presence refresh over 200 contacts on loopback, the real core counted (not run by ctest):
#   build/bin/tm_presence_bench [seconds] [online]
if(TARGET tm_msgdriver AND TARGET tallowmark-peer AND TARGET tm_shell)
  add_executable(tm_presence_bench ${CMAKE_SOURCE_DIR}/bench/PresenceBench.cpp)
  target_include_directories(tm_presence_bench PRIVATE ${CMAKE_SOURCE_DIR}/tests/app/messaging
    ${CMAKE_SOURCE_DIR}/tests/support)
  target_link_libraries(tm_presence_bench PRIVATE tm_shell platform_bridge_qt Qt6::Core)
  target_compile_definitions(tm_presence_bench PRIVATE
    TM_MSGDRIVER_PATH="$<TARGET_FILE:tm_msgdriver>"
    TM_PEER_PATH="$<TARGET_FILE:tallowmark-peer>"
    TM_CORE_DIR="${CMAKE_BINARY_DIR}/core")
  add_dependencies(tm_presence_bench tm_msgdriver tallowmark-peer ambrel_core)
endif()
