// The network lookups of the page's quota panel and address picker: the remaining quota and the
// latency of the fixed gateways.

#include "lib/commands.hpp"

#include <algorithm>
#include <map>

#include "network/latency.hpp"
#include "quota.hpp"

namespace velkaris::lib::commands {

using json::Json;

// Starts from the default settings and replaces the usage service only when an override is
// present; the CA file is passed on as it stands, set or not.
Result<Json> quota(Context& context, const Args& args) {
  quota::Settings settings;
  settings.test_ca_file = context.overrides.extra_ca_file;
  if (context.overrides.official_usage_service) settings.usage_service = *context.overrides.official_usage_service;
  return quota::query(context.state, args.get<config::Tool>("tool"), args.get<std::string>("channel"), settings);
}

Result<Json> measure_api_addresses(Context& context, const Args&) {
  auto client = network::build_client(network::BuildOptions{true, context.overrides.extra_ca_file});
  if (!client) return fail(std::move(client.error()));
  const auto& peers = context.overrides.gateway_peers;
  std::vector<std::string> bases = context.overrides.latency_addresses;
  // Peers win over latency_addresses, and the presets are used only when both are empty. Peers
  // beyond the number of presets are cut off, since each one stands in for the preset at its
  // position.
  if (!peers.empty()) {
    bases.assign(peers.begin(), peers.begin() + std::min(peers.size(), network::gateway_addresses.size()));
  } else if (bases.empty()) {
    bases.assign(network::gateway_addresses.begin(), network::gateway_addresses.end());
  }
  const auto measured = network::gateway_latencies(*client, bases);
  auto value = [](const std::optional<std::int64_t>& latency) { return latency ? Json(*latency) : Json(nullptr); };
  Json answer = Json::object();
  if (peers.empty()) {
    for (const auto& [base, latency] : measured) answer[base] = value(latency);
    return answer;
  }
  // Keyed by the presets, in byte order like the real answer.
  std::map<std::string, Json> keyed;
  // Maps the results back by position: with two peers, presets 0 and 1 get the latencies of
  // bases[0] and bases[1], and any later preset gets null. The at() call relies on
  // gateway_latencies returning an entry for each base it was given, failed ones included.
  for (std::size_t i = 0; i < network::gateway_addresses.size(); ++i) {
    keyed[std::string(network::gateway_addresses[i])] = i < bases.size() ? value(measured.at(bases[i])) : Json(nullptr);
  }
  for (auto& [base, latency] : keyed) answer[base] = std::move(latency);
  return answer;
}

}  // namespace velkaris::lib::commands
