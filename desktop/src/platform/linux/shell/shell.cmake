# The application window: the page (web/, built by npm into dist-react/ and embedded into the executable),
# the GTK backend of the shell, and the `velkaris` executable. Included from the top-level CMakeLists.txt.

pkg_check_modules(GTK3 IMPORTED_TARGET gtk+-3.0)
pkg_check_modules(WEBKITGTK IMPORTED_TARGET webkit2gtk-4.1)
pkg_check_modules(X11 IMPORTED_TARGET x11)
find_program(NPM npm)
if(NOT GTK3_FOUND OR NOT WEBKITGTK_FOUND OR NOT X11_FOUND OR NOT NPM)
  message(WARNING "velkaris: GTK 3, WebKitGTK 4.1, Xlib or npm missing; the application window is not built")
  return()
endif()

set(WEB ${CMAKE_SOURCE_DIR}/web)
set(DIST ${CMAKE_SOURCE_DIR}/dist-react)
include(${CMAKE_CURRENT_LIST_DIR}/page_files.cmake)
set(PAGE_FILES "")
foreach(entry IN LISTS VELKARIS_PAGE_FILES)
  string(REPLACE "|" ";" parts "${entry}")
  list(GET parts 0 path)
  list(APPEND PAGE_FILES ${DIST}${path})
endforeach()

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
          ${SRC}/network/gateways.json
          ${WEB}/tsconfig.json ${VELKARIS_PAGE_FILES_JSON}
  WORKING_DIRECTORY ${WEB}
  COMMENT "Building the page"
  VERBATIM)

set(SHELL_DIR ${CMAKE_CURRENT_LIST_DIR})
set(EMBEDDED ${CMAKE_BINARY_DIR}/generated/embedded_page.cpp)
add_custom_command(
  OUTPUT ${EMBEDDED}
  COMMAND ${CMAKE_COMMAND} -DDIST=${DIST} -DOUT=${EMBEDDED} -P ${SHELL_DIR}/embed_page.cmake
  DEPENDS ${PAGE_FILES} ${SHELL_DIR}/embed_page.cmake ${SHELL_DIR}/page_files.cmake ${VELKARIS_PAGE_FILES_JSON}
  COMMENT "Embedding the page"
  VERBATIM)

# The embedded page on its own, so both builds of the shell share one compiled copy.
add_library(velkaris_page STATIC ${EMBEDDED})
target_include_directories(velkaris_page PUBLIC ${SRC})
target_link_libraries(velkaris_page PUBLIC PkgConfig::WEBKITGTK)

# What is installed below share/, named by the application id: the desktop entry, the metainfo and the
# icon (desktop/linux/share.cmake), written into the build's share/ now and installed from there.
set(VELKARIS_SHARE ${CMAKE_BINARY_DIR}/share)
set(SHARE ${VELKARIS_SHARE})
include(${CMAKE_SOURCE_DIR}/desktop/linux/share.cmake)

# The icon's PNGs up to 256 pixels, also carried in the executable as a GResource bundle the icon theme
# looks in last (platform/linux/shell/icon.hpp).
set(ICON_RESOURCE_PATH /app/velkaris/icons)
set(icon_entries "")
set(icon_pngs "")
foreach(size IN LISTS VELKARIS_ICON_SIZES)
  if(size LESS_EQUAL 256)
    set(png ${size}x${size}/apps/${VELKARIS_APP_ID}.png)
    string(APPEND icon_entries "    <file>${png}</file>\n")
    list(APPEND icon_pngs ${VELKARIS_SHARE}/icons/hicolor/${png})
  endif()
endforeach()
file(CONFIGURE OUTPUT ${CMAKE_BINARY_DIR}/generated/icon.gresource.xml CONTENT
"<?xml version=\"1.0\" encoding=\"UTF-8\"?>
<gresources>
  <gresource prefix=\"${ICON_RESOURCE_PATH}\">
${icon_entries}  </gresource>
</gresources>
" @ONLY)
find_program(GLIB_COMPILE_RESOURCES glib-compile-resources REQUIRED)
set(ICON_RESOURCE ${CMAKE_BINARY_DIR}/generated/icon_resource)
add_custom_command(
  OUTPUT ${ICON_RESOURCE}.cpp ${ICON_RESOURCE}.h
  COMMAND ${GLIB_COMPILE_RESOURCES} --sourcedir=${VELKARIS_SHARE}/icons/hicolor --manual-register
          --c-name velkaris_icon --generate-source --target=${ICON_RESOURCE}.cpp ${CMAKE_BINARY_DIR}/generated/icon.gresource.xml
  COMMAND ${GLIB_COMPILE_RESOURCES} --sourcedir=${VELKARIS_SHARE}/icons/hicolor --manual-register
          --c-name velkaris_icon --generate-header --target=${ICON_RESOURCE}.h ${CMAKE_BINARY_DIR}/generated/icon.gresource.xml
  DEPENDS ${icon_pngs} ${CMAKE_BINARY_DIR}/generated/icon.gresource.xml
  COMMENT "Embedding the icon"
  VERBATIM)
add_library(velkaris_icon STATIC ${ICON_RESOURCE}.cpp)
target_include_directories(velkaris_icon PUBLIC ${CMAKE_BINARY_DIR}/generated)
target_compile_definitions(velkaris_icon PUBLIC VELKARIS_ICON_RESOURCE_PATH="${ICON_RESOURCE_PATH}")
target_link_libraries(velkaris_icon PUBLIC PkgConfig::GIO)

file(GLOB SHELL_SOURCES CONFIGURE_DEPENDS ${SHELL_DIR}/*.cpp)
add_library(velkaris_shell STATIC ${SHELL_SOURCES})
target_include_directories(velkaris_shell PUBLIC ${SRC})
target_compile_options(velkaris_shell PRIVATE ${WARNINGS})
target_link_libraries(velkaris_shell PUBLIC velkaris_base velkaris_settings velkaris_config velkaris_updater velkaris_page
                      velkaris_icon PkgConfig::GTK3 PkgConfig::WEBKITGTK PkgConfig::X11)

add_executable(velkaris ${SRC}/main.cpp)
target_compile_options(velkaris PRIVATE ${WARNINGS})
target_link_libraries(velkaris PRIVATE velkaris_shell velkaris_app)

# The test build of the window, never installed: WebDriver may drive it when started with "--automation",
# it reads the harness's test settings and answers native dialogs from a queue file. The release
# executable above carries none of this (VELKARIS_AUTOMATION is defined only here).
file(GLOB AUTOMATION_SOURCES CONFIGURE_DEPENDS ${SHELL_DIR}/automation/*.cpp)
add_library(velkaris_shell_automation STATIC ${SHELL_SOURCES} ${AUTOMATION_SOURCES}
            ${CMAKE_SOURCE_DIR}/desktop/tools/test_settings.cpp)
target_include_directories(velkaris_shell_automation PUBLIC ${SRC} ${CMAKE_SOURCE_DIR}/desktop/tools)
target_compile_definitions(velkaris_shell_automation PUBLIC VELKARIS_AUTOMATION)
target_compile_options(velkaris_shell_automation PRIVATE ${WARNINGS})
target_link_libraries(velkaris_shell_automation PUBLIC velkaris_app velkaris_updater velkaris_page velkaris_icon PkgConfig::GTK3
                      PkgConfig::WEBKITGTK PkgConfig::X11)
add_executable(velkaris-automation ${SRC}/main.cpp)
target_compile_options(velkaris-automation PRIVATE ${WARNINGS})
target_link_libraries(velkaris-automation PRIVATE velkaris_shell_automation velkaris_app)

# The start-up benchmark's programs (bench/startup.sh): the bare web view it compares against, and the
# watcher that launches a program and times what its window shows.
add_executable(startup-floor ${CMAKE_SOURCE_DIR}/bench/startup/floor.cpp ${SHELL_DIR}/rendering.cpp)
target_include_directories(startup-floor PRIVATE ${SRC})
target_link_libraries(startup-floor PRIVATE velkaris_settings PkgConfig::GTK3 PkgConfig::WEBKITGTK PkgConfig::X11)
add_executable(startup-watch ${CMAKE_SOURCE_DIR}/bench/startup/watch.cpp)
pkg_check_modules(XEXT REQUIRED IMPORTED_TARGET xext)
target_link_libraries(startup-watch PRIVATE PkgConfig::X11 PkgConfig::XEXT)

# The page's unit tests run with the rest (they need the packages installed above).
add_custom_target(velkaris_page_packages DEPENDS ${WEB}/node_modules/.package-lock.json)
add_test(NAME page_test COMMAND ${NPM} test WORKING_DIRECTORY ${WEB})
# The page build writes exactly its three fixed files.
add_test(NAME page_files_test COMMAND ${CMAKE_COMMAND} -DDIST=${DIST} -P ${SHELL_DIR}/check_page_files.cmake)

# The real executable under a virtual display and a private D-Bus session.
find_program(XVFB Xvfb)
set(VIRTUAL_DISPLAY ${CMAKE_SOURCE_DIR}/desktop/tests/e2e/virtual_display.sh)
find_program(DBUS_RUN_SESSION dbus-run-session)
if(XVFB AND DBUS_RUN_SESSION)
  add_test(NAME window_e2e_test
           COMMAND ${DBUS_RUN_SESSION} -- ${VIRTUAL_DISPLAY}
                   ${CMAKE_SOURCE_DIR}/desktop/tests/e2e/window_test.sh $<TARGET_FILE:velkaris>
                   ${CMAKE_BINARY_DIR}/test-output/e2e)
  # Tests under a virtual display run one at a time: each drives a whole web engine.
  set_tests_properties(window_e2e_test PROPERTIES TIMEOUT 120 RESOURCE_LOCK virtual_display)
  # The page in the real window, driven through WebKitWebDriver (test build; Debian's python3).
  find_program(WEBKIT_DRIVER WebKitWebDriver)
  if(WEBKIT_DRIVER)
    file(GLOB PAGE_E2E_TESTS CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/desktop/tests/e2e/*_test.py)
    foreach(test_file IN LISTS PAGE_E2E_TESTS)
      get_filename_component(stem ${test_file} NAME_WE)
      add_test(NAME page_e2e_${stem}
               COMMAND ${DBUS_RUN_SESSION} -- ${VIRTUAL_DISPLAY}
                       /usr/bin/python3 ${test_file} $<TARGET_FILE:velkaris-automation>
                       ${CMAKE_BINARY_DIR}/test-output/page-e2e)
      set_tests_properties(page_e2e_${stem} PROPERTIES TIMEOUT 300 RESOURCE_LOCK virtual_display)
    endforeach()
  endif()
endif()

# Installed: the executable, and the build's share/ (the desktop entry, which registers the
# configuration-link scheme for the executable, the metainfo and the icon). The release's Debian package
# holds the same files (desktop/tools/release.py).
include(GNUInstallDirs)
install(TARGETS velkaris RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(DIRECTORY ${VELKARIS_SHARE}/ DESTINATION ${CMAKE_INSTALL_DATADIR})
# The release's Debian package, built from this executable and installed into a scratch root, and the
# same files installed by `cmake --install` under a scratch prefix.
add_test(NAME package_test COMMAND /usr/bin/python3 ${CMAKE_SOURCE_DIR}/desktop/tests/package_test.py
                                   ${CMAKE_BINARY_DIR} $<TARGET_FILE:velkaris>)
set_tests_properties(package_test PROPERTIES TIMEOUT 300)

# The window's own suite runs in the same virtual display; it links the optimised shell (the web engine
# is not built with the sanitizers).
if(XVFB AND DBUS_RUN_SESSION)
  # It serves updates from an https peer, so it takes the test helpers in their optimised form too.
  pkg_check_modules(HTTPLIB REQUIRED IMPORTED_TARGET cpp-httplib)
  add_executable(shell_window_test ${CMAKE_SOURCE_DIR}/desktop/tests/shell_window_test.cpp
                                   ${CMAKE_SOURCE_DIR}/desktop/tests/support/support.cpp)
  set_target_properties(shell_window_test PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${TEST_OUTPUT_DIRECTORY})
  target_compile_options(shell_window_test PRIVATE ${WARNINGS})
  target_include_directories(shell_window_test PRIVATE ${CMAKE_SOURCE_DIR}/desktop/tests)
  set(page_paths "")
  foreach(entry IN LISTS VELKARIS_PAGE_FILES)
    string(REPLACE "|" ";" parts "${entry}")
    list(GET parts 0 path)
    string(APPEND page_paths "\"${path}\",")
  endforeach()
  target_compile_definitions(shell_window_test PRIVATE
    $<TARGET_PROPERTY:velkaris_test_support,INTERFACE_COMPILE_DEFINITIONS> "VELKARIS_PAGE_PATHS=${page_paths}")
  target_link_libraries(shell_window_test PRIVATE velkaris_shell GTest::gtest GTest::gtest_main PkgConfig::HTTPLIB
                                                  OpenSSL::SSL)
  add_test(NAME shell_window_test
           COMMAND ${DBUS_RUN_SESSION} -- ${VIRTUAL_DISPLAY} $<TARGET_FILE:shell_window_test>)
  set_tests_properties(shell_window_test PROPERTIES TIMEOUT 300 RESOURCE_LOCK virtual_display)
endif()
