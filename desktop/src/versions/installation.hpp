#pragma once
// Codex installations as detection reports them, and what the template request and the model
// catalogs derive from them. Pure functions.

#include <optional>
#include <string>
#include <vector>

#include "base/json.hpp"

namespace velkaris::versions {

// One detected or typed installation. id: "cli", "desktop:" + SHA-256 of the in-app tool's path,
// or "manual"; kind: "cli" or "desktop" ("claude" for the Claude Code check).
struct Installation {
  std::string id;
  std::string kind;
  std::optional<std::string> runtime_version;  // a valid version text, or none when none was read
  std::optional<std::string> app_version;      // the desktop app's own version, when readable
  bool operator==(const Installation&) const = default;
};

// {"id", "kind", "runtimeVersion" (null when none), "appVersion" (left out when none)}.
json::Json to_json(const Installation& installation);

// The runtime version of the first "cli" installation that has one, else of the first installation
// of any kind that has one, else none.
std::optional<std::string> client_version(const std::vector<Installation>& installations);

// The body of the template request: {"clientVersion": this build's version, "targets": [...]}, one
// target {"kind", "runtimeVersion", "appVersion" (desktop only, when known)} per installation, sorted
// by their compact text and without repeats.
json::Json request(const std::vector<Installation>& installations);

}  // namespace velkaris::versions
