# The application window: the page (web/, built by npm into dist-react/ and embedded into the executable),
# the GTK backend of the shell, and the `velkaris` executable. Included from the top-level CMakeLists.txt.

pkg_check_modules(GTK3 IMPORTED_TARGET gtk+-3.0)
pkg_check_modules(WEBKITGTK IMPORTED_TARGET webkit2gtk-4.1)
find_program(NPM npm)
if(NOT GTK3_FOUND OR NOT WEBKITGTK_FOUND OR NOT NPM)
  message(WARNING "velkaris: GTK 3, WebKitGTK 4.1 or npm missing; the application window is not built")
  return()
endif()

set(WEB ${CMAKE_SOURCE_DIR}/web)
set(DIST ${CMAKE_SOURCE_DIR}/dist-react)
set(PAGE_FILES ${DIST}/index.html ${DIST}/assets/index-kV1BRwbl.js ${DIST}/assets/index-CF059L4y.css)

# npm writes its own record of the installed tree, so it stands for "node_modules matches the lock".
add_custom_command(
  OUTPUT ${WEB}/node_modules/.package-lock.json
  COMMAND ${NPM} ci --no-audit --no-fund
  DEPENDS ${WEB}/package-lock.json ${WEB}/package.json
  WORKING_DIRECTORY ${WEB}
  COMMENT "Installing the page's packages"
  VERBATIM)

file(GLOB_RECURSE PAGE_SOURCES CONFIGURE_DEPENDS ${WEB}/src/*)
add_custom_command(
  OUTPUT ${PAGE_FILES}
  COMMAND ${NPM} run build
  DEPENDS ${WEB}/node_modules/.package-lock.json ${PAGE_SOURCES} ${WEB}/index.html ${WEB}/vite.config.ts
          ${WEB}/tsconfig.json
  WORKING_DIRECTORY ${WEB}
  COMMENT "Building the page"
  VERBATIM)

set(SHELL_DIR ${CMAKE_CURRENT_LIST_DIR})
set(EMBEDDED ${CMAKE_BINARY_DIR}/generated/embedded_page.cpp)
add_custom_command(
  OUTPUT ${EMBEDDED}
  COMMAND ${CMAKE_COMMAND} -DDIST=${DIST} -DOUT=${EMBEDDED} -P ${SHELL_DIR}/embed_page.cmake
  DEPENDS ${PAGE_FILES} ${SHELL_DIR}/embed_page.cmake
  COMMENT "Embedding the page"
  VERBATIM)

file(GLOB SHELL_SOURCES CONFIGURE_DEPENDS ${SHELL_DIR}/*.cpp)
add_library(velkaris_shell STATIC ${SHELL_SOURCES} ${EMBEDDED})
target_include_directories(velkaris_shell PUBLIC ${SRC})
target_compile_options(velkaris_shell PRIVATE ${WARNINGS})
target_link_libraries(velkaris_shell PUBLIC velkaris_base velkaris_config PkgConfig::GTK3 PkgConfig::WEBKITGTK)

add_executable(velkaris ${SRC}/main.cpp)
target_compile_options(velkaris PRIVATE ${WARNINGS})
target_link_libraries(velkaris PRIVATE velkaris_shell velkaris_lib)

# The page's unit tests run with the rest (they need the packages installed above).
add_custom_target(velkaris_page_packages DEPENDS ${WEB}/node_modules/.package-lock.json)
add_test(NAME page_test COMMAND ${NPM} test WORKING_DIRECTORY ${WEB})

# The real executable under a virtual display and a private D-Bus session.
find_program(XVFB_RUN xvfb-run)
find_program(DBUS_RUN_SESSION dbus-run-session)
if(XVFB_RUN AND DBUS_RUN_SESSION)
  add_test(NAME window_e2e_test
           COMMAND ${DBUS_RUN_SESSION} -- ${XVFB_RUN} -a -s "-screen 0 1280x800x24"
                   ${CMAKE_SOURCE_DIR}/desktop/tests/e2e/window_test.sh $<TARGET_FILE:velkaris>
                   ${CMAKE_BINARY_DIR}/test-output/e2e)
  set_tests_properties(window_e2e_test PROPERTIES TIMEOUT 120)
endif()

# Installed, the desktop entry registers the configuration-link scheme for the executable.
include(GNUInstallDirs)
install(TARGETS velkaris RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${CMAKE_SOURCE_DIR}/desktop/linux/velkaris.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)

# The window's own suite runs in the same virtual display; it links the optimised shell (the web engine
# is not built with the sanitizers).
if(XVFB_RUN AND DBUS_RUN_SESSION AND EXISTS ${CMAKE_SOURCE_DIR}/desktop/tests/shell_window_test.cpp)
  add_executable(shell_window_test ${CMAKE_SOURCE_DIR}/desktop/tests/shell_window_test.cpp)
  set_target_properties(shell_window_test PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${TEST_OUTPUT_DIRECTORY})
  target_compile_options(shell_window_test PRIVATE ${WARNINGS})
  target_link_libraries(shell_window_test PRIVATE velkaris_shell GTest::gtest GTest::gtest_main)
  add_test(NAME shell_window_test
           COMMAND ${DBUS_RUN_SESSION} -- ${XVFB_RUN} -a -s "-screen 0 1280x800x24" $<TARGET_FILE:shell_window_test>)
  set_tests_properties(shell_window_test PROPERTIES TIMEOUT 120)
endif()
