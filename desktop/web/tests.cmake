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

# The browser rig (label `browser`): Debian's Chromium against the built page and the fixture
# page, the stdio dispatcher and the test server. The scenarios share one lock, so they run one at
# a time. Extra arguments are environment entries.
function(tessary_browser_test name file)
  add_test(NAME browser.${name}
    COMMAND ${TESSARY_NPM} run --silent test:browser -- browser/${file}
    WORKING_DIRECTORY ${TESSARY_WEB_DIR})
  set_tests_properties(browser.${name} PROPERTIES LABELS browser RESOURCE_LOCK tessary-browser
    ENVIRONMENT "TZ=UTC;${ARGN}")
endfunction()

tessary_browser_test(fixture fixture.test.ts)
if(TARGET tessary-dispatch-stdio)
  tessary_browser_test(native native.test.ts "TESSARY_DISPATCH_STDIO=$<TARGET_FILE:tessary-dispatch-stdio>")
  if(TARGET tessary-testserver-bin)
    tessary_browser_test(server server.test.ts
      "TESSARY_DISPATCH_STDIO=$<TARGET_FILE:tessary-dispatch-stdio>"
      "TESSARY_TESTSERVER=$<TARGET_FILE:tessary-testserver-bin>")
    tessary_browser_test(signin signin.test.ts
      "TESSARY_DISPATCH_STDIO=$<TARGET_FILE:tessary-dispatch-stdio>"
      "TESSARY_TESTSERVER=$<TARGET_FILE:tessary-testserver-bin>")
    tessary_browser_test(repo-history repo-history.test.ts "TESSARY_DISPATCH_STDIO=$<TARGET_FILE:tessary-dispatch-stdio>" "TESSARY_TESTSERVER=$<TARGET_FILE:tessary-testserver-bin>")
    tessary_browser_test(repo-sync repo-sync.test.ts "TESSARY_DISPATCH_STDIO=$<TARGET_FILE:tessary-dispatch-stdio>" "TESSARY_TESTSERVER=$<TARGET_FILE:tessary-testserver-bin>")
    tessary_browser_test(repo-tree repo-tree.test.ts "TESSARY_DISPATCH_STDIO=$<TARGET_FILE:tessary-dispatch-stdio>" "TESSARY_TESTSERVER=$<TARGET_FILE:tessary-testserver-bin>")
    tessary_browser_test(repo-actions repo-actions.test.ts "TESSARY_DISPATCH_STDIO=$<TARGET_FILE:tessary-dispatch-stdio>" "TESSARY_TESTSERVER=$<TARGET_FILE:tessary-testserver-bin>")
    tessary_browser_test(repo-rollback repo-rollback.test.ts "TESSARY_DISPATCH_STDIO=$<TARGET_FILE:tessary-dispatch-stdio>" "TESSARY_TESTSERVER=$<TARGET_FILE:tessary-testserver-bin>")
    tessary_browser_test(layout layout.test.ts
      "TESSARY_DISPATCH_STDIO=$<TARGET_FILE:tessary-dispatch-stdio>"
      "TESSARY_TESTSERVER=$<TARGET_FILE:tessary-testserver-bin>")
    tessary_browser_test(org-people org-people.test.ts "TESSARY_DISPATCH_STDIO=$<TARGET_FILE:tessary-dispatch-stdio>" "TESSARY_TESTSERVER=$<TARGET_FILE:tessary-testserver-bin>")
    tessary_browser_test(org-admin org-admin.test.ts
      "TESSARY_DISPATCH_STDIO=$<TARGET_FILE:tessary-dispatch-stdio>" "TESSARY_TESTSERVER=$<TARGET_FILE:tessary-testserver-bin>")
    tessary_browser_test(look look.test.ts
      "TESSARY_DISPATCH_STDIO=$<TARGET_FILE:tessary-dispatch-stdio>" "TESSARY_TESTSERVER=$<TARGET_FILE:tessary-testserver-bin>")
  endif()
endif()
