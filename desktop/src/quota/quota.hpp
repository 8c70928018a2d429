#pragma once
// The remaining allowance of the account behind the stored configuration: the official ChatGPT usage of
// the Codex login, or the quota of the gateway account behind the stored API key, as display-ready rows.
// Nothing is written and no state survives a lookup.

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "config/records.hpp"
#include "base/json.hpp"
#include "network/client.hpp"
#include "base/result.hpp"

namespace velkaris::quota {

namespace fs = std::filesystem;

// The official usage service of the ChatGPT web service (a build setting), and the fixed path of its
// usage endpoint.
inline constexpr std::string_view official_usage_service = "https://chatgpt.com";
inline constexpr std::string_view official_usage_path = "/backend-api/wham/usage";

// The path a gateway serves its quota snapshot under, after its base address without "/v1".
inline constexpr std::string_view gateway_quota_path = "/api/usage/quota";

// Most decoded bytes read of a quota reply.
inline constexpr std::size_t reply_limit = 262'144;

// What a lookup uses of the outside world; the application always takes the defaults.
struct Settings {
  std::string usage_service = std::string(official_usage_service);  // base address; the path is appended
  std::optional<fs::path> test_ca_file;  // test harness only, as in network::BuildOptions
  // The longest a request may take from its start, whatever the service sends; past it the request has
  // failed.
  std::chrono::milliseconds deadline = network::Limits{}.total;
};

// Where a lookup goes: Codex's "auth.json" for the official channel, or the stored gateway connection
// (base address and key). The command resolves it from the tool's store.
struct Source {
  std::optional<fs::path> auth_file;
  std::optional<config::Connection> gateway;
};

// The Quota of `source`, or one user message. Blocks on the file and the network; any thread.
Result<json::Json> query(const Source& source, const Settings& settings = {});

// One GET of `address`, with "Authorization: Bearer TOKEN" and "ChatGPT-Account-Id" when given: the
// reply's JSON value for a 2xx status, else "额度查询失败，请稍后刷新。" (no reply),
// "登录或密钥已失效，请重新登录或配置。" (401), "暂时无法获取额度，请稍后刷新。" (any other status)
// or the messages of network::bounded_json. A request past `deadline` from its start has failed as one
// without a reply, or as one whose reply broke off. Blocks; any thread.
Result<json::Json> get(const network::Client& client, const std::string& address,
                       std::optional<std::string_view> bearer, std::optional<std::string_view> account_id,
                       std::chrono::milliseconds deadline = network::Limits{}.total);

// The official channel's Quota from "auth.json" at `auth_file`, asking `usage_address` over `client`.
Result<json::Json> official(const network::Client& client, const std::string& usage_address,
                            const fs::path& auth_file, std::chrono::milliseconds deadline = network::Limits{}.total);

// The gateway channel's Quota for the stored connection (base address and key), over `client`.
Result<json::Json> gateway(const network::Client& client, const config::Connection& connection,
                           std::chrono::milliseconds deadline = network::Limits{}.total);

// The official reply as {"channel": "official", "rows", "planType"}, or "官方暂未返回额度信息。". Pure.
Result<json::Json> official_quota(const json::Json& reply);

// The gateway reply as {"channel": "api", "rows", "groups"}, or the message of its first failed check. Pure.
Result<json::Json> gateway_quota(const json::Json& reply);

// The money or unit text of `amount` under the gateway's unit settings `unit` (any JSON value). Pure.
// A converted amount that is not finite is told in units; the unit text always spells digits (an
// infinite amount as the largest double of its sign), never "inf" or "nan".
std::string amount(const json::Json& unit, double amount);

}  // namespace velkaris::quota
