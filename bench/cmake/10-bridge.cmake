# Bridge round trips through the real core library (built, not run by ctest).
tm_add_bench(bridge_bench SOURCE BridgeBench.cpp LIBS ambrel_bindings DEPENDS ambrel_core)
