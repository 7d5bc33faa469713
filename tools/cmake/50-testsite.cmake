# The test website: HTTPS on loopback with a certificate authority made for each run. Tests only.
add_library(tm_testsite STATIC
  ${CMAKE_SOURCE_DIR}/tools/testsite/ChallengeCheck.cpp
  ${CMAKE_SOURCE_DIR}/tools/testsite/LoopbackHttps.cpp
  ${CMAKE_SOURCE_DIR}/tools/testsite/TestCertificates.cpp
  ${CMAKE_SOURCE_DIR}/tools/testsite/TestSite.cpp)
target_include_directories(tm_testsite PUBLIC ${CMAKE_SOURCE_DIR}/tools/testsite ${CMAKE_SOURCE_DIR}/tools/http)
target_link_libraries(tm_testsite PUBLIC Qt6::Network Qt6::Gui PRIVATE OpenSSL::Crypto nlohmann_json::nlohmann_json)
