# Two instances of the program chatting through the headless peer (the display support is
# declared with e2e.startup).
if(TARGET tm_e2e_support AND TARGET tallowmark-peer)
  tm_add_e2e_test(chat_e2e_test NAME e2e.chat SOURCE ChatE2ETest.cpp TIMEOUT 240 COST 50 LIBS tm_base DEPENDS tallowmark-peer
    ENV "TM_PEER_BIN=$<TARGET_FILE:tallowmark-peer>")
endif()
