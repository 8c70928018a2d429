# The application shell, the top module (desktop/src/shell/): the window that shows the page (web/, whose
# own CMakeLists.txt builds and embeds it as velkaris_page), the page's bridge to the command table, the
# dialogs, the theme and the icon; the `velkaris` executable and its test build `velkaris-automation`.
# Included from the top-level CMakeLists.txt once GTK 3, WebKitGTK 4.1, Xlib (with its extensions) and npm
# are found.

set(SHELL_DIR ${CMAKE_CURRENT_LIST_DIR})

# What is installed below share/, named by the application id: the desktop entry, the metainfo and the
# icon (desktop/linux/share.cmake), written into the build's share/ now and installed from there.
set(VELKARIS_SHARE ${CMAKE_BINARY_DIR}/share)
set(SHARE ${VELKARIS_SHARE})
include(${CMAKE_SOURCE_DIR}/desktop/linux/share.cmake)

# The icon's PNGs up to 256 pixels, also carried in the executable as a GResource bundle the icon theme
# looks in last (shell/icon.hpp).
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

# The shell stands on the whole application below it (app/ and what it stands on) and on the page.
file(GLOB SHELL_SOURCES CONFIGURE_DEPENDS ${SHELL_DIR}/*.cpp)
add_library(velkaris_shell STATIC ${SHELL_SOURCES})
target_include_directories(velkaris_shell PUBLIC ${SRC})
target_compile_options(velkaris_shell PRIVATE ${WARNINGS})
set(SHELL_LIBRARIES velkaris_app velkaris_page velkaris_icon PkgConfig::GTK3 PkgConfig::WEBKITGTK PkgConfig::X11 PkgConfig::XEXT)
target_link_libraries(velkaris_shell PUBLIC ${SHELL_LIBRARIES})

add_executable(velkaris ${SRC}/main.cpp)
target_compile_options(velkaris PRIVATE ${WARNINGS})
target_link_libraries(velkaris PRIVATE velkaris_shell)

# The test build of the window, never installed: WebDriver may drive it when started with "--automation",
# it reads the harness's test settings (the module test_settings) and answers native dialogs from a queue
# file. The release executable above carries none of this (VELKARIS_AUTOMATION is defined only here).
file(GLOB AUTOMATION_SOURCES CONFIGURE_DEPENDS ${SHELL_DIR}/automation/*.cpp)
add_library(velkaris_shell_automation STATIC ${SHELL_SOURCES} ${AUTOMATION_SOURCES})
target_include_directories(velkaris_shell_automation PUBLIC ${SRC})
target_compile_definitions(velkaris_shell_automation PUBLIC VELKARIS_AUTOMATION)
target_compile_options(velkaris_shell_automation PRIVATE ${WARNINGS})
target_link_libraries(velkaris_shell_automation PUBLIC ${SHELL_LIBRARIES} velkaris_test_settings)
add_executable(velkaris-automation ${SRC}/main.cpp)
target_compile_options(velkaris-automation PRIVATE ${WARNINGS})
target_link_libraries(velkaris-automation PRIVATE velkaris_shell_automation)

# Installed: the executable, and the build's share/ (the desktop entry, which registers the
# configuration-link scheme for the executable, the metainfo and the icon). The release's Debian package
# holds the same files (desktop/tools/release.py).
include(GNUInstallDirs)
install(TARGETS velkaris RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(DIRECTORY ${VELKARIS_SHARE}/ DESTINATION ${CMAKE_INSTALL_DATADIR})
