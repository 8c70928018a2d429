# Writes what the application installs below share/, all named by the one application id: the desktop entry
# (applications/ID.desktop, which registers the configuration-link scheme), the AppStream metainfo
# (metainfo/ID.metainfo.xml), the icon (icons/hicolor/scalable/apps/ID.svg and a PNG in each size of
# VELKARIS_ICON_SIZES, drawn from desktop/icons/velkaris.svg) and the manual page (man/man1/velkaris.1.gz).
# SHARE is made afresh, so it holds this id's files only.
#
# Included from shell.cmake (SHARE is the build's share/, installed by `cmake --install`); the release
# command runs it on its own for the Debian package:
#   cmake -DVELKARIS_APP_ID=ID -DVELKARIS_VERSION=V -DSHARE=DIR -P share.cmake

if(CMAKE_SCRIPT_MODE_FILE)
  cmake_minimum_required(VERSION 3.25)
endif()
foreach(needed VELKARIS_APP_ID VELKARIS_VERSION SHARE)
  if(NOT ${needed})
    message(FATAL_ERROR "share.cmake: ${needed} is not set")
  endif()
endforeach()
set(VELKARIS_ICON_SIZES 16 22 24 32 48 64 128 256 512)
set(linux_dir ${CMAKE_CURRENT_LIST_DIR})
get_filename_component(icon_source ${linux_dir}/../icons/velkaris.svg ABSOLUTE)
find_program(RSVG_CONVERT rsvg-convert)
if(NOT RSVG_CONVERT)
  message(FATAL_ERROR "share.cmake: rsvg-convert is missing (./dev installs librsvg2-bin)")
endif()

# The release's date for the metainfo: today in UTC, or the day of SOURCE_DATE_EPOCH when that is set.
string(TIMESTAMP VELKARIS_RELEASE_DATE "%Y-%m-%d" UTC)
file(REMOVE_RECURSE ${SHARE})
configure_file(${linux_dir}/desktop-entry.in ${SHARE}/applications/${VELKARIS_APP_ID}.desktop @ONLY)
configure_file(${linux_dir}/metainfo.xml.in ${SHARE}/metainfo/${VELKARIS_APP_ID}.metainfo.xml @ONLY)
# Compressed as Debian keeps manual pages: at most, without a name or time in it.
configure_file(${linux_dir}/velkaris.1.in ${SHARE}/man/man1/velkaris.1 @ONLY)
execute_process(COMMAND gzip -9nf ${SHARE}/man/man1/velkaris.1 RESULT_VARIABLE packed)
if(NOT packed EQUAL 0)
  message(FATAL_ERROR "share.cmake: gzip could not compress the manual page")
endif()
set(hicolor ${SHARE}/icons/hicolor)
configure_file(${icon_source} ${hicolor}/scalable/apps/${VELKARIS_APP_ID}.svg COPYONLY)
foreach(size IN LISTS VELKARIS_ICON_SIZES)
  file(MAKE_DIRECTORY ${hicolor}/${size}x${size}/apps)
  execute_process(COMMAND ${RSVG_CONVERT} -w ${size} -h ${size} -o ${hicolor}/${size}x${size}/apps/${VELKARIS_APP_ID}.png
                          ${icon_source}
                  RESULT_VARIABLE drawn)
  if(NOT drawn EQUAL 0)
    message(FATAL_ERROR "share.cmake: rsvg-convert could not draw the ${size}x${size} icon from ${icon_source}")
  endif()
endforeach()
