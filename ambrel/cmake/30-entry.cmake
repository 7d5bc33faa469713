# ambrel_entry: Ambrel::init, which configures the secure key store and then initialises the
# bridge; above both, so that neither the bindings nor the keys need the other's entry.
add_library(ambrel_entry STATIC ${CMAKE_CURRENT_LIST_DIR}/../Ambrel.cpp)
target_include_directories(ambrel_entry PUBLIC ${CMAKE_SOURCE_DIR})
target_link_libraries(ambrel_entry PUBLIC ambrel_keys ambrel_bindings Qt6::Core QCoro6::Core)
