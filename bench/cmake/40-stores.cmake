# Messaging store figures at 1k/10k/100k messages (not run by ctest):
#   for n in 1000 10000 100000; do build/bin/tm_store_bench $n; done
if(TM_UI AND TARGET tm_messaging)
  tm_add_bench(tm_store_bench SOURCE StoreBench.cpp INCLUDES tests/support LIBS tm_messaging tm_settings tm_activity)
endif()
