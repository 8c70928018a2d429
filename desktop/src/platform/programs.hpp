#pragma once
// The outside programs the system runs to learn about installed apps: on macOS Spotlight and the
// property-list converter by fixed path; on Linux the package databases, by name in PATH. Tests point
// them at fakes.

#include <filesystem>

namespace velkaris::platform {

struct Programs {
  // Spotlight search: one query argument, prints one matching path a line.
  std::filesystem::path mdfind = "/usr/bin/mdfind";
  // Property-list converter: "-convert" "json" "-o" "-" FILE prints the list as JSON.
  std::filesystem::path plutil = "/usr/bin/plutil";
  // The package databases (a bare name is looked up in PATH when the child starts):
  // "-W" "-f=${Version}" PACKAGE prints an installed deb package's version,
  std::filesystem::path dpkg_query = "dpkg-query";
  // and "-q" "--qf" "%{VERSION}" PACKAGE an installed rpm package's.
  std::filesystem::path rpm = "rpm";
};

}  // namespace velkaris::platform
