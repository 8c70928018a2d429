// The network lookups of the page's quota panel and address picker: the remaining quota and the
// latency of the fixed gateways.

#include "lib/commands.hpp"

#include "network/latency.hpp"
#include "quota.hpp"

namespace velkaris::lib::commands {

using json::Json;

Result<Json> quota(Context& context, const Args& args) {
  quota::Settings settings;
  settings.test_ca_file = context.overrides.extra_ca_file;
  if (context.overrides.official_usage_service) settings.usage_service = *context.overrides.official_usage_service;
  return quota::query(context.state, args.get<config::Tool>("tool"), args.get<std::string>("channel"), settings);
}

Result<Json> measure_api_addresses(Context& context, const Args&) {
  auto client = network::build_client(network::BuildOptions{true, context.overrides.extra_ca_file});
  if (!client) return fail(std::move(client.error()));
  std::vector<std::string> bases = context.overrides.latency_addresses;
  if (bases.empty()) bases.assign(network::gateway_addresses.begin(), network::gateway_addresses.end());
  Json answer = Json::object();
  for (auto& [base, latency] : network::gateway_latencies(*client, bases)) {
    answer[base] = latency ? Json(*latency) : Json(nullptr);
  }
  return answer;
}

}  // namespace velkaris::lib::commands
