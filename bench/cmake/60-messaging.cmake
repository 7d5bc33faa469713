# Delivery latency of one-to-one messages through the full peer on loopback (not run by ctest):
#   build/bin/tm_messaging_bench [count]
if(TARGET tm_msgdriver AND TARGET tallowmark-peer)
  tm_add_bench(tm_messaging_bench SOURCE MessagingLatencyBench.cpp MSGDRIVER LIBS Qt6::Core)
endif()

# A send to a group of 20 with 10 unreachable members, on loopback (not run by ctest):
#   build/bin/tm_group_bench [runs]
if(TARGET tm_msgdriver AND TARGET tallowmark-peer)
  tm_add_bench(tm_group_bench SOURCE GroupFanOutBench.cpp MSGDRIVER LIBS Qt6::Core)
endif()

# The one-to-one conversation with a long thread: open and one incoming message; see README.md.
if(TM_UI AND TARGET tm_messaging_ui)
  tm_add_bench(chat_bench SOURCE ChatBench.cpp INCLUDES tests/support LIBS tm_messaging_ui)
endif()

# Presence refresh over 200 contacts on loopback, the real core counted (not run by ctest):
#   build/bin/tm_presence_bench [seconds] [online]
if(TARGET tm_msgdriver AND TARGET tallowmark-peer AND TARGET tm_shell)
  tm_add_bench(tm_presence_bench SOURCE PresenceBench.cpp MSGDRIVER INCLUDES tests/support
    LIBS tm_shell tm_peers platform_bridge_qt Qt6::Core)
endif()
