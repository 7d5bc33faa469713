# Parse and verify a signed 4 MiB update feed (built, not run by ctest).
if(TARGET tessary_releasesign)
  tm_add_bench(tessary_feed_bench SOURCE TessaryFeedBench.cpp NO_MOC LIBS tessary_releasesign)
endif()

# Artifact hashing and stage inventory against openssl and sha256sum (built, not run by ctest).
if(TARGET tessary_core)
  tm_add_bench(tessary_stage_bench SOURCE TessaryStageBench.cpp NO_MOC LIBS tessary_core)
endif()

# The UI thread's event loop while a 500 MB release is downloaded, hashed, unpacked and sealed
# (built, not run by ctest).
if(TARGET tessary_io AND TARGET tessary_feedscenario)
  tm_add_bench(tessary_stall_bench SOURCE TessaryStallBench.cpp NO_MOC INCLUDES tests/tessary tests/support
    LIBS tessary_io tessary_feedscenario ZLIB::ZLIB)
endif()
