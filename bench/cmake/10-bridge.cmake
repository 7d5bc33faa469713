# Bridge round trips through the real core library (built, not run by ctest).
tm_add_bench(bridge_bench SOURCE BridgeBench.cpp LIBS ambrel_entry DEPENDS ambrel_core)
