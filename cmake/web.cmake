# The web page: the converter compiled to WebAssembly and put, with the page's
# own markup, style and script, into one self-contained tanvex.html.
find_program(TANVEX_NODE NAMES node nodejs REQUIRED)

set(web_link_options
  -sSINGLE_FILE=1 -sMODULARIZE=1 -sEXPORT_NAME=createTanvex -sENVIRONMENT=web
  -sFILESYSTEM=0 -sALLOW_MEMORY_GROWTH=1 -sINCOMING_MODULE_JS_API=[]
  -sWASM_ASYNC_COMPILATION=0
  -sEXPORTED_FUNCTIONS=_tanvex_input,_tanvex_convert)
add_executable(tanvex_web web/binding.cpp)
target_link_libraries(tanvex_web PRIVATE tanvex_core tanvex_messages tanvex_warnings)
target_link_options(tanvex_web PRIVATE ${web_link_options})
set_target_properties(tanvex_web PROPERTIES SUFFIX .js)

set(page ${CMAKE_CURRENT_BINARY_DIR}/tanvex.html)
add_custom_command(OUTPUT ${page}
  COMMAND ${TANVEX_NODE} ${CMAKE_CURRENT_SOURCE_DIR}/web/assemble.mjs
          ${CMAKE_CURRENT_SOURCE_DIR}/web/page.html ${CMAKE_CURRENT_SOURCE_DIR}/web/page.js
          $<TARGET_FILE:tanvex_web> ${page}
  DEPENDS web/assemble.mjs web/page.html web/page.js tanvex_web VERBATIM)
add_custom_target(tanvex_page ALL DEPENDS ${page})

if(TANVEX_BUILD_TESTS)
  enable_testing()

  # The core's own tests, built by Emscripten too and run by node: the same
  # bytes out of the WebAssembly build, its C library's printf included.
  set(gtest_disable_pthreads ON CACHE BOOL "" FORCE)
  include(cmake/googletest.cmake)
  add_executable(tanvex_core_tests ${tanvex_core_test_sources})
  target_include_directories(tanvex_core_tests PRIVATE tests)
  target_compile_definitions(tanvex_core_tests PRIVATE ${tanvex_test_data})
  target_link_libraries(tanvex_core_tests PRIVATE tanvex_core tanvex_warnings gtest_main)
  # Under node, with the files of the machine.
  target_link_options(tanvex_core_tests PRIVATE
    -sENVIRONMENT=node -sNODERAWFS=1 -sALLOW_MEMORY_GROWTH=1 -sEXIT_RUNTIME=1
    -sWASM_ASYNC_COMPILATION=0)
  set_target_properties(tanvex_core_tests PROPERTIES SUFFIX .js)
  add_test(NAME core_tests_in_webassembly COMMAND ${TANVEX_NODE} $<TARGET_FILE:tanvex_core_tests>)

  # The page in Chromium, driven by playwright-core, installed from the lock
  # file into the build folder when it is not there yet.
  find_program(TANVEX_NPM npm REQUIRED)
  find_program(TANVEX_CHROMIUM NAMES chromium chromium-browser REQUIRED)
  # The page must match the command-line program byte for byte: the one
  # named here, or else the optimised one, built beside the page by the host's
  # own compiler.
  set(TANVEX_PROGRAM "" CACHE FILEPATH
      "The command-line program whose output the page must match")
  set(page_program ${TANVEX_PROGRAM})
  if(NOT page_program)
    set(native ${CMAKE_CURRENT_BINARY_DIR}/native)
    set(page_program ${native}/tanvex)
    add_test(NAME native_program
             COMMAND sh -c "cmake -S \"$0\" -B \"$1\" -DCMAKE_BUILD_TYPE=Release -DTANVEX_BUILD_TESTS=OFF >/dev/null && cmake --build \"$1\" --target tanvex -j 4 >/dev/null"
                     ${CMAKE_CURRENT_SOURCE_DIR} ${native})
    set_tests_properties(native_program PROPERTIES FIXTURES_SETUP page_program)
  endif()
  set(npm_dir ${CMAKE_CURRENT_BINARY_DIR}/npm)
  configure_file(tests/web/package.json ${npm_dir}/package.json COPYONLY)
  configure_file(tests/web/package-lock.json ${npm_dir}/package-lock.json COPYONLY)
  add_test(NAME page_test_dependencies
           COMMAND sh -c "cmp -s package-lock.json node_modules/.installed-lock || { \"$0\" ci --no-audit --no-fund && cp package-lock.json node_modules/.installed-lock; }"
                   ${TANVEX_NPM}
           WORKING_DIRECTORY ${npm_dir})
  set_tests_properties(page_test_dependencies PROPERTIES FIXTURES_SETUP page_npm)
  set(page_environment TANVEX_PAGE=${page} TANVEX_PROGRAM=${page_program}
      TANVEX_FIXTURES=${CMAKE_CURRENT_SOURCE_DIR}/tests/fixtures
      TANVEX_NODE_MODULES=${npm_dir}/node_modules)
  add_test(NAME page_in_chromium
           COMMAND ${TANVEX_NODE} --test ${CMAKE_CURRENT_SOURCE_DIR}/tests/web/page.test.mjs)
  set_tests_properties(page_in_chromium PROPERTIES
    FIXTURES_REQUIRED "page_npm;page_program"
    TIMEOUT 600
    ENVIRONMENT "${page_environment};TANVEX_CHROMIUM=${TANVEX_CHROMIUM}")

  # The same page in three engines: Chromium, Firefox ESR over WebDriver
  # BiDi, and WebKitGTK over W3C WebDriver, which needs a display: a virtual
  # one, from xvfb-run.
  find_program(TANVEX_FIREFOX firefox-esr REQUIRED)
  find_program(TANVEX_WEBKIT_DRIVER WebKitWebDriver REQUIRED)
  find_program(TANVEX_XVFB_RUN xvfb-run REQUIRED)
  set(engines_test ${CMAKE_CURRENT_SOURCE_DIR}/tests/web/engines.test.mjs)
  add_test(NAME engine_chromium COMMAND ${TANVEX_NODE} --test ${engines_test})
  add_test(NAME engine_firefox COMMAND ${TANVEX_NODE} --test ${engines_test})
  add_test(NAME engine_webkit
           COMMAND ${TANVEX_XVFB_RUN} -a ${TANVEX_NODE} --test ${engines_test})
  foreach(engine chromium firefox webkit)
    set(browser ${TANVEX_CHROMIUM})
    if(engine STREQUAL firefox)
      set(browser ${TANVEX_FIREFOX})
    elseif(engine STREQUAL webkit)
      set(browser ${TANVEX_WEBKIT_DRIVER})
    endif()
    set_tests_properties(engine_${engine} PROPERTIES
      FIXTURES_REQUIRED "page_npm;page_program"
      TIMEOUT 300
      ENVIRONMENT "${page_environment};TANVEX_ENGINE=${engine};TANVEX_BROWSER=${browser}")
  endforeach()
endif()
