#pragma once
// Setup: resolves every path from the environment, makes the data folders, loads the templates, builds
// the HTTP client and the stores, and puts the one application state together.

#include <filesystem>
#include <memory>

#include "app/app.hpp"
#include "app/state.hpp"
#include "base/result.hpp"

namespace velkaris::app {

namespace fs = std::filesystem;

// "file" in the nearest existing ancestor of `path`'s directory, canonicalised, with the missing folder
// names put back in order. `unresolved` answers a path without a directory or file name (or with a
// missing "." or ".." part); `uncanonical` an ancestor that cannot be canonicalised. Creates nothing.
Result<fs::path> resolve_default(const fs::path& path, std::string_view unresolved, std::string_view uncanonical);

// The application state from HOME, CODEX_HOME, CLAUDE_CONFIG_DIR, XDG_DATA_HOME and XDG_CONFIG_HOME, or
// the one message of the first failed step. Only the data folders may have been made on failure.
Result<std::unique_ptr<AppState>> build_state(const Overrides& overrides);

}  // namespace velkaris::app
