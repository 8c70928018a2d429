#pragma once
// The application's built-in settings, carried in the executable (there is no settings file).

#include <array>
#include <string_view>

#include "settings/build_settings.hpp"  // generated from the build's options (settings/build_settings.cmake)

namespace velkaris::settings {

inline constexpr std::string_view product_name = "Velkaris";
inline constexpr std::string_view version = build::version;
// The application id (reverse-domain, an option of the build: VELKARIS_APP_ID): the single-instance name,
// the program name the desktop knows the window by, the desktop entry's and the icon's name.
inline constexpr std::string_view identifier = build::app_id;
inline constexpr std::string_view window_label = "main";
inline constexpr std::string_view window_title = "Velkaris";
inline constexpr int window_width = 600;
inline constexpr int window_height = 570;
inline constexpr int window_min_width = 460;
inline constexpr int window_min_height = 460;

// The configuration-link scheme, and the scheme the embedded page is served from (a different one, so a
// link can never be taken for the page or the other way round).
inline constexpr std::string_view link_scheme = "velkaris";
inline constexpr std::string_view page_scheme = "velkaris-page";

// The origin of the shell's local IPC channel, named in the content security policy.
inline constexpr std::string_view ipc_origin = "http://ipc.localhost";

inline constexpr std::string_view content_security_policy =
    "default-src 'self'; script-src 'self'; style-src 'self'; img-src 'self' data:; "
    "connect-src ipc: http://ipc.localhost; object-src 'none'; base-uri 'none'; form-action 'none'";

// The self-update. The updater fills in the endpoint's three placeholders; the release feed is the one
// endpoint of the system's own update check. Both are https only. The public key is the minisign key
// updates must be signed with: base64 of the whole public-key file. All three are options of the build
// (VELKARIS_UPDATE_ENDPOINT, VELKARIS_RELEASE_FEED, VELKARIS_UPDATE_PUBLIC_KEY); the default key is a
// placeholder whose secret key was destroyed, so only a release build made with its signing key's public
// half accepts updates.
inline constexpr std::string_view update_endpoint = build::update_endpoint;
inline constexpr std::string_view release_feed = build::release_feed;
inline constexpr std::string_view update_public_key = build::update_public_key;
// The platform names the updater asks for.
inline constexpr std::string_view update_target = "linux";
inline constexpr std::string_view update_arch = "x86_64";

// The shell's own commands the page may call; everything else the shell offers is denied.
inline constexpr std::array<std::string_view, 12> permitted_shell_commands = {
    "plugin:app|version",     "plugin:event|emit",      "plugin:event|emit_to",   "plugin:event|listen",
    "plugin:event|unlisten",  "plugin:process|restart", "plugin:resources|close", "plugin:updater|check",
    "plugin:updater|download", "plugin:updater|install", "plugin:window|show",     "plugin:window|start_dragging",
};

}  // namespace velkaris::settings
