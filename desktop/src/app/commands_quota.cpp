// The network lookups of the page's quota panel and address picker: the remaining quota and the
// latency of the fixed gateways.

#include "app/commands.hpp"

#include <algorithm>
#include <map>

#include "base/locked.hpp"
#include "network/latency.hpp"
#include "quota/quota.hpp"

namespace velkaris::app::commands {

using json::Json;

namespace {

// Answered for a channel the chosen tool does not have.
constexpr std::string_view unknown_source = "未知额度来源。";
constexpr std::string_view no_api_config = "请先完成 API 配置。";

// The stored gateway credentials: the inspection's "baseUrl" and the key stored for exactly it.
template <class Store>
Result<config::Connection> stored_credentials(const Store& store, const Json& inspection) {
  // An inspection without a text "baseUrl" means no gateway is configured yet, which gets its own
  // message before the credentials are asked for.
  const auto base = inspection.find("baseUrl");
  if (base == inspection.end() || !base->is_string()) return fail(std::string(no_api_config));
  return store.credentials("", base->get_ref<const std::string&>());
}

// Where the lookup goes. The store lock is held only while the inspection and the credentials are read.
Result<quota::Source> source(AppState& state, config::Tool tool, std::string_view channel) {
  if (tool == config::Tool::claude) {
    // Claude has only the "api" channel, so another one is refused before the lock is taken.
    if (channel != "api") return fail(std::string(unknown_source));
    auto store = lock(state.claude);
    if (!store) return fail(std::move(store.error()));
    auto inspection = (*store)->inspect();
    if (!inspection) return fail(std::move(inspection.error()));
    auto connection = stored_credentials(**store, *inspection);
    if (!connection) return fail(std::move(connection.error()));
    // A source carries either a login file path or a connection; the member not used stays empty.
    return quota::Source{std::nullopt, std::move(*connection)};
  }
  auto store = lock(state.codex);
  if (!store) return fail(std::move(store.error()));
  auto inspection = (*store)->inspect();
  if (!inspection) return fail(std::move(inspection.error()));
  // The login file is looked for beside the configuration file. The inspection's content is not
  // used here, but a failed inspection has already ended the lookup.
  if (channel == "official") return quota::Source{(*store)->path.parent_path() / "auth.json", std::nullopt};
  // Tested after the inspection, so a store that cannot be inspected reports that error even for
  // an unknown channel.
  if (channel != "api") return fail(std::string(unknown_source));
  auto connection = stored_credentials(**store, *inspection);
  if (!connection) return fail(std::move(connection.error()));
  return quota::Source{std::nullopt, std::move(*connection)};
}

}  // namespace

// `source` has returned and released its store lock before the query starts, so a slow network
// does not block other commands on the store.
Result<Json> quota(Context& context, const Args& args) {
  auto from = source(context.state, args.get<config::Tool>("tool"), args.get<std::string>("channel"));
  if (!from) return fail(std::move(from.error()));
  quota::Settings settings;
  settings.test_ca_file = context.overrides.extra_ca_file;
  // Without an override the default from quota::Settings stays in force.
  if (context.overrides.official_usage_service) settings.usage_service = *context.overrides.official_usage_service;
  return quota::query(*from, settings);
}

Result<Json> measure_api_addresses(Context& context, const Args&) {
  auto client = network::build_client(network::BuildOptions{true, context.overrides.extra_ca_file});
  if (!client) return fail(std::move(client.error()));
  const auto& peers = context.overrides.gateway_peers;
  // Three sources in order of precedence: gateway peers, then the override addresses, then the
  // built-in gateways.
  std::vector<std::string> bases = context.overrides.latency_addresses;
  if (!peers.empty()) {
    // Extra peers are cut off, since each one stands in for the gateway at the same index.
    bases.assign(peers.begin(), peers.begin() + std::min(peers.size(), network::gateway_addresses.size()));
  } else if (bases.empty()) {
    bases.assign(network::gateway_addresses.begin(), network::gateway_addresses.end());
  }
  const auto measured = network::gateway_latencies(*client, bases);
  // An address without a measured latency is reported as null instead of being left out.
  auto value = [](const std::optional<std::int64_t>& latency) { return latency ? Json(*latency) : Json(nullptr); };
  Json answer = Json::object();
  // Without peers, the answer is keyed by the very addresses that were measured.
  if (peers.empty()) {
    for (const auto& [base, latency] : measured) answer[base] = value(latency);
    return answer;
  }
  // Keyed by the presets, in byte order like the real answer.
  std::map<std::string, Json> keyed;
  // Pairs by index: with two peers and three gateways, the first two gateways get the peers'
  // readings and the third gets null. `at` throws for an absent key, so the measurement must hold
  // an entry for every base. Equal peers share one reading.
  for (std::size_t i = 0; i < network::gateway_addresses.size(); ++i) {
    keyed[std::string(network::gateway_addresses[i])] = i < bases.size() ? value(measured.at(bases[i])) : Json(nullptr);
  }
  for (auto& [base, latency] : keyed) answer[base] = std::move(latency);
  return answer;
}

}  // namespace velkaris::app::commands
