#include <pwd.h>
#include "base/messages.hpp"
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <optional>
#include <vector>

#include "platform/platform.hpp"

namespace velkaris::platform {

namespace {


// An environment variable that names a folder; relative values are ignored, as the base-directory rules
// of the desktop ask, so a stray "share" cannot send the data into the current directory.
std::optional<fs::path> absolute_env(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || *value == '\0') return std::nullopt;
  fs::path path(value);
  if (!path.is_absolute()) return std::nullopt;
  return path;
}

std::optional<fs::path> password_home() {
  long hint = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buffer(hint > 0 ? static_cast<std::size_t>(hint) : 16384);
  passwd entry{};
  passwd* found = nullptr;
  int rc = 0;
  while ((rc = ::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found)) == ERANGE) {
    if (buffer.size() >= (1u << 20)) return std::nullopt;
    buffer.resize(buffer.size() * 2);
  }
  if (rc != 0 || found == nullptr || found->pw_dir == nullptr) return std::nullopt;
  fs::path path(found->pw_dir);
  if (!path.is_absolute()) return std::nullopt;
  return path;
}

// $NAME when absolute, else the home folder joined with `fallback`.
Result<fs::path> env_or_home(const char* name, const fs::path& fallback) {
  if (auto path = absolute_env(name)) return *path;
  auto home = home_dir();
  if (!home) return home;
  return *home / fallback;
}

}  // namespace

Result<fs::path> home_dir() {
  if (auto path = absolute_env("HOME")) return *path;
  if (auto path = password_home()) return *path;
  return fail(std::string(messages::io_error));
}

Result<fs::path> data_home() { return env_or_home("XDG_DATA_HOME", ".local/share"); }

Result<fs::path> data_dir() {
  auto base = data_home();
  if (!base) return base;
  return *base / "Velkaris";
}

Result<fs::path> app_support_dir() { return env_or_home("XDG_CONFIG_HOME", ".config"); }

}  // namespace velkaris::platform
