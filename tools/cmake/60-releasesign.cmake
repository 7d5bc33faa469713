# tessary-sign: the release manager's key and signing tool, and its signing code, which the
# tests' feed scenarios share.
if(TARGET tessary_core)
  add_library(tessary_releasesign STATIC ${CMAKE_SOURCE_DIR}/tools/releasesign/ReleaseSigner.cpp)
  target_include_directories(tessary_releasesign PUBLIC ${CMAKE_SOURCE_DIR}/tools/releasesign)
  target_link_libraries(tessary_releasesign PUBLIC tessary_core PRIVATE OpenSSL::Crypto)
  set_target_properties(tessary_releasesign PROPERTIES AUTOMOC OFF)

  add_executable(tessary-sign ${CMAKE_SOURCE_DIR}/tools/releasesign/ReleaseSignMain.cpp)
  target_link_libraries(tessary-sign PRIVATE tessary_releasesign)
  set_target_properties(tessary-sign PROPERTIES AUTOMOC OFF)
endif()
