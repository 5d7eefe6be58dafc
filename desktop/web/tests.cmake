# The page's own tests, label `web`: Vitest under jsdom and the strict type check, both through
# npm in desktop/web. Included once, from whichever CMakeLists.txt reaches it first.
include_guard(GLOBAL)

set(TESSARY_WEB_DIR ${CMAKE_CURRENT_LIST_DIR})
if(NOT EXISTS ${TESSARY_WEB_DIR}/node_modules)
  message(FATAL_ERROR "desktop/web/node_modules is missing: run scripts/install-deps")
endif()
find_program(TESSARY_NPM npm REQUIRED)

add_test(NAME web.vitest
  COMMAND ${TESSARY_NPM} run --silent test
  WORKING_DIRECTORY ${TESSARY_WEB_DIR})
add_test(NAME web.typecheck
  COMMAND ${TESSARY_NPM} run --silent typecheck
  WORKING_DIRECTORY ${TESSARY_WEB_DIR})
set_tests_properties(web.vitest web.typecheck PROPERTIES LABELS web ENVIRONMENT TZ=UTC)

# The browser rig (label `browser`): Chromium against the built page and the fixture page. The
# scenarios share one browser binary and run one at a time.
add_test(NAME browser.fixture
  COMMAND ${TESSARY_NPM} run --silent test:browser -- browser/fixture.test.ts
  WORKING_DIRECTORY ${TESSARY_WEB_DIR})
set_tests_properties(browser.fixture PROPERTIES LABELS browser ENVIRONMENT TZ=UTC RESOURCE_LOCK tessary-browser)

# Scenarios against the real dispatcher, when the desktop command layer is part of the build.
if(TARGET tessary-dispatch-stdio)
  add_test(NAME browser.native
    COMMAND ${TESSARY_NPM} run --silent test:browser -- browser/native.test.ts
    WORKING_DIRECTORY ${TESSARY_WEB_DIR})
  set_tests_properties(browser.native PROPERTIES LABELS browser RESOURCE_LOCK tessary-browser
    ENVIRONMENT "TZ=UTC;TESSARY_DISPATCH_STDIO=$<TARGET_FILE:tessary-dispatch-stdio>")
endif()

# The server client over TLS, when the test server program is built too.
if(TARGET tessary-dispatch-stdio AND TARGET tessary-testserver-bin)
  add_test(NAME browser.server
    COMMAND ${TESSARY_NPM} run --silent test:browser -- browser/server.test.ts
    WORKING_DIRECTORY ${TESSARY_WEB_DIR})
  set_tests_properties(browser.server PROPERTIES LABELS browser RESOURCE_LOCK tessary-browser
    ENVIRONMENT "TZ=UTC;TESSARY_DISPATCH_STDIO=$<TARGET_FILE:tessary-dispatch-stdio>;TESSARY_TESTSERVER=$<TARGET_FILE:tessary-testserver-bin>")
endif()
