#pragma once
// The application's built-in settings, carried in the executable (there is no settings file).

#include <array>
#include <string_view>

namespace velkaris::settings {

inline constexpr std::string_view product_name = "Velkaris";
inline constexpr std::string_view version = VELKARIS_VERSION;
inline constexpr std::string_view identifier = "app.velkaris.desktop";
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
// endpoint of the system's own update check. Both are https only; their hosts here are placeholders.
inline constexpr std::string_view update_endpoint =
    "https://updates.velkaris.app/updates/v1/{{target}}/{{arch}}/{{current_version}}";
inline constexpr std::string_view release_feed = "https://releases.velkaris.app/latest/download/latest.json";
// The minisign public key updates must be signed with: base64 of the whole public-key file. This value
// is a placeholder of the right form only: the key pair was made once for it and its secret key was
// destroyed, so nothing verifies against it until the release signing key takes its place.
inline constexpr std::string_view update_public_key =
    "dW50cnVzdGVkIGNvbW1lbnQ6IG1pbmlzaWduIHB1YmxpYyBrZXkgNDcyQkIxNTMzODUyRUQyNgpSV1FtN1ZJNFU3RXJSMXg2"
    "Z1VuNVdHTkpHczh4M080TG1rNFo0bDJxV3BkWmQwaHBTWXNyK21jdQo=";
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
