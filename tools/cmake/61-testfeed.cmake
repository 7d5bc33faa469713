# The update feed server for tests: HTTPS on loopback with scripted faults. Tests only.
if(TARGET tessary_core)
  add_library(tessary_testfeed STATIC ${CMAKE_SOURCE_DIR}/tools/testfeed/TestFeedServer.cpp)
  target_include_directories(tessary_testfeed PUBLIC ${CMAKE_SOURCE_DIR}/tools/testfeed)
  # The certificates come from the test website's library.
  target_link_libraries(tessary_testfeed PUBLIC tm_testsite Qt6::Network PRIVATE ZLIB::ZLIB)

  # Signed feed trees built with the release signing code.
  add_library(tessary_feedscenario STATIC ${CMAKE_SOURCE_DIR}/tools/testfeed/FeedScenario.cpp)
  target_link_libraries(tessary_feedscenario PUBLIC tessary_testfeed tessary_releasesign)
  set_target_properties(tessary_feedscenario PROPERTIES AUTOMOC OFF)

  add_executable(tallowmark-testfeed ${CMAKE_SOURCE_DIR}/tools/testfeed/TestFeedMain.cpp)
  target_link_libraries(tallowmark-testfeed PRIVATE tessary_testfeed)
endif()
