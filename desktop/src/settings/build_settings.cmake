# The build settings: the version the executable reports, the application id, the update endpoint, the
# release feed and the minisign public key updates must be signed with. Cache variables, so a release build sets
# them on its command line (-DVELKARIS_UPDATE_PUBLIC_KEY=...); each is checked here and written into
# settings/build_settings.hpp below VELKARIS_GENERATED_DIR, which settings/settings.hpp includes.
#
# Included from the top-level CMakeLists.txt after project() (the version defaults to the project's).
# Also runs on its own, for a check of what a set of values makes:
#   cmake -DVELKARIS_GENERATED_DIR=DIR -DVELKARIS_VERSION=V [-DVELKARIS_...=...] -P build_settings.cmake

if(CMAKE_SCRIPT_MODE_FILE)
  cmake_minimum_required(VERSION 3.25)
endif()
set(VELKARIS_VERSION "${PROJECT_VERSION}" CACHE STRING
    "The version the executable reports and the updater compares against (semantic version)")
set(VELKARIS_UPDATE_ENDPOINT
    "https://updates.velkaris.app/updates/v1/{{target}}/{{arch}}/{{current_version}}" CACHE STRING
    "The update endpoint (https; the updater fills in the three placeholders)")
set(VELKARIS_RELEASE_FEED "https://releases.velkaris.app/latest/download/latest.json" CACHE STRING
    "The release feed latest.json the system's own update check reads (https)")
# The one application id, in reverse-domain form: the GApplication id (the single-instance name on the
# session bus), the program name (the Wayland app_id and the X11 window class), the desktop entry's file
# name and StartupWMClass, the icon's name and the AppStream id (desktop/linux/share.cmake).
set(VELKARIS_APP_ID "app.velkaris.Velkaris" CACHE STRING
    "The application id (reverse-domain, such as org.example.App): single instance, window class, desktop entry, icon")
# A placeholder of the right form only: its key pair was made once and the secret key destroyed, so a
# build with this default accepts no update until the release signing key takes its place.
set(VELKARIS_UPDATE_PUBLIC_KEY
    "dW50cnVzdGVkIGNvbW1lbnQ6IG1pbmlzaWduIHB1YmxpYyBrZXkgNDcyQkIxNTMzODUyRUQyNgpSV1FtN1ZJNFU3RXJSMXg2Z1VuNVdHTkpHczh4M080TG1rNFo0bDJxV3BkWmQwaHBTWXNyK21jdQo="
    CACHE STRING "The minisign public key updates must be signed with: base64 of the whole public-key file")

if(NOT VELKARIS_GENERATED_DIR)
  message(FATAL_ERROR "build settings: VELKARIS_GENERATED_DIR is not set")
endif()

# The updater's own version rule (semver::parse), which it applies to the running version and to every
# offered one: a build whose version it refuses could never update itself. Semantic version 2.0.0
# exactly: three numbers without leading zeros that fit 64 bits, then an optional pre-release whose
# numeric identifiers have no leading zeros either, and optional build metadata; nothing before or after
# (CMake's "$" is the end of the text, a trailing line break included). release.py follows the same rule;
# desktop/tests/fixtures/semver/versions.json holds the cases all of them are tested against.
set(number "(0|[1-9][0-9]*)")
set(pre_ident "(0|[1-9][0-9]*|[0-9]*[A-Za-z-][0-9A-Za-z-]*)")
set(build_ident "[0-9A-Za-z-]+")
set(version_ok FALSE)
if(VELKARIS_VERSION MATCHES
   "^${number}\\.${number}\\.${number}(-${pre_ident}(\\.${pre_ident})*)?(\\+${build_ident}(\\.${build_ident})*)?$")
  set(version_ok TRUE)
  # At most 18446744073709551615: compared as text, which orders numbers of the same length.
  foreach(part "${CMAKE_MATCH_1}" "${CMAKE_MATCH_2}" "${CMAKE_MATCH_3}")
    string(LENGTH "${part}" digits)
    if(digits GREATER 20 OR (digits EQUAL 20 AND part STRGREATER "18446744073709551615"))
      set(version_ok FALSE)
    endif()
  endforeach()
endif()
if(NOT version_ok)
  message(FATAL_ERROR "VELKARIS_VERSION \"${VELKARIS_VERSION}\" is not a semantic version such as 1.2.3 "
                      "(MAJOR.MINOR.PATCH[-PRE][+BUILD], no leading zeros in numbers, nothing around it)")
endif()
# https addresses without white space, quotes or backslashes (they go into C++ text as they are).
set(address "^https://[^/\"\\\\ \t\r\n]+/[^\"\\\\ \t\r\n]*$")
if(NOT VELKARIS_UPDATE_ENDPOINT MATCHES "${address}" OR
   NOT VELKARIS_UPDATE_ENDPOINT MATCHES "/updates/v1/{{target}}/{{arch}}/{{current_version}}$")
  message(FATAL_ERROR "VELKARIS_UPDATE_ENDPOINT \"${VELKARIS_UPDATE_ENDPOINT}\" is not an https address ending in "
                      "/updates/v1/{{target}}/{{arch}}/{{current_version}}")
endif()
if(NOT VELKARIS_RELEASE_FEED MATCHES "${address}" OR NOT VELKARIS_RELEASE_FEED MATCHES "/latest\\.json$")
  message(FATAL_ERROR "VELKARIS_RELEASE_FEED \"${VELKARIS_RELEASE_FEED}\" is not an https address of a latest.json")
endif()
# An id GApplication, D-Bus and the desktop entry all take: a lower-case top-level domain, then at least two
# more elements of letters, digits and "_" (none beginning with a digit), at most 255 characters.
string(LENGTH "${VELKARIS_APP_ID}" id_length)
if(id_length GREATER 255 OR NOT VELKARIS_APP_ID MATCHES "^[a-z][a-z0-9]*(\\.[A-Za-z_][A-Za-z0-9_]*)(\\.[A-Za-z_][A-Za-z0-9_]*)+$")
  message(FATAL_ERROR "VELKARIS_APP_ID \"${VELKARIS_APP_ID}\" is not a reverse-domain application id such as "
                      "app.velkaris.Velkaris (a lower-case domain first, then two or more elements of letters, "
                      "digits and _, none beginning with a digit)")
endif()
# A public-key file of minisign is "untrusted comment: minisign public key ID", the key line and two line
# breaks: 113 bytes, 152 characters of base64, always beginning with the encoded "untrusted comment: ".
string(LENGTH "${VELKARIS_UPDATE_PUBLIC_KEY}" key_length)
if(NOT key_length EQUAL 152 OR NOT VELKARIS_UPDATE_PUBLIC_KEY MATCHES "^dW50cnVzdGVkIGNvbW1lbnQ6I[A-Za-z0-9+/]+=*$")
  message(FATAL_ERROR "VELKARIS_UPDATE_PUBLIC_KEY is not the base64 of a minisign public-key file "
                      "(152 characters; make it with: base64 -w0 FILE.pub)")
endif()

file(CONFIGURE OUTPUT ${VELKARIS_GENERATED_DIR}/settings/build_settings.hpp CONTENT
"// Generated by the build from its cache variables VELKARIS_*; do not edit.
#pragma once
#include <string_view>
namespace velkaris::settings::build {
inline constexpr std::string_view version = \"@VELKARIS_VERSION@\";
inline constexpr std::string_view app_id = \"@VELKARIS_APP_ID@\";
inline constexpr std::string_view update_endpoint = \"@VELKARIS_UPDATE_ENDPOINT@\";
inline constexpr std::string_view release_feed = \"@VELKARIS_RELEASE_FEED@\";
inline constexpr std::string_view update_public_key = \"@VELKARIS_UPDATE_PUBLIC_KEY@\";
}  // namespace velkaris::settings::build
" @ONLY)
