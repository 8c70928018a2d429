#pragma once
// A prepared set of homes for the application's setup: HOME, the Codex home, the Claude Code directory
// and the XDG folders in one fresh temporary folder, set in the environment while the object lives, with
// an empty system root of its own where the harness looks for installed desktop apps.

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "support/support.hpp"

namespace velkaris::testing {

class Homes {
 public:
  Homes()
      : root(std::filesystem::canonical(dir.path())), home(root / "home"), codex(home / ".codex"),
        claude(home / ".claude"), data(root / "data"), app_support(root / "config"), system(root / "system") {
    std::filesystem::create_directories(home);
    set("HOME", home.string());
    set("XDG_DATA_HOME", data.string());
    set("XDG_CONFIG_HOME", app_support.string());
    set("XDG_DATA_DIRS", std::nullopt);  // the data folders below the system root
    set("VELKARIS_IPC_SYSTEM_ROOT", system.string());
    set("CODEX_HOME", std::nullopt);
    set("CLAUDE_CONFIG_DIR", std::nullopt);
  }

  // Sets or unsets one more variable for the lifetime of this object.
  void set(std::string name, std::optional<std::string> value) {
    env_.push_back(std::make_unique<ScopedEnv>(std::move(name), std::move(value)));
  }

  // The system's data folder as setup makes it.
  std::filesystem::path velkaris() const { return data / "Velkaris"; }

 private:
  TempDir dir;

 public:
  const std::filesystem::path root, home, codex, claude, data, app_support;
  const std::filesystem::path system;  // stands in for "/" where desktop apps are looked for

 private:
  std::vector<std::unique_ptr<ScopedEnv>> env_;
};

}  // namespace velkaris::testing
