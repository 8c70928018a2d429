#include "quota/quota.hpp"
#include "base/messages.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <vector>

#include "config/files.hpp"
#include "config/validators.hpp"
#include "network/bounded_json.hpp"

namespace velkaris::quota {

namespace {

using json::Json;

// The value at `key` of an object, or null when `value` is no object or lacks the key.
const Json* member(const Json* value, std::string_view key) {
  if (value == nullptr || !value->is_object()) return nullptr;
  const auto found = value->find(key);
  return found == value->end() ? nullptr : &*found;
}

template <class... Keys>
const Json* path(const Json& root, Keys... keys) {
  const Json* at = &root;
  ((at = member(at, keys)), ...);
  return at;
}

// A value copied into the answer: itself, or null when absent.
Json copied(const Json* value) { return value == nullptr ? Json(nullptr) : *value; }

std::optional<double> number(const Json* value) {
  if (value == nullptr || !value->is_number()) return std::nullopt;
  return value->get<double>();
}

bool is_true(const Json* value) { return value != nullptr && value->is_boolean() && value->get<bool>(); }

bool is_text(const Json* value, std::string_view text) {
  return value != nullptr && value->is_string() && value->get_ref<const std::string&>() == text;
}

// A JSON integer that fits a signed 64-bit value (a larger unsigned one counts as absent).
std::optional<std::int64_t> integer(const Json* value) {
  if (value == nullptr) return std::nullopt;
  if (value->is_number_unsigned()) {
    const auto big = value->get<std::uint64_t>();
    if (big > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
    return static_cast<std::int64_t>(big);
  }
  if (value->is_number_integer()) return value->get<std::int64_t>();
  return std::nullopt;
}

// `value` with exactly `decimals` decimals, rounded on the exact double with ties to the even digit
// (the C library's conversion in the default rounding mode does exactly that).
std::string fixed(double value, int decimals) {
  const int size = std::snprintf(nullptr, 0, "%.*f", decimals, value);
  std::string out(static_cast<std::size_t>(size) + 1, '\0');
  std::snprintf(out.data(), out.size(), "%.*f", decimals, value);
  out.resize(static_cast<std::size_t>(size));
  return out;
}

// The amount a unit text can spell. No reply holds an infinity or NaN (the JSON reader refuses
// numbers beyond the double range), but a caller may pass one: an infinity stands for the largest
// double of its sign (its digits are printed, never "inf"), NaN counts as 0.
double finite(double x) {
  if (std::isnan(x)) return 0.0;
  return std::clamp(x, std::numeric_limits<double>::lowest(), std::numeric_limits<double>::max());
}

// The shortest decimal text without exponent that reads back as `value` ("2", "1.5").
std::string shortest(double value) {
  char buffer[400];
  const auto done = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed);
  return std::string(buffer, done.ptr);
}

// 100 minus the used share, within 0 to 100.
double remaining_share(double used_percent) { return std::clamp(100.0 - used_percent, 0.0, 100.0); }

Json remaining_or_null(const Json* used_percent) {
  const auto used = number(used_percent);
  return used ? Json(remaining_share(*used)) : Json(nullptr);
}

// A non-negative JSON integer; anything else counts as absent.
std::optional<std::uint64_t> non_negative(const Json* value) {
  if (value == nullptr || !value->is_number_integer()) return std::nullopt;
  if (value->is_number_unsigned()) return value->get<std::uint64_t>();
  const auto signed_value = value->get<std::int64_t>();
  if (signed_value < 0) return std::nullopt;
  return static_cast<std::uint64_t>(signed_value);
}

std::string official_label(const Json* seconds) {
  const auto length = non_negative(seconds);
  if (!length || *length == 0) return "用量额度";
  if (*length == 18000) return std::string(messages::five_hour_quota);
  if (*length == 604800) return std::string(messages::weekly_quota);
  return shortest(static_cast<double>(*length) / 3600.0) + " 小时额度";
}

std::string gateway_label(const Json& window) {
  const auto length = integer(member(&window, "window_duration_seconds"));
  if (length == 18000) return std::string(messages::five_hour_quota);
  if (length == 604800) return std::string(messages::weekly_quota);
  const Json* name = member(&window, "name");
  if (name != nullptr && name->is_string()) return name->get<std::string>();
  return "额度";
}

Result<Json> gateway_row(const Json& window, const Json& unit) {
  std::string value;
  if (is_true(member(&window, "unlimited"))) {
    value = "不限额";
  } else {
    const auto remaining = number(member(&window, "remaining"));
    if (!remaining) return fail("套餐剩余额度无效。");
    const auto total = number(member(&window, "total"));
    if (!total) return fail("套餐总额度无效。");
    value = amount(unit, *remaining) + " / " + amount(unit, *total);
  }
  return Json{{"label", gateway_label(window)},
              {"value", std::move(value)},
              {"remaining", remaining_or_null(member(&window, "used_percent"))},
              {"resetAt", copied(member(&window, "resets_at"))},
              {"resetPending", copied(member(&window, "reset_pending"))}};
}

}  // namespace

std::string amount(const Json& unit, double x) {
  const auto per_unit = number(member(&unit, "quota_per_unit"));
  const double q = per_unit.value_or(0.0);
  // A money text only for a finite result: a tiny unit or an extreme rate can overflow x / q
  // (or make 0 × ∞), and "$inf" or "¥-nan" mean nothing; such an amount is told in units.
  if (q > 0) {
    const Json* display = member(&unit, "display_type");
    if (const double usd = x / q; is_text(display, "USD") && std::isfinite(usd)) return "$" + fixed(usd, 2);
    const auto rate = number(member(&unit, "usd_exchange_rate"));
    if (is_text(display, "CNY") && rate) {
      if (const double cny = x / q * *rate; std::isfinite(cny)) return "\u00a5" + fixed(cny, 2);
    }
  }
  return fixed(finite(x), 0) + " 额度单位";
}

Result<Json> get(const network::Client& client, const std::string& address, std::optional<std::string_view> bearer,
                 std::optional<std::string_view> account_id, std::chrono::milliseconds deadline) {
  network::Request request;
  request.url = address;
  request.body_limit = reply_limit;
  request.timeout = deadline;
  if (bearer) request.headers.push_back({"Authorization", "Bearer " + std::string(*bearer)});
  if (account_id) request.headers.push_back({"ChatGPT-Account-Id", std::string(*account_id)});
  auto reply = client.send(request);
  if (!reply) return fail("额度查询失败，请稍后刷新。");
  if (reply->status == 401) return fail("登录或密钥已失效，请重新登录或配置。");
  if (reply->status < 200 || reply->status > 299) return fail("暂时无法获取额度，请稍后刷新。");
  return network::bounded_json(*reply);
}

Result<Json> official_quota(const Json& reply) {
  Json rows = Json::array();
  for (const char* key : {"primary_window", "secondary_window"}) {
    const Json* window = path(reply, "rate_limit", key);
    if (window == nullptr || !window->is_object()) continue;
    const auto used = number(member(window, "used_percent"));
    if (!used) continue;
    const double remaining = remaining_share(*used);
    rows.push_back(Json{{"label", official_label(member(window, "limit_window_seconds"))},
                        {"value", "剩余 " + fixed(remaining, 0) + "%"},
                        {"remaining", remaining},
                        {"resetAt", copied(member(window, "reset_at"))}});
  }
  if (rows.empty()) return fail("官方暂未返回额度信息。");
  return Json{{"channel", "official"}, {"rows", std::move(rows)}, {"planType", copied(member(&reply, "plan_type"))}};
}

Result<Json> gateway_quota(const Json& reply) {
  if (!is_true(member(&reply, "success")) || !is_text(path(reply, "data", "object"), "quota_snapshot")) {
    return fail("站内额度响应无效。");
  }
  const Json unit = copied(path(reply, "data", "unit"));
  const auto wallet = number(path(reply, "data", "wallet", "remaining"));
  if (!wallet) return fail("余额响应无效。");
  std::string key_balance;
  if (is_true(path(reply, "data", "token", "unlimited"))) {
    key_balance = "不限";
  } else {
    const auto token = number(path(reply, "data", "token", "remaining"));
    if (!token) return fail("Key 额度响应无效。");
    key_balance = amount(unit, *token);
  }
  const Json* subscriptions = path(reply, "data", "subscriptions");
  if (subscriptions == nullptr || !subscriptions->is_array()) return fail("套餐响应无效。");
  Json groups = Json::array();
  for (const Json& subscription : *subscriptions) {
    const Json* windows = member(&subscription, "windows");
    if (windows == nullptr || !windows->is_array()) return fail("套餐窗口响应无效。");
    Json rows = Json::array();
    for (const Json& window : *windows) {
      auto row = gateway_row(window, unit);
      if (!row) return fail(std::move(row.error()));
      rows.push_back(std::move(*row));
    }
    groups.push_back(Json{{"id", copied(member(&subscription, "id"))},
                          {"title", copied(member(&subscription, "name"))},
                          {"expiresAt", copied(member(&subscription, "expires_at"))},
                          {"rows", std::move(rows)}});
  }
  Json rows = Json::array({Json{{"label", "余额"}, {"value", amount(unit, *wallet)}},
                           Json{{"label", "密钥余额"}, {"value", std::move(key_balance)}}});
  return Json{{"channel", "api"}, {"rows", std::move(rows)}, {"groups", std::move(groups)}};
}

Result<Json> official(const network::Client& client, const std::string& usage_address, const fs::path& auth_file,
                      std::chrono::milliseconds deadline) {
  // Codex's own file, read whole (no size limit) through links; anything but a regular file (a FIFO,
  // a device, a directory) counts as no readable login.
  const auto content = config::read_followed(auth_file, std::nullopt);
  if (!content || !content->has_value()) {
    return fail("未找到官方登录信息，请先在 Codex 登录；系统钥匙串登录暂不支持读取。");
  }
  const auto doc = json::parse(**content);
  if (!doc) return fail("无法读取官方登录信息，请重新登录。");
  const Json* access_token = path(*doc, "tokens", "access_token");
  if (access_token == nullptr || !access_token->is_string()) return fail("请先在 Codex 登录官方账号。");
  const Json* account = path(*doc, "tokens", "account_id");
  std::optional<std::string_view> account_id;
  if (account != nullptr && account->is_string()) account_id = account->get_ref<const std::string&>();

  auto reply = get(client, usage_address, access_token->get_ref<const std::string&>(), account_id, deadline);
  if (!reply) return reply;
  return official_quota(*reply);
}

Result<Json> gateway(const network::Client& client, const config::Connection& connection,
                     std::chrono::milliseconds deadline) {
  auto base = config::endpoint(connection.base_url);
  if (!base) return fail(std::move(base.error()));
  std::string address = std::move(*base);
  if (address.ends_with("/v1")) address.resize(address.size() - 3);
  address += gateway_quota_path;
  auto reply = get(client, address, connection.api_key, std::nullopt, deadline);
  if (!reply) return reply;
  return gateway_quota(*reply);
}

Result<Json> query(const Source& source, const Settings& settings) {
  // The official service is reached over https only; a gateway may also be a plain http address.
  const bool https_only = source.auth_file.has_value();
  auto client = network::build_client(network::BuildOptions{https_only, settings.test_ca_file});
  if (!client) return fail(std::move(client.error()));
  if (source.auth_file) {
    return official(*client, settings.usage_service + std::string(official_usage_path), *source.auth_file,
                    settings.deadline);
  }
  return gateway(*client, *source.gateway, settings.deadline);
}

}  // namespace velkaris::quota
