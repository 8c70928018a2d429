// The quick switches of the Codex file (transport, login preference, speed), written in place without a
// backup (codex/switches.hpp), and the connection update of either tool, written with one.

#include "app/commands.hpp"

#include <string>
#include <string_view>

#include "base/locked.hpp"
#include "claude/settings.hpp"
#include "claude/store.hpp"
#include "codex/store.hpp"
#include "codex/switches.hpp"
#include "config/files.hpp"
#include "config/validators.hpp"

namespace velkaris::app::commands {

using json::Json;

namespace {

constexpr std::string_view claude_changed = "配置在操作期间已变化，请重新读取后重试。";

// A quick switch of the Codex file under its store's lock; Claude Code refuses it with `claude_refusal`.
template <class Switch>
Result<Json> quick_switch(Context& context, const Args& args, std::string_view claude_refusal, Switch change) {
  if (args.get<config::Tool>("tool") == config::Tool::claude) return config::err(claude_refusal);
  auto store = lock(context.state.codex);
  if (!store) return std::unexpected(store.error());
  return change(**store);
}

Status update_claude(const claude::Store& store, const config::ConnectionUpdate& update) {
  auto path = claude::Store::target(store.default_path, store.path);
  if (!path) return std::unexpected(path.error());
  auto content = config::read(*path);
  if (!content) return std::unexpected(content.error());
  if (fs::path(update.file) != *path || config::digest(*content) != update.revision) {
    return config::err(claude_changed);
  }
  auto base = claude::endpoint(update.base_url);
  if (!base) return std::unexpected(base.error());
  auto key = config::key(update.api_key);
  if (!key) return std::unexpected(key.error());
  auto doc = claude::document(*content);
  if (!doc) return std::unexpected(doc.error());
  Json& env = (*doc)["env"];
  env[std::string(claude::base_url_key)] = *base;
  env[std::string(claude::token_key)] = *key;
  auto bytes = claude::encoded(*doc);
  if (!bytes) return std::unexpected(bytes.error());
  if (*content && *bytes == **content) return {};
  auto written = store.write(*path, *content, *bytes, "configure");
  if (!written) return std::unexpected(written.error());
  return {};
}

}  // namespace

Result<Json> switch_transport(Context& context, const Args& args) {
  const bool wanted = args.get<bool>("supportsWebsockets");
  return quick_switch(context, args, "Claude Code 不支持此传输协议切换。",
                      [wanted](codex::Store& store) { return codex::switch_transport(store, wanted); });
}

Result<Json> switch_login_preference(Context& context, const Args& args) {
  const bool wanted = args.get<bool>("enabled");
  return quick_switch(context, args, "Claude Code 不支持此登录设置。",
                      [wanted](codex::Store& store) { return codex::switch_login_preference(store, wanted); });
}

Result<Json> switch_speed(Context& context, const Args& args) {
  const config::Speed speed = args.get<config::Speed>("speed");
  return quick_switch(context, args, "Claude Code 不支持此速度切换。",
                      [speed](codex::Store& store) { return codex::switch_speed(store, speed); });
}

Result<Json> update_connection(Context& context, const Args& args) {
  const auto& update = args.get<config::ConnectionUpdate>("update");
  {
    Status done;
    if (args.get<config::Tool>("tool") == config::Tool::claude) {
      auto store = lock(context.state.claude);
      if (!store) return std::unexpected(store.error());
      done = update_claude(**store, update);
    } else {
      auto store = lock(context.state.codex);
      if (!store) return std::unexpected(store.error());
      done = codex::update_connection(**store, update);
    }
    if (!done) return std::unexpected(done.error());
  }
  return inspect(context, args);
}

}  // namespace velkaris::app::commands
