#pragma once
// Detection of the installed Codex forms: the command-line tool (PATH and the usual install folders)
// and the desktop apps (on macOS through Spotlight and the usual app folders, on Linux as the desktop
// registers the ChatGPT app), each asked for its version.
// Blocking; run on a worker thread. Detection never fails: a probe that fails drops its candidate.

#include <filesystem>
#include <optional>
#include <vector>

#include "platform/apps.hpp"
#include "platform/programs.hpp"
#include "versions/command.hpp"
#include "versions/installation.hpp"
#include "versions/selection.hpp"

namespace velkaris::versions {

namespace fs = std::filesystem;

// Where detection looks besides PATH and the home folder; tests replace these.
struct Places {
  platform::Programs programs{};
  // Searched for "codex" after the PATH entries and before ~/.local/bin.
  std::vector<fs::path> tool_folders{"/opt/homebrew/bin", "/usr/local/bin"};
  // Searched for "Codex.app" and "ChatGPT.app" after Spotlight's answers and before ~/Applications.
  std::vector<fs::path> app_folders{"/Applications"};
  // Which registry of desktop apps is asked (the platform's own), and where its Linux form looks.
  platform::AppPlaces apps{};
};

struct Detection {
  std::vector<Installation> installations;  // the "cli" one first when present, then the desktop apps
  std::vector<fs::path> runtimes;           // tools whose "--version" answered, the command-line tool first
};

// Finds the installations and the runtimes. Child runs go one after another through `command`;
// once `cancel` fires, the running child is killed and an empty result is returned.
// With the Linux registry, a desktop app is each ChatGPT app platform::find_app reports with a folder
// holding the in-app tool "resources/codex" (at most 20, each tool once); its app version is the package
// databases' (dpkg-query, else rpm) when the folder is one of the package's trees, else none.
Detection detect_with_runtimes(const Places& places = {}, const CancelToken* cancel = nullptr);

// A fresh detection's first runtime whose "login --help" succeeds and mentions both "login" and
// "status"; none when no runtime qualifies or the search is cancelled.
std::optional<fs::path> login_runtime(const Places& places = {}, const CancelToken* cancel = nullptr);

// The detection state the template-matching service keeps for the life of the process.
struct Detector {
  std::vector<Installation> installations;  // of the last detection
  Selection selection = Auto{};
  bool detected = false;  // whether a detection has run

  // Detects when none has run yet, or when forced without `given` after a detection that found nothing;
  // after a detection an "installed" selection whose id is gone falls back to auto. A `given` selection
  // that versions::select accepts replaces the selection (its message otherwise, selection kept); an auto
  // selection then becomes the first desktop installation with a runtime version, else the first of
  // any kind with one. True when the selection changed (a given one always counts as a change).
  Result<bool> refresh(const std::optional<Selection>& given, bool force, const Places& places = {},
                       const CancelToken* cancel = nullptr);
};

}  // namespace velkaris::versions
