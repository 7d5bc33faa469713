# The browser extension: its envelope code against the app's fixtures (node's test runner), and
# the Firefox build through web-ext lint.
if(TARGET browser_extension)
  add_test(NAME browser.envelope COMMAND ${TM_NODE} --test test/envelope.test.js test/policy.test.js
    WORKING_DIRECTORY ${CMAKE_SOURCE_DIR}/browser)
  set_tests_properties(browser.envelope PROPERTIES TIMEOUT 60
    ENVIRONMENT "TM_EXTENSION_DIR=${TM_BROWSER_OUT}/chromium")
  add_test(NAME browser.firefox-lint
    COMMAND ${TM_NODE_MODULES}/.bin/web-ext lint --warnings-as-errors --source-dir ${TM_BROWSER_OUT}/firefox
    WORKING_DIRECTORY ${CMAKE_SOURCE_DIR}/browser)
  set_tests_properties(browser.firefox-lint PROPERTIES TIMEOUT 120)
endif()
