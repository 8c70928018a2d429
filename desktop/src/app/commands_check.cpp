// The commands around the configuration form: which installations and template apply (check), adopting
// the newest template (update_template) and the models a gateway offers (models).

#include "app/commands.hpp"
#include "base/messages.hpp"

#include <optional>
#include <string>
#include <vector>

#include "claude/models.hpp"
#include "config/validators.hpp"
#include "base/locked.hpp"
#include "base/semver.hpp"
#include "network/catalog.hpp"
#include "platform/platform.hpp"
#include "versions/command.hpp"
#include "versions/installation.hpp"

namespace velkaris::app::commands {

using json::Json;

namespace {

// The leading blank belongs to the suffix, so cutting it off leaves the bare version with nothing
// to trim.
constexpr std::string_view claude_suffix = " (Claude Code)";
constexpr std::string_view claude_builtin_mapping = "Claude Code 使用内置映射。";

// The version in a "--version" answer of the Claude Code tool: "X.Y.Z (Claude Code)" with blanks around.
std::optional<std::string> claude_version(std::string_view output) {
  // Trimmed first, because a line break after the closing bracket would make the suffix test fail:
  // "1.2.3 (Claude Code)\n" ends up as "1.2.3".
  output = config::trim_unicode_space(output);
  if (!output.ends_with(claude_suffix)) return std::nullopt;
  output.remove_suffix(claude_suffix.size());
  if (!semver::is_canonical(output)) return std::nullopt;
  return std::string(output);
}

// The template service's refresh under its lock; its status or its message.
Result<Json> refresh(Context& context, const std::optional<versions::Selection>& selection, bool force,
                     bool adopt_latest) {
  // The guard lives until the return, so the whole refresh runs under the lock and other users of
  // the template service wait for it.
  auto service = lock(context.state.matching);
  if (!service) return fail(service.error());
  return (*service)->refresh(selection, force, adopt_latest);
}

// Starts from an explicit array so that no names give [] and not null.
Json as_list(const std::vector<std::string>& names) {
  Json list = Json::array();
  for (const std::string& name : names) list.push_back(name);
  return list;
}

// Takes the two locks one after the other, never nested, and copies out what the request needs, so
// the gateway is asked with no lock held.
Result<Json> codex_models(Context& context, std::string_view api_key, std::string_view base_url) {
  // Optional so that it can be declared out here and filled inside the block, outliving the guard.
  std::optional<network::Client> client;
  std::string version;
  {
    auto service = lock(context.state.matching);
    if (!service) return fail(service.error());
    auto used = (*service)->in_use();
    if (!used) return fail(used.error());
    auto found = versions::client_version(*used);
    if (!found) return fail(messages::no_client_version);
    version = std::move(*found);
    client.emplace((*service)->client());
  }
  config::Connection connection;
  {
    auto store = lock(context.state.codex);
    if (!store) return fail(store.error());
    // The request below uses the resolved address and key, not the arguments as sent.
    auto resolved = (*store)->credentials(api_key, base_url);
    if (!resolved) return fail(resolved.error());
    connection = std::move(*resolved);
  }
  // Unlike in configure, where a failed fetch only means no managed catalog, a failure here is the
  // command's answer.
  auto document = network::catalog(*client, connection.base_url, connection.api_key, version);
  if (!document) return fail(document.error());
  auto names = network::model_list(*document);
  if (!names) return fail(names.error());
  return as_list(*names);
}

// Needs no template service: no client version is sent, and the extra CA file comes straight from
// the overrides.
Result<Json> claude_models(Context& context, std::string_view api_key, std::string_view base_url) {
  config::Connection connection;
  {
    auto store = lock(context.state.claude);
    if (!store) return fail(store.error());
    auto resolved = (*store)->credentials(api_key, base_url);
    if (!resolved) return fail(resolved.error());
    connection = std::move(*resolved);
  }
  auto names = claude::models(connection.base_url, connection.api_key, context.overrides.extra_ca_file);
  if (!names) return fail(names.error());
  return as_list(*names);
}

}  // namespace

std::vector<std::string> claude_candidates() {
  std::vector<std::string> candidates{"claude"};
  // Without a home directory this entry is left out and the other three remain.
  if (auto home = platform::home_dir()) candidates.push_back((*home / ".local/bin/claude").string());
  candidates.emplace_back("/opt/homebrew/bin/claude");
  candidates.emplace_back("/usr/local/bin/claude");
  return candidates;
}

// Cannot fail: when no candidate fits, "installations" is an empty array and the rest of the
// answer is the same.
Json claude_status(std::span<const std::string> candidates) {
  Json installations = Json::array();
  for (const std::string& candidate : candidates) {
    auto output = versions::command(candidate, {"--version"});
    // A candidate that cannot be run is passed over like one whose answer does not fit.
    if (!output) continue;
    if (auto version = claude_version(*output)) {
      installations.push_back({{"id", "claude-cli"}, {"kind", "claude"}, {"runtimeVersion", *version}});
      // Stopping here keeps the list to one entry, even when PATH and a fixed place lead to the
      // same tool.
      break;
    }
  }
  return Json{{"installations", std::move(installations)},
              {"selection", {{"mode", "auto"}}},
              {"template", {{"id", "claude-builtin"}, {"version", "1.0.0"}, {"digest", "claude-v1"}}},
              {"latestTemplate", nullptr},
              {"templateUpdateAvailable", false},
              {"offline", false},
              {"needsSelection", false},
              {"modelClientVersion", "claude"}};
}

// For Claude Code neither "selection" nor "force" is read and no lock is taken. For Codex the last
// argument stays false, so a check never adopts a newer template.
Result<Json> check(Context& context, const Args& args) {
  if (args.get<config::Tool>("tool") == config::Tool::claude) return claude_status(claude_candidates());
  return refresh(context, args.optional<versions::Selection>("selection"), args.get<bool>("force"), false);
}

Result<Json> update_template(Context& context, const Args& args) {
  if (args.get<config::Tool>("tool") == config::Tool::claude) return fail(claude_builtin_mapping);
  // No selection is passed, which leaves the stored one in use; the refresh is forced, and this is
  // the call that adopts.
  return refresh(context, std::nullopt, true, true);
}

Result<Json> models(Context& context, const Args& args) {
  const std::string& api_key = args.get<std::string>("apiKey");
  const std::string& base_url = args.get<std::string>("baseUrl");
  if (args.get<config::Tool>("tool") == config::Tool::claude) return claude_models(context, api_key, base_url);
  return codex_models(context, api_key, base_url);
}

}  // namespace velkaris::app::commands
