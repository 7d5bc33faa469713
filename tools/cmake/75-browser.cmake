# The browser extension, built with node from browser/ into build/browser/<browser>/, with the
# installable archives beside them. npm ci installs the locked codec and test tools once per
# change of the lock file; nothing is fetched when the extension runs.
find_program(TM_NPM npm)
find_program(TM_NODE node)
if(TM_UI AND TM_NPM AND TM_NODE)
  set(TM_BROWSER_OUT ${CMAKE_BINARY_DIR}/browser CACHE INTERNAL "where the extension is built")
  set(_browser ${CMAKE_SOURCE_DIR}/browser)
  add_custom_command(OUTPUT ${CMAKE_BINARY_DIR}/browser-npm-ci.stamp
    COMMAND ${TM_NPM} ci --no-audit --no-fund --loglevel=error
    COMMAND ${CMAKE_COMMAND} -E touch ${CMAKE_BINARY_DIR}/browser-npm-ci.stamp
    DEPENDS ${_browser}/package-lock.json ${_browser}/package.json
    WORKING_DIRECTORY ${_browser}
    COMMENT "Installing the browser extension's locked packages (npm ci)"
    VERBATIM)
  file(GLOB_RECURSE _browser_sources CONFIGURE_DEPENDS ${_browser}/src/* ${_browser}/manifest/*)
  add_custom_command(OUTPUT ${TM_BROWSER_OUT}/chromium/manifest.json ${TM_BROWSER_OUT}/firefox/manifest.json
    COMMAND ${TM_NODE} tools/build.js ${TM_BROWSER_OUT}
    COMMAND ${TM_NPM} exec --no -- web-ext build --overwrite-dest --source-dir ${TM_BROWSER_OUT}/chromium
      --artifacts-dir ${TM_BROWSER_OUT} --filename tallowmark-chromium.zip
    COMMAND ${TM_NPM} exec --no -- web-ext build --overwrite-dest --source-dir ${TM_BROWSER_OUT}/firefox
      --artifacts-dir ${TM_BROWSER_OUT} --filename tallowmark-firefox.zip
    DEPENDS ${CMAKE_BINARY_DIR}/browser-npm-ci.stamp ${_browser_sources} ${_browser}/tools/build.js
    WORKING_DIRECTORY ${_browser}
    COMMENT "Building the browser extension"
    VERBATIM)
  add_custom_target(browser_extension ALL DEPENDS ${TM_BROWSER_OUT}/chromium/manifest.json)
endif()
