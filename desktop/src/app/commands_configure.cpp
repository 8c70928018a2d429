// The one-click configuration and the application of a pending configuration link. Lock order
// throughout: the template service, then the link slot, then a store; each guard is declared after the
// one it nests in, so leaving a scope releases them in reverse.
//
// A Codex run reads under the store lock, waits (refresh, catalog) with only the template-service lock
// held, then writes under the link slot and the store lock after checking that no link arrived and that
// the file did not change in between.

#include <cstdint>
#include "base/messages.hpp"
#include <optional>
#include <string>
#include <utility>
#include <variant>

#include "claude/store.hpp"
#include "codex/apply.hpp"
#include "codex/catalogs.hpp"
#include "codex/plans.hpp"
#include "codex/store.hpp"
#include "config/document.hpp"
#include "app/commands.hpp"
#include "app/links.hpp"
#include "base/locked.hpp"
#include "codex/backups.hpp"
#include "matching/service.hpp"
#include "network/catalog.hpp"
#include "templates/rules.hpp"
#include "versions/installation.hpp"

namespace velkaris::app::commands {

using json::Json;

namespace {

constexpr std::string_view link_arrived = "收到新的配置链接，请等待新配置完成。";

// The link counter as it is now.
Result<std::uint64_t> link_counter(AppState& state) {
  auto incoming = lock(state.incoming);
  if (!incoming) return fail(incoming.error());
  return (*incoming)->generation;
}

// What the write of a Codex run is made from.
struct CodexWrite {
  config::Connection sent;      // handed to the plan, its key possibly empty
  config::Connection resolved;  // the gateway actually addressed (normalised address, key in use)
  bool keep_official_login = false;
  bool official = false;
  std::optional<config::Speed> speed;
};

// A Codex run once the template-service lock is held and the file's revision was noted: selection,
// template, catalog, then the link-race check and the write. Answers none when a link arrived and
// `race_fails` is false.
Result<std::optional<Json>> write_codex(AppState& state, matching::Service& matching, std::uint64_t noted,
                                        const codex::Started& started, const CodexWrite& write,
                                        bool race_fails) {
  auto installations = matching.in_use();
  if (!installations) return fail(installations.error());
  const auto version = versions::client_version(*installations);
  if (!version) return fail(messages::no_client_version);
  auto tmpl = matching.current();
  if (!tmpl) return fail(tmpl.error());
  const bool native = templates::native_catalog(*tmpl);

  // The gateway's catalog is a nicety: a failed fetch only means no managed catalog, and so does a
  // catalog that Codex could not read.
  std::optional<Json> catalog;
  if (!native && !write.official) {
    auto fetched =
        network::catalog(matching.client(), write.resolved.base_url, write.resolved.api_key, *version);
    if (fetched && codex::readable_catalog(*fetched)) catalog = std::move(*fetched);
  }

  auto incoming = lock(state.incoming);
  if (!incoming) return fail(incoming.error());
  if ((*incoming)->generation != noted) {
    if (race_fails) return fail(link_arrived);
    return std::optional<Json>();
  }
  auto store = lock(state.codex);
  if (!store) return fail(store.error());
  codex::Store& codex = **store;
  const auto channel = write.official ? config::ModelChannel::official : config::ModelChannel::api;
  // The plan starts from the file as the command read it; the application checks it is still so.
  auto plan = codex::prepare(codex, write.sent, write.keep_official_login, *tmpl, channel, write.speed, &started);
  if (!plan) return fail(plan.error());
  Status attached;
  if (catalog) {
    attached = codex::attach_catalog(codex, *plan, *catalog);
  } else if (!write.official && native) {
    auto native_attached = codex::attach_native_catalog(codex, *plan, write.resolved.base_url);
    if (!native_attached) attached = fail(native_attached.error());
  }
  if (!attached) {
    codex.plans.erase(*plan);  // a plan lives only inside this hold
    return fail(attached.error());
  }
  auto applied = codex::apply(codex, *plan, true);
  if (!applied) return fail(applied.error());
  return std::optional<Json>(codex::prune(codex, std::move(*applied)));
}

// The Claude Code write, under the link slot so that no link is recorded in the middle of it. With a
// noted counter, answers null without writing when a link arrived since.
Result<Json> write_claude(AppState& state, const config::Connection& connection, const claude::Mapping& mapping,
                          std::optional<std::uint64_t> noted) {
  auto incoming = lock(state.incoming);
  if (!incoming) return fail(incoming.error());
  if (noted && (*incoming)->generation != *noted) return Json(nullptr);
  auto store = lock(state.claude);
  if (!store) return fail(store.error());
  return (*store)->configure(connection, mapping);
}

// Waits for the template service and refreshes it: forced, adopting nothing, with the stored selection.
Result<Locked<matching::Service>::Guard> refreshed(AppState& state) {
  auto matching = lock(state.matching);
  if (!matching) return fail(matching.error());
  if (auto status = (*matching)->refresh(std::nullopt, true, false); !status) {
    return fail(status.error());
  }
  return matching;
}

// Takes the slot's content unless it is a valid link for another tool; the counter at the take.
struct Taken {
  Pending pending;
  std::uint64_t generation = 0;
};

Result<Taken> take_link(AppState& state, config::Tool tool) {
  auto incoming = lock(state.incoming);
  if (!incoming) return fail(incoming.error());
  IncomingState& slot = **incoming;
  if (const auto* link = std::get_if<IncomingLink>(&slot.pending)) {
    const bool for_tool = tool == config::Tool::codex ? link->target == config::SetupTarget::codex
                                                      : link->target == config::SetupTarget::claude;
    if (!for_tool) return Taken{};
  }
  return Taken{std::exchange(slot.pending, std::monostate{}), slot.generation};
}

}  // namespace

Result<Json> configure(Context& context, const Args& args) {
  AppState& state = context.state;
  const auto& sent = args.get<config::Connection>("connection");
  if (args.get<config::Tool>("tool") == config::Tool::claude) {
    return write_claude(state, sent, args.optional<claude::Mapping>("mapping").value_or(claude::Mapping{}),
                        std::nullopt);
  }

  // Noted before waiting for the template service: a link that arrives while another configuration
  // runs stops this one too.
  auto noted = link_counter(state);
  if (!noted) return fail(noted.error());
  auto matching = refreshed(state);
  if (!matching) return fail(matching.error());

  CodexWrite write{sent, {}, args.get<bool>("keepOfficialLogin"), false, args.optional<config::Speed>("speed")};
  codex::Started started;
  {
    auto store = lock(state.codex);
    if (!store) return fail(store.error());
    // One read serves the revision, the stored key and the channel.
    auto loaded = (*store)->load();
    if (!loaded) return fail(loaded.error());
    const auto stored = [&] { return config::document(loaded->content); };
    auto resolved = codex::Store::credentials(sent.api_key, sent.base_url, stored);
    if (!resolved) return fail(resolved.error());
    auto doc = stored();
    if (!doc) return fail(doc.error());
    write.official = codex::configuration_channel(*doc, args.optional<config::ModelChannel>("modelChannel"));
    started = codex::Started{(*store)->path, std::move(loaded->path), std::move(loaded->content)};
    write.resolved = std::move(*resolved);
  }
  write.resolved.model = sent.model;

  auto answer = write_codex(state, **matching, *noted, started, write, true);
  if (!answer) return fail(answer.error());
  return std::move(answer->value());
}

Result<Json> incoming(Context& context, const Args& args) {
  AppState& state = context.state;
  auto taken = take_link(state, args.get<config::Tool>("tool"));
  if (!taken) return fail(taken.error());
  if (const auto* message = std::get_if<std::string>(&taken->pending)) return fail(*message);
  const auto* link = std::get_if<IncomingLink>(&taken->pending);
  if (link == nullptr) return Json(nullptr);
  // A link is only ever applied on the user's word, asked before any request or write.
  auto agreed = consent(state.incoming, context.shell, *link, taken->generation);
  if (!agreed) return fail(agreed.error());
  if (!*agreed) return Json(nullptr);
  if (link->target == config::SetupTarget::claude) {
    return write_claude(state, link->connection, claude::Mapping{}, taken->generation);
  }

  auto matching = refreshed(state);
  if (!matching) return fail(matching.error());
  codex::Started started;
  {
    auto store = lock(state.codex);
    if (!store) return fail(store.error());
    auto loaded = (*store)->load();
    if (!loaded) return fail(loaded.error());
    started = codex::Started{(*store)->path, std::move(loaded->path), std::move(loaded->content)};
  }
  const CodexWrite write{link->connection, link->connection, args.get<bool>("keepOfficialLogin"), false,
                         std::nullopt};
  auto answer = write_codex(state, **matching, taken->generation, started, write, false);
  if (!answer) return fail(answer.error());
  return answer->value_or(Json(nullptr));
}

}  // namespace velkaris::app::commands
