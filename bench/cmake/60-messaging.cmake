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
