# Browser fill requests: the replay guard, the history entries, the request checks and decisions
# against the test relay and the browser harness as processes, and the fill sheet with its
# decider (headless).
if(TARGET tm_fill AND TARGET tallowmark-testrelay AND TARGET tallowmark-browser-harness)
  tm_add_test(fill_requests_test PREFIX "fill." TIMEOUT 300
    SOURCES tests/app/fill/VaultTestMain.cpp tests/app/fill/FillHistoryTest.cpp
            tests/app/fill/FillRequestChecksTest.cpp tests/app/fill/FillDecisionsTest.cpp
    INCLUDES ${CMAKE_SOURCE_DIR}/tests/support ${CMAKE_SOURCE_DIR}/tests/platform
    LIBS tm_fill Qt6::Test nlohmann_json::nlohmann_json
    DEFINES TM_TESTRELAY="bin/$<TARGET_FILE_NAME:tallowmark-testrelay>" TM_HARNESS="bin/$<TARGET_FILE_NAME:tallowmark-browser-harness>"
    DEPENDS ambrel_core tallowmark-testrelay tallowmark-browser-harness
    ENV "AMBREL_CORE_DIR=${CMAKE_BINARY_DIR}/core")
endif()

if(TARGET tm_fill_ui AND TM_UI)
  tm_add_test(fill_sheet_test PREFIX "fill." TIMEOUT 120
    SOURCES tests/app/fill/ui/FillSheetTest.cpp
    INCLUDES ${CMAKE_SOURCE_DIR}/tests/support
    LIBS tm_fill_ui Qt6::Test
    ENV "QT_QPA_PLATFORM=offscreen")
endif()
