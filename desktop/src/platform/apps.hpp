#pragma once
// The desktop apps the system looks for (Claude's and ChatGPT's), and how this platform knows which are
// installed: app bundles through Spotlight on macOS (the callers' own code, by the bundles' paths and
// property lists); on Linux the desktop's registry of applications (desktop entries in the XDG data
// folders), the apps' known install trees and AppImages in ~/Applications, as the table in apps.cpp
// names them.

#include <filesystem>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "platform/platform.hpp"

namespace velkaris::platform {

// Where installed desktop apps are registered: app bundles (macOS) or desktop entries (Linux).
enum class AppRegistry { bundles, desktop_entries };
inline constexpr AppRegistry native_registry = name == "macos" ? AppRegistry::bundles : AppRegistry::desktop_entries;

enum class App { claude_desktop, chatgpt };

// One row of the table of known apps.
struct KnownApp {
  std::span<const std::string_view> entry_ids;  // desktop entry ids ("ID.desktop" below applications/)
  std::span<const std::string_view> trees;      // install trees, as absolute system paths
  std::span<const std::string_view> markers;    // files (relative to a tree) one of which the app's tree holds
  std::span<const std::string_view> appimages;  // an AppImage of the app is named PREFIX….AppImage (case ignored)
  std::string_view package;                     // its name in the package databases; empty when never asked
};

const KnownApp& known_app(App app);

// Where the search looks, besides the environment (HOME, XDG_DATA_HOME, XDG_DATA_DIRS, PATH).
struct AppPlaces {
  AppRegistry registry = native_registry;
  // Stands in for "/" wherever the system's own folders are meant: the known install trees, Flatpak's
  // system installation and the folders XDG_DATA_DIRS defaults to. Only the test tools change it.
  fs::path system_root = "/";
};

struct FoundApp {
  enum class Via { entry, tree, appimage } via;
  fs::path path;                 // the desktop entry, the install tree or the AppImage
  std::optional<fs::path> tree;  // the app's folder, links resolved: the tree, or the folder of the entry's
                                 // program; none for an AppImage and a Flatpak entry
  bool packaged = false;         // that folder is one of the app's known trees, so its package's
};

// The XDG data folders, in their order of precedence: $XDG_DATA_HOME (else ~/.local/share), each absolute
// folder of $XDG_DATA_DIRS (unset, empty or without one: /usr/local/share and /usr/share below the
// system root), then Flatpak's exports (the user's in the data home, the system's below the system root)
// when the list lacks them. Each folder once.
std::vector<fs::path> data_folders(const AppPlaces& places);

// Every place `app` is found, Linux's way (whatever `places.registry` says), in this order:
// - desktop entries of its ids in the data folders' "applications" folders, the first file of an id
//   deciding for it (a user's entry shadows the system's): it must be of Type=Application, not Hidden
//   (a deleted entry; NoDisplay still counts), its TryExec program must exist, and so must its Exec
//   program (after "env NAME=VALUE…"), absolute or found in PATH, as an executable file. An entry that runs
//   "flatpak run … ID" must run its own id, and counts when it lies in Flatpak's exports (Flatpak writes
//   them when it installs the app and removes them with it) or its flatpak program exists;
// - its install trees that hold one of its markers as a regular file (links followed);
// - executable regular files in ~/Applications named like its AppImages, in name order.
// Never fails: what cannot be read is passed over. Reads files only; runs nothing.
std::vector<FoundApp> find_app(App app, const AppPlaces& places);

// The absolute folders of PATH, in order (empty and relative entries skipped; none when PATH is unset).
std::vector<fs::path> path_folders();

}  // namespace velkaris::platform
