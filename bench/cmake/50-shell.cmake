# Start-up of the real program (first frame, chats shown, idle memory) with a full installation
# made as set-up makes it; run by hand under a virtual X server, see README.md.
if(TM_UI AND TARGET App)
  tm_add_bench(startup_bench SOURCE StartupBench.cpp INCLUDES tests/support LIBS App ambrel_entry
    DEPENDS ambrel_core)
endif()

# The main window's cost of one incoming message in a large store; run by hand, see README.md.
if(TM_UI AND TARGET tm_shell_ui)
  tm_add_bench(main_shell_bench SOURCE MainShellBench.cpp INCLUDES tests/support LIBS tm_app tm_shell_ui)
endif()

# One incoming message in the open conversation at 100,000 stored against 1,000, and after the
# conversation was covered; run by hand, see README.md.
if(TM_UI AND TARGET tm_shell_ui)
  tm_add_bench(conversation_scale_bench SOURCE ConversationScaleBench.cpp INCLUDES tests/support
    LIBS tm_app tm_shell_ui)
endif()

# The chat list's search of messages at a large size beside 10,000 messages; run by hand, see
# README.md.
if(TM_UI AND TARGET tm_shell_ui)
  tm_add_bench(tm_search_bench SOURCE SearchBench.cpp INCLUDES tests/support LIBS tm_shell tm_messaging_ui)
endif()
