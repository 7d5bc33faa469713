# The browser extension, built with node from browser/ into build/browser/<browser>/, with the
# installable archives beside them. npm ci installs the locked codec and test tools into this
# build folder (so that build folders never share one) once per change of the lock file;
# nothing is fetched when the extension runs.
find_program(TM_NPM npm)
find_program(TM_NODE node)
if(TM_UI AND TM_NPM AND TM_NODE)
  set(TM_BROWSER_OUT ${CMAKE_BINARY_DIR}/browser CACHE INTERNAL "where the extension is built")
  set(TM_NODE_MODULES ${CMAKE_BINARY_DIR}/browser-npm/node_modules CACHE INTERNAL "the extension's packages")
  set(_browser ${CMAKE_SOURCE_DIR}/browser)
  set(_npm ${CMAKE_BINARY_DIR}/browser-npm)
  add_custom_command(OUTPUT ${_npm}/npm-ci.stamp
    COMMAND ${CMAKE_COMMAND} -E make_directory ${_npm}
    COMMAND ${CMAKE_COMMAND} -E copy ${_browser}/package.json ${_browser}/package-lock.json ${_npm}
    COMMAND ${TM_NPM} ci --prefix ${_npm} --no-audit --no-fund --loglevel=error
    COMMAND ${CMAKE_COMMAND} -E touch ${_npm}/npm-ci.stamp
    DEPENDS ${_browser}/package-lock.json ${_browser}/package.json
    WORKING_DIRECTORY ${CMAKE_BINARY_DIR}
    COMMENT "Installing the browser extension's locked packages (npm ci)"
    VERBATIM)
  file(GLOB_RECURSE _browser_sources CONFIGURE_DEPENDS ${_browser}/src/* ${_browser}/manifest/*)
  set(_web_ext ${TM_NODE_MODULES}/.bin/web-ext)
  add_custom_command(OUTPUT ${TM_BROWSER_OUT}/chromium/manifest.json ${TM_BROWSER_OUT}/firefox/manifest.json
    COMMAND ${CMAKE_COMMAND} -E env TM_NODE_MODULES=${TM_NODE_MODULES} ${TM_NODE} tools/build.js ${TM_BROWSER_OUT}
    COMMAND ${_web_ext} build --overwrite-dest --source-dir ${TM_BROWSER_OUT}/chromium
      --artifacts-dir ${TM_BROWSER_OUT} --filename tallowmark-chromium.zip
    COMMAND ${_web_ext} build --overwrite-dest --source-dir ${TM_BROWSER_OUT}/firefox
      --artifacts-dir ${TM_BROWSER_OUT} --filename tallowmark-firefox.zip
    DEPENDS ${_npm}/npm-ci.stamp ${_browser_sources} ${_browser}/tools/build.js
    WORKING_DIRECTORY ${_browser}
    COMMENT "Building the browser extension"
    VERBATIM)
  add_custom_target(browser_extension ALL DEPENDS ${TM_BROWSER_OUT}/chromium/manifest.json)
endif()
