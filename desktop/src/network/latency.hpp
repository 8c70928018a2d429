#pragma once
// How quickly the fixed gateways answer a status probe, for the page's address picker.

#include <array>
#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "network/client.hpp"
// The gateways' base addresses `gateway_addresses` (build settings): the maker's own gateway first, then
// two others. The page offers the same three texts, and they are the keys of the measurement. Generated
// by the build from network/gateways.json, the one file the page is built from too.
#include "network/gateway_settings.hpp"

namespace velkaris::network {

inline constexpr std::chrono::milliseconds probe_timeout{5000};

// GET "<base>/api/status" within `timeout`: the whole milliseconds (rounded down) from the start until
// the reply head arrived, when the status is 2xx and the "Content-Type" is exactly "application/json"
// before any ";" (visible ASCII, spaces and tabs only). None otherwise; the body is never read.
// Blocks at most about `timeout`; any thread.
std::optional<std::int64_t> gateway_latency(const Client& client, std::string_view base,
                                            std::chrono::milliseconds timeout = probe_timeout);

// The probes of all `bases` at the same time over the one client, each address mapped to its result
// (the map orders the addresses by their bytes). Returns when every probe has ended.
std::map<std::string, std::optional<std::int64_t>> gateway_latencies(
    const Client& client, std::span<const std::string> bases, std::chrono::milliseconds timeout = probe_timeout);

}  // namespace velkaris::network
