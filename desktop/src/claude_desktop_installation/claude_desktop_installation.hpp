#pragma once
// Whether the Claude desktop app is installed: on macOS its bundle in the usual app folders, else wherever
// Spotlight knows it; on Linux wherever the desktop registers it. Blocking (a child run on macOS); call it
// from a worker. Caches nothing.

#include <filesystem>
#include <vector>

#include "base/json.hpp"
#include "platform/apps.hpp"
#include "platform/programs.hpp"
#include "base/result.hpp"
#include "versions/command.hpp"

namespace velkaris::claude_desktop_installation {

namespace fs = std::filesystem;

// True exactly when "Contents/Info.plist" and "Contents/MacOS/Claude" below `dir` are regular files,
// links followed.
bool macos_bundle_installed(const fs::path& dir);

struct Places {
  platform::Programs programs{};
  // Looked at for "Claude.app" before the home folder's "Applications" and before Spotlight.
  std::vector<fs::path> app_folders{"/Applications"};
  // Which registry of desktop apps is asked (the platform's own), and where its Linux form looks.
  platform::AppPlaces apps{};
};

// Whether the app is found. With app bundles: "Claude.app" in each app folder, then in "Applications" of
// the home folder, then the first 50 paths Spotlight prints (those below "/Volumes/" passed over). With
// desktop entries: wherever platform::find_app finds it (nothing is run). Fails with "无法定位用户目录。"
// without a home folder, or with the child run's "无法读取版本。" / "读取版本超时。".
Result<bool> installed(const Places& places = {}, const versions::CancelToken* cancel = nullptr);

// {"installed", "platform", "runtimeMissing": false}, "platform" being the build's platform name.
Result<json::Json> installation(const Places& places = {});

}  // namespace velkaris::claude_desktop_installation
