// The Claude Desktop tab: status, configuration, its configuration links and the installation check.

#include <cstdint>
#include "base/messages.hpp"
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "claude/models.hpp"
#include "claude_desktop/models.hpp"
#include "claude_desktop/store.hpp"
#include "claude_desktop_installation/claude_desktop_installation.hpp"
#include "config/files.hpp"
#include "app/commands.hpp"
#include "app/links.hpp"
#include "base/locked.hpp"
#include "platform/platform.hpp"

namespace velkaris::app::commands {

using json::Json;

namespace {


// The folders of Claude's two profiles and the snapshot folder; nothing is created here.
Result<claude_desktop::Store> desktop_store(const AppState& state) {
  auto support = platform::app_support_dir();
  if (!support) return fail(messages::no_home);
  return claude_desktop::Store::of_profiles(*support, state.desktop_dir);
}

// Runs `body` on a fresh store with the Claude Desktop lock held.
template <class Body>
Result<Json> with_store(AppState& state, Body body) {
  auto held = lock(state.desktop_lock);
  if (!held) return fail(held.error());
  auto store = desktop_store(state);
  if (!store) return fail(store.error());
  return body(*store);
}

Result<Json> apply_and_inspect(const claude_desktop::Store& store, const config::Connection& connection,
                               const claude_desktop::Options& options) {
  if (auto applied = store.apply(connection, options); !applied) return fail(applied.error());
  return store.inspect();
}

// The options a link keeps from the current state, with the gateway's full Claude model names.
claude_desktop::Options link_options(const Json& current, const std::vector<std::string>& listed) {
  auto flag = [&](std::string_view key, bool otherwise) {
    const auto found = current.find(key);
    return found != current.end() && found->is_boolean() ? found->get<bool>() : otherwise;
  };
  claude_desktop::Options options;
  options.model_discovery = flag("modelDiscovery", true);
  options.context1m = flag("context1m", true);
  options.allow_all_websites = flag("allowAllWebsites", false);
  for (const std::string& name : listed) {
    if (claude_desktop::native_model(name)) options.models.push_back(name);
  }
  return options;
}

}  // namespace

Result<Json> claude_desktop_status(Context& context, const Args&) {
  return with_store(context.state, [](const claude_desktop::Store& store) { return store.inspect(); });
}

Result<Json> configure_claude_desktop(Context& context, const Args& args) {
  claude_desktop::Options options;
  if (auto raw = args.optional<Json>("options")) {
    auto decoded = claude_desktop::decode_options(*raw);
    if (!decoded) return fail(invalid_args("configure_claude_desktop", "options", decoded.error()));
    options = std::move(*decoded);
  }
  const auto& connection = args.get<config::Connection>("connection");
  return with_store(context.state, [&](const claude_desktop::Store& store) {
    return apply_and_inspect(store, connection, options);
  });
}

Result<Json> incoming_claude_desktop(Context& context, const Args&) {
  AppState& state = context.state;
  config::Connection connection;
  std::uint64_t generation = 0;
  {
    auto slot = lock(state.incoming);
    if (!slot) return fail(slot.error());
    const auto* link = std::get_if<IncomingLink>(&(*slot)->pending);
    if (link == nullptr || link->target != config::SetupTarget::claude_desktop) return Json(nullptr);
    connection = link->connection;
    generation = (*slot)->generation;
  }
  // Applied only on the user's word, asked before the gateway is.
  auto agreed = consent(state.incoming, context.shell, IncomingLink{config::SetupTarget::claude_desktop, connection},
                        generation);
  if (!agreed) return fail(agreed.error());
  if (!*agreed) return Json(nullptr);
  // The network wait holds no lock.
  auto listed = claude::models(connection.base_url, connection.api_key, context.overrides.extra_ca_file);
  if (!listed) return fail(listed.error());

  auto slot = lock(state.incoming);
  if (!slot) return fail(slot.error());
  // A newer link arrived meanwhile: it is left for its own command.
  if ((*slot)->generation != generation) return Json(nullptr);
  return with_store(state, [&](const claude_desktop::Store& store) -> Result<Json> {
    auto current = store.inspect();
    if (!current) return current;
    if (auto applied = store.apply(connection, link_options(*current, *listed)); !applied) {
      return fail(applied.error());
    }
    (*slot)->pending = std::monostate{};
    return store.inspect();
  });
}

Result<Json> claude_desktop_installation(Context& context, const Args&) {
  return claude_desktop_installation::installation({.apps = app_places(context.overrides)});
}

}  // namespace velkaris::app::commands
