/*
 * Builds the application state at start from the environment and the overrides, stopping with a
 * message at the first step that fails. build_state loads the templates and the HTTP client into
 * the matching service, then prepares the Claude store and the Codex store. Both stores get a
 * resolved path for their tool's configuration file, even where its folders do not exist yet.
 * Leftovers of killed writes are swept last, once those paths are known.
 */
#include "app/setup.hpp"
#include "base/messages.hpp"

#include <cstdlib>
#include <string>
#include <vector>

#include "claude_desktop/store.hpp"
#include "codex/backups.hpp"
#include "config/backups.hpp"
#include "config/files.hpp"
#include "network/client.hpp"
#include "platform/platform.hpp"
#include "platform/process.hpp"
#include "templates/service.hpp"

namespace velkaris::app {

namespace {

constexpr std::string_view no_data_dir = "无法定位应用数据目录。";
constexpr std::string_view codex_home_relative = "CODEX_HOME 必须使用绝对路径。";
constexpr std::string_view claude_dir_relative = "Claude 配置目录必须使用绝对路径。";
constexpr std::string_view no_backup_dir = "无法定位备份目录。";

// The variable's bytes as set, none when unset.
std::optional<std::string> env(const char* name) {
  // A variable set to an empty text is not the same as an unset one: an empty CODEX_HOME gives no
  // default but an empty path, which the absolute path check refuses.
  const char* value = std::getenv(name);
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

// Looks only at the first character and expands nothing, so "~/.codex" counts as relative.
bool starts_at_root(const fs::path& path) { return path.native().starts_with('/'); }

// Resolves symbolic links and needs the path to exist; the system's own error is replaced by the
// caller's message.
Result<fs::path> canonical(const fs::path& path, std::string_view message) {
  std::error_code ec;
  fs::path resolved = fs::canonical(path, ec);
  if (ec) return fail(message);
  return resolved;
}

// What writes of this application that were killed left behind, removed once at start: stale
// temporaries of the atomic write in every folder it writes (beside the executable, which an update
// replaces; beside Codex's and Claude Code's files; in its own data folder and Claude Desktop's), and
// the incomplete folders of killed backups. Only this application's own name forms and this user's
// entries unchanged for a minute go (config::remove_stale_temporaries, config::sweep_backups).
void sweep_killed_writes(const fs::path& desktop_dir, const codex::Store& codex, const claude::Store& claude) {
  // The stores' paths are already resolved, so the sweep works in the folders that the writes
  // really use.
  const fs::path& data = codex.root;
  std::vector<fs::path> folders = {data, data / "cache", codex.default_path.parent_path(),
                                   claude.default_path.parent_path()};
  if (auto executable = platform::own_executable()) folders.push_back(executable->parent_path());
  // Without a support folder only Claude Desktop's places are left out; the rest is still swept.
  if (auto support = platform::app_support_dir()) {
    const auto desktop = claude_desktop::Store::of_profiles(*support, desktop_dir);
    folders.push_back(desktop.snapshot_dir);
    for (const fs::path& file : desktop.paths()) folders.push_back(file.parent_path());
  }
  for (const fs::path& folder : folders) config::remove_stale_temporaries(folder);
  // Each backup folder is swept with its own store's test for which content names belong in a
  // backup.
  config::sweep_backups(data / codex::backups_folder, codex::backup_content_name);
  config::sweep_backups(claude.backup_root, claude::content_name);
}

}  // namespace

// For example, take "/a/b/c/config.toml" where only "/a" exists and links to "/x". The walk up
// collects "c", then "b", and stops at "/a", which resolves to "/x". Putting the names back gives
// "/x/b/c/config.toml". The file name itself is not resolved, so a linked file keeps its own path.
Result<fs::path> resolve_default(const fs::path& path, std::string_view unresolved, std::string_view uncanonical) {
  const fs::path file = path.filename();
  // A path ending in a slash has an empty file name and is refused here.
  if (!path.has_parent_path() || file.empty() || file == "." || file == "..") return fail(unresolved);
  std::vector<fs::path> missing;
  fs::path dir = path.parent_path();
  std::error_code ec;
  // The error code keeps exists from throwing; a folder that cannot be examined counts as missing.
  // An absolute path ends at the root at the latest, while a relative one can run out of parents
  // and is refused.
  while (!fs::exists(dir, ec)) {
    const fs::path name = dir.filename();
    // A ".." below a missing folder cannot be resolved against the file system, so it is refused
    // rather than put back as a name.
    if (name.empty() || name == "." || name == ".." || !dir.has_parent_path()) return fail(unresolved);
    missing.push_back(name);
    dir = dir.parent_path();
  }
  auto resolved = canonical(dir, uncanonical);
  if (!resolved) return resolved;
  // Walked backwards because the innermost folder was collected first.
  for (auto name = missing.rbegin(); name != missing.rend(); ++name) *resolved /= *name;
  return *resolved / file;
}

platform::AppPlaces app_places(const Overrides& overrides) {
  platform::AppPlaces places;
  if (overrides.system_root) places.system_root = *overrides.system_root;
  return places;
}

Result<std::unique_ptr<AppState>> build_state(const Overrides& overrides) {
  auto data_dir = platform::data_dir();
  if (!data_dir) return fail(no_data_dir);
  auto home = platform::home_dir();
  if (!home) return fail(messages::no_home);

  const fs::path codex_home = env("CODEX_HOME").value_or(*home / ".codex");
  if (!starts_at_root(codex_home)) return fail(codex_home_relative);
  const fs::path codex_config = codex_home / "config.toml";

  // Makes the cache folder owner-only (and with it the data folder), then loads the templates.
  const fs::path cache_dir = *data_dir / "cache";
  auto loaded = templates::load(cache_dir);
  if (!loaded) return fail(loaded.error());

  auto client = network::build_client(network::BuildOptions{true, overrides.extra_ca_file});
  if (!client) return fail(client.error());
  matching::Settings settings;
  if (overrides.template_service) settings.remote.base_address = *overrides.template_service;
  settings.places.apps = app_places(overrides);
  // Takes over the templates and the client, so neither may be used after this line.
  matching::Service service(cache_dir, std::move(*loaded), std::move(*client), versions::Detector{},
                            std::move(settings));

  const auto claude_dir = env("CLAUDE_CONFIG_DIR");
  // The variable names the folder, not the file; "settings.json" is added to it and to the default
  // alike.
  const fs::path claude_settings = (claude_dir ? fs::path(*claude_dir) : *home / ".claude") / "settings.json";
  if (!starts_at_root(claude_settings)) return fail(claude_dir_relative);
  const fs::path backup_dir = *data_dir / "claude-backups";
  // The folder has to exist before the next step, since canonical fails on a missing path.
  if (auto made = config::private_dir(backup_dir); !made) return fail(made.error());
  auto backup_root = canonical(backup_dir, no_backup_dir);
  if (!backup_root) return fail(backup_root.error());
  auto claude_default = resolve_default(claude_settings, messages::invalid_path, messages::invalid_path);
  if (!claude_default) return fail(claude_default.error());
  claude::Store claude_store(std::move(*backup_root), std::move(*claude_default));

  fs::path desktop_dir = *data_dir / "claude-desktop";

  if (!config::private_dir(*data_dir)) return fail(messages::io_error);
  auto root = canonical(*data_dir, messages::io_error);
  if (!root) return fail(root.error());
  // Unlike the Claude path above, an ancestor that cannot be canonicalised answers the I/O message
  // here.
  auto codex_default = resolve_default(codex_config, messages::invalid_path, messages::io_error);
  if (!codex_default) return fail(codex_default.error());
  // Uses the root before it is moved into the Codex store below.
  if (auto made = config::private_dir(*root / "backups"); !made) return fail(made.error());
  codex::Store codex_store(std::move(*root), std::move(*codex_default));
  // Needs both finished stores for their paths, and runs before the state is handed out, when no
  // command can be writing through it yet.
  sweep_killed_writes(desktop_dir, codex_store, claude_store);

  return std::make_unique<AppState>(std::move(codex_store), std::move(claude_store), std::move(desktop_dir),
                                    std::move(service));
}

}  // namespace velkaris::app
