#pragma once
// The outside programs the system runs by fixed path to learn about installed apps. On Linux these
// programs do not exist, so the probes that need them find nothing; tests point the paths at fakes.

#include <filesystem>

namespace velkaris::platform {

struct Programs {
  // Spotlight search: one query argument, prints one matching path a line.
  std::filesystem::path mdfind = "/usr/bin/mdfind";
  // Property-list converter: "-convert" "json" "-o" "-" FILE prints the list as JSON.
  std::filesystem::path plutil = "/usr/bin/plutil";
};

}  // namespace velkaris::platform
