// The channel switch and the catalog sync it leaves running after a switch to the gateway.

#include "app/commands.hpp"
#include "base/messages.hpp"
#include "base/locked.hpp"
#include "codex/apply.hpp"
#include "codex/backups.hpp"
#include "codex/catalogs.hpp"
#include "codex/plans.hpp"
#include "codex/store.hpp"
#include "codex/switches.hpp"
#include "network/catalog.hpp"
#include "templates/rules.hpp"
#include "versions/installation.hpp"

namespace velkaris::app::commands {

using json::Json;

namespace {

constexpr std::string_view selection_changed = "所选 Codex 版本已变化，请重新刷新。";

// What the selection phase of a sync notes for the later phases.
struct Selected {
  network::Client client;
  std::string client_version;
  bool native = false;
  Json request;
};

// The installations in use and their template, read under the template-service lock.
Result<Selected> select_for_sync(const matching::Service& service) {
  auto used = service.in_use();
  if (!used) return fail(std::move(used.error()));
  auto version = versions::client_version(*used);
  if (!version) return fail(messages::no_client_version);
  auto tmpl = service.current();
  if (!tmpl) return fail(std::move(tmpl.error()));
  return Selected{service.client(), std::move(*version), templates::native_catalog(*tmpl), versions::request(*used)};
}

// Applies the prepared plan without a backup. Call with the store's mutex held.
Status apply_without_backup(codex::Store& store, const std::string& plan_id) {
  auto applied = codex::apply(store, plan_id, false);
  if (!applied) return fail(std::move(applied.error()));
  codex::prune(store, std::move(*applied));  // no backup was taken, so nothing is pruned
  return {};
}

// Brings the file's model catalog in line with the current template, without a backup, provided the
// file still has the revision the switch left. Its outcome is dropped by the caller.
Status sync_catalog(AppState& state, const config::Connection& connection, const codex::Revision& revision) {
  auto noted = [&]() -> Result<Selected> {
    auto service = lock(state.matching);
    if (!service) return fail(std::move(service.error()));
    return select_for_sync(**service);
  }();
  if (!noted) return fail(std::move(noted.error()));
  const Selected& selected = *noted;

  if (selected.native) {
    auto store = lock(state.codex);
    if (!store) return fail(std::move(store.error()));
    if (auto same = (*store)->check_revision(revision); !same) return same;
    auto plan = codex::prepare_api_switch(**store);
    if (!plan) return fail(std::move(plan.error()));
    auto changes = codex::attach_native_catalog(**store, *plan, connection.base_url);
    if (!changes) return fail(std::move(changes.error()));
    // Without a change the plan stays pending until another replaces it or it expires.
    if (!*changes) return {};
    return apply_without_backup(**store, *plan);
  }

  // The gateway is asked holding no lock.
  auto catalog = network::catalog(selected.client, connection.base_url, connection.api_key, selected.client_version);
  if (!catalog) return fail(std::move(catalog.error()));
  // A catalog Codex could not read ends the sync as a failed fetch does: the file stays as it is.
  if (auto readable = codex::readable_catalog(*catalog); !readable) return readable;

  auto service = lock(state.matching);
  if (!service) return fail(std::move(service.error()));
  auto again = select_for_sync(**service);
  if (!again) return fail(std::move(again.error()));
  if (again->request != selected.request || again->native) return fail(std::string(selection_changed));

  auto store = lock(state.codex);
  if (!store) return fail(std::move(store.error()));
  if (auto same = (*store)->check_revision(revision); !same) return same;
  auto matches = codex::catalog_matches(**store, *catalog);
  if (!matches) return fail(std::move(matches.error()));
  if (*matches) return {};
  auto plan = codex::prepare_api_switch(**store);
  if (!plan) return fail(std::move(plan.error()));
  if (auto attached = codex::attach_catalog(**store, *plan, *catalog); !attached) return attached;
  return apply_without_backup(**store, *plan);
}

}  // namespace

Result<Json> switch_channel(Context& context, const Args& args) {
  if (args.get<config::Tool>("tool") == config::Tool::claude) return fail("Claude Code 不支持此通道切换。");
  const std::string& channel = args.get<std::string>("channel");

  config::Connection connection;
  codex::Revision revision;
  Json answer;
  {
    auto store = lock(context.state.codex);
    if (!store) return fail(store.error());
    auto switched = codex::switch_channel(**store, channel);
    if (!switched) return switched;
    if (channel != "api") return switched;
    // The file keeps the switch when these fail; only the sync is not started.
    auto stored = (*store)->api_connection();
    if (!stored) return fail(std::move(stored.error()));
    auto seen = (*store)->revision();
    if (!seen) return fail(std::move(seen.error()));
    connection = std::move(*stored);
    revision = std::move(*seen);
    answer = std::move(*switched);
  }
  context.spawn([&state = context.state, connection = std::move(connection), revision = std::move(revision)] {
    [[maybe_unused]] auto dropped = sync_catalog(state, connection, revision);
  });
  return answer;
}

}  // namespace velkaris::app::commands
