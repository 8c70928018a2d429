#pragma once
// Codex's own login: whether "auth.json" beside a configuration file holds official credentials, and the
// command line that starts Codex's login for that configuration. The file is only ever read. Pure apart
// from that one read; any thread may call these.

#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/json.hpp"
#include "base/result.hpp"

namespace velkaris::official_auth {

namespace fs = std::filesystem;

// Largest "auth.json" that is read.
inline constexpr std::size_t max_auth_size = 1'048'576;

inline constexpr std::string_view no_config_dir = "无法定位 Codex 配置目录。";

// The JSON value of "auth.json" in the directory of `config_path` (links followed, hard links
// accepted), or none for every failure: no directory, nothing there, anything but a regular file (a
// FIFO, a device, a directory), more than max_auth_size bytes, or no valid JSON.
std::optional<json::Json> read_auth(const fs::path& config_path);

// Whether the document shows an official login (by its "auth_mode", else by its tokens).
bool has_official_credentials(const json::Json& doc);

// read_auth followed by has_official_credentials; false when there is no document.
bool detected(const fs::path& config_path);

// A child process not yet started: `program` with `args`, one variable set on top of the application's
// environment, standard input from the null device, killed (SIGKILL) when its owner drops it. The caller
// sets the output streams and may append arguments.
struct LoginCommand {
  fs::path program;
  std::vector<std::string> args;
  std::pair<std::string, std::string> env;  // {"CODEX_HOME", the configuration file's directory}
};

// `runtime` [--profile NAME] login, for the configuration at `config_path`; no_config_dir when the path
// has no directory.
Result<LoginCommand> login_command(const fs::path& runtime, const fs::path& config_path);

}  // namespace velkaris::official_auth
