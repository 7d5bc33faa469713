# Two instances of the program chatting through the headless peer (the display support is
# declared with e2e.startup).
if(TARGET tm_e2e_support AND TARGET tallowmark-peer)
  add_executable(chat_e2e_test ${CMAKE_SOURCE_DIR}/tests/e2e/ChatE2ETest.cpp)
  target_link_libraries(chat_e2e_test PRIVATE tm_e2e_support)
  add_dependencies(chat_e2e_test Runner tallowmark-peer)
  add_test(NAME e2e.chat COMMAND chat_e2e_test)
  set_tests_properties(e2e.chat PROPERTIES TIMEOUT 240
    ENVIRONMENT "TALLOWMARK_BIN=$<TARGET_FILE:Runner>;AMBREL_CORE_DIR=${CMAKE_BINARY_DIR}/core;TM_PEER_BIN=$<TARGET_FILE:tallowmark-peer>")
endif()
