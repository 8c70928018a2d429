/*
 * Tests how usage figures become display rows, working outward from pure functions to the complete
 * command. The first tests hand JSON straight to amount, official_quota and gateway_quota; the
 * next ones send get and the free function query to local servers; the Query fixture then runs the
 * quota command over configuration files it has written. QuotaPeer plays the remote service and
 * records what it was asked, so a test can check the answer as well as the path and headers sent.
 * Results are mostly compared through outcome, which makes a success and a refusal equally
 * comparable as text. The command tests take their expected success from official_quota or
 * gateway_quota, so they prove the route to the reply and leave the row contents to the earlier
 * tests.
 */
#include "quota/quota.hpp"

#include <sys/stat.h>

#include <cstdio>
#include <filesystem>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/command_fixture.hpp"
#include "network/client.hpp"
#include "support/authority.hpp"
#include "support/homes.hpp"
#include "support/loopback.hpp"
#include "support/support.hpp"

namespace velkaris::quota {
namespace {

using json::Json;
using testing::Homes;
using testing::Loopback;
using testing::write_file;

// Written into the Codex configuration by codex_gateway and expected back in the Authorization
// header, so both sides have to use this one constant.
constexpr std::string_view gateway_key = "sk-stored-gateway-key-123";

// The parse result is dereferenced without a check, so pass only text that is valid JSON. Tests of
// malformed input have to go another way, as the "/text" path of QuotaPeer does.
Json parsed(std::string_view text) { return *json::parse(text); }

// The outcome as one comparable text: the JSON answer, or the message.
std::string outcome(const Result<Json>& answer) { return answer ? json::dump(*answer) : answer.error(); }

// Spells a finite double with all its integer digits and no exponent. The largest double has 309
// digits, so 400 characters leave room for a sign and the terminator. snprintf returns the length
// without the terminator, and the resize to that length cuts off the unused rest of the buffer,
// which would otherwise make every comparison fail.
std::string fixed_digits(double value) {
  std::string out(400, '\0');
  out.resize(static_cast<std::size_t>(std::snprintf(out.data(), out.size(), "%.0f", value)));
  return out;
}

// Money is shown only when the unit settings are complete and usable. A display type in the wrong
// case, a zero, missing or textual quota_per_unit, or CNY without a rate all fall back to the
// plain unit count.
TEST(Amount, UnitSettings) {
  // 1e300 and the largest double, as printf spells their exact values.
  const std::string huge_units = fixed_digits(1e300) + " 额度单位";
  const std::string largest_units = fixed_digits(std::numeric_limits<double>::max()) + " 额度单位";
  struct Case {
    std::string unit;
    double x;
    std::string expected;
  };
  // The amount is divided by quota_per_unit and, for CNY, multiplied by the rate: 250 / 100 = 2.50
  // dollars, and 2.5 * 7.2 = 18.00 yuan. The rounding cases use values a double holds exactly,
  // such as 0.125 and 0.375, so that they are true ties and both go to the even digit, 0.12 and
  // 0.38.
  const Case cases[] = {
      {R"({"quota_per_unit": 100, "display_type": "USD"})", 250, "$2.50"},
      {R"({"quota_per_unit": 100, "display_type": "CNY", "usd_exchange_rate": 7.2})", 250, "\u00a518.00"},
      {R"({"quota_per_unit": 100, "display_type": "CNY"})", 250, "250 额度单位"},
      {R"({"quota_per_unit": 100, "display_type": "usd"})", 250, "250 额度单位"},
      {R"({"quota_per_unit": 0, "display_type": "USD"})", 250, "250 额度单位"},
      {R"({"display_type": "USD"})", 250, "250 额度单位"},
      {R"({"quota_per_unit": "100", "display_type": "USD"})", 250, "250 额度单位"},
      {"null", 2.5, "2 额度单位"},  // ties go to the even digit
      {"[]", 3.5, "4 额度单位"},
      {R"({"quota_per_unit": 100, "display_type": "USD"})", 12.5, "$0.12"},  // 0.125 exactly
      {R"({"quota_per_unit": 1, "display_type": "USD"})", 0.375, "$0.38"},
      {R"({"quota_per_unit": 1.5, "display_type": "USD"})", 3, "$2.00"},
      // A converted amount that is not finite is told in units, with every digit of the amount.
      {R"({"quota_per_unit": 1e-300, "display_type": "USD"})", 1e300, huge_units},
      {R"({"quota_per_unit": 1e-300, "display_type": "CNY", "usd_exchange_rate": 0})", 1e300, huge_units},
      {R"({"quota_per_unit": 1e-300, "display_type": "CNY", "usd_exchange_rate": 7.2})", 1e300, huge_units},
      {R"({"quota_per_unit": 1, "display_type": "CNY", "usd_exchange_rate": 1e300})", 1e300, huge_units},
      {R"({"quota_per_unit": 1, "display_type": "CNY", "usd_exchange_rate": 0})", 1e300, "\u00a50.00"},
      {R"({"quota_per_unit": 1e-300, "display_type": "USD"})", 0, "$0.00"},
      // An amount that is itself not finite (no reply holds one) is told by the largest double.
      {R"({"quota_per_unit": 1, "display_type": "USD"})", std::numeric_limits<double>::infinity(), largest_units},
      {"null", -std::numeric_limits<double>::infinity(), "-" + largest_units},
      {"null", std::numeric_limits<double>::quiet_NaN(), "0 额度单位"},
  };
  // The unit text and the amount are added to the failure message because the loop gives all cases
  // the same source line.
  for (const Case& c : cases) EXPECT_EQ(amount(parsed(c.unit), c.x), c.expected) << c.unit << " " << c.x;
}

// Builds an official reply with one or two windows. A null argument leaves its key out altogether
// instead of storing a null, so the default second argument yields a reply with only a primary
// window.
Json official_reply(const Json& primary, const Json& secondary = nullptr) {
  Json limits = Json::object();
  if (!primary.is_null()) limits["primary_window"] = primary;
  if (!secondary.is_null()) limits["secondary_window"] = secondary;
  return Json{{"plan_type", "plus"}, {"rate_limit", limits}};
}

TEST(OfficialQuota, RowsFromTheWindows) {
  auto both = official_quota(official_reply(
      {{"used_percent", 27}, {"limit_window_seconds", 18000}, {"reset_at", 1700000000}},
      {{"used_percent", 10.25}, {"limit_window_seconds", 604800}}));
  // The row keeps the exact share while its text is rounded: 100 - 10.25 gives remaining 89.75 but
  // the text says 90%. The second window has no reset_at, which has to come out as an explicit
  // null and not as a missing key.
  EXPECT_EQ(outcome(both),
            R"({"channel":"official","rows":[)"
            R"({"label":"5 小时额度","value":"剩余 73%","remaining":73.0,"resetAt":1700000000},)"
            R"({"label":"每周额度","value":"剩余 90%","remaining":89.75,"resetAt":null}],"planType":"plus"})");

  // With neither a window length nor a plan_type the row still appears, under the general label,
  // and planType is null.
  auto only = official_quota(Json{{"rate_limit", {{"primary_window", {{"used_percent", 0}}}}}});
  EXPECT_EQ(outcome(only),
            R"({"channel":"official","rows":[{"label":"用量额度","value":"剩余 100%","remaining":100.0,"resetAt":null}],)"
            R"("planType":null})");
}

TEST(OfficialQuota, LabelsAndShares) {
  struct Case {
    Json window;
    std::string label, value;
    double remaining;
  };
  // The used share is turned round and kept within 0 to 100, so 130 used leaves 0 and -10 used
  // leaves 100. 33.5 used leaves 66.5, whose text is the even 66. Hours come from the seconds,
  // 5400 / 3600 = 1.5. Only a positive integer length gets an hour label: 18000.0, 0, -3600 and
  // "18000" all take the general one.
  const Case cases[] = {
      {{{"used_percent", 130}}, "用量额度", "剩余 0%", 0},
      {{{"used_percent", -10}}, "用量额度", "剩余 100%", 100},
      {{{"used_percent", 33.5}}, "用量额度", "剩余 66%", 66.5},
      {{{"used_percent", 50}, {"limit_window_seconds", 3600}}, "1 小时额度", "剩余 50%", 50},
      {{{"used_percent", 50}, {"limit_window_seconds", 5400}}, "1.5 小时额度", "剩余 50%", 50},
      {{{"used_percent", 50}, {"limit_window_seconds", 7200}}, "2 小时额度", "剩余 50%", 50},
      {{{"used_percent", 50}, {"limit_window_seconds", 18000.0}}, "用量额度", "剩余 50%", 50},
      {{{"used_percent", 50}, {"limit_window_seconds", 0}}, "用量额度", "剩余 50%", 50},
      {{{"used_percent", 50}, {"limit_window_seconds", -3600}}, "用量额度", "剩余 50%", 50},
      {{{"used_percent", 50}, {"limit_window_seconds", "18000"}}, "用量额度", "剩余 50%", 50},
  };
  for (const Case& c : cases) {
    auto answer = official_quota(official_reply(c.window));
    // An assertion, not an expectation, because the next line dereferences the answer and must not
    // be reached after a failure.
    ASSERT_TRUE(answer) << c.window << ": " << answer.error();
    const Json& row = (*answer)["rows"][0];
    EXPECT_EQ(row["label"], c.label) << c.window;
    EXPECT_EQ(row["value"], c.value) << c.window;
    // The type is checked apart from the value, since get<double> would convert an integer 0 or
    // 100 and hide a change in how the JSON is written.
    EXPECT_TRUE(row["remaining"].is_number_float()) << c.window;
    EXPECT_EQ(row["remaining"].get<double>(), c.remaining) << c.window;
  }
}

// A window counts only if it is an object with a numeric used_percent. When neither window
// qualifies, the answer is one message, whether the limits are absent, null, of the wrong type or
// the reply is not an object at all.
TEST(OfficialQuota, NoUsableWindow) {
  for (const char* reply : {R"({"plan_type": "plus"})", R"({"rate_limit": null})", R"([1])",
                            R"({"rate_limit": {"primary_window": {"used_percent": "5"}, "secondary_window": {}}})",
                            R"({"rate_limit": {"primary_window": [], "secondary_window": 3}})"}) {
    EXPECT_EQ(outcome(official_quota(parsed(reply))), "官方暂未返回额度信息。") << reply;
  }
}

// The shared good gateway reply. ChecksInOrder edits it by position, so moving a window or
// renaming a key here changes what those cases test. Its four windows differ on purpose: a full
// one, an unlimited one whose used_percent is unusable, one with its own name, and one with a
// length that has no label of its own.
const char* const snapshot = R"({"success": true, "data": {
  "object": "quota_snapshot",
  "unit": {"quota_per_unit": 100, "display_type": "USD"},
  "wallet": {"remaining": 250},
  "token": {"remaining": 1000},
  "subscriptions": [{"id": 7, "name": "Pro", "expires_at": "2027-01-01T00:00:00Z", "windows": [
    {"window_duration_seconds": 18000, "remaining": 150, "total": 1000, "used_percent": 85,
     "resets_at": "2026-12-16T08:00:00Z", "reset_pending": false},
    {"window_duration_seconds": 604800, "unlimited": true, "used_percent": "x"},
    {"window_duration_seconds": 3600, "name": "小时", "remaining": 1, "total": 2},
    {"window_duration_seconds": 3600, "remaining": 1, "total": 2}]}]}})";

// With 100 units to the dollar, 150 of 1000 reads "$1.50 / $10.00", and 85 percent used leaves
// 15.0. An unlimited window needs no amounts, and its textual used_percent gives a null share
// instead of an error. A given name wins over the length, and the 3600 second window without a
// name gets the general label.
TEST(GatewayQuota, WholeSnapshot) {
  EXPECT_EQ(outcome(gateway_quota(parsed(snapshot))),
            R"({"channel":"api","rows":[{"label":"余额","value":"$2.50"},{"label":"密钥余额","value":"$10.00"}],)"
            R"("groups":[{"id":7,"title":"Pro","expiresAt":"2027-01-01T00:00:00Z","rows":[)"
            R"({"label":"5 小时额度","value":"$1.50 / $10.00","remaining":15.0,"resetAt":"2026-12-16T08:00:00Z","resetPending":false},)"
            R"({"label":"每周额度","value":"不限额","remaining":null,"resetAt":null,"resetPending":null},)"
            R"({"label":"小时","value":"$0.01 / $0.02","remaining":null,"resetAt":null,"resetPending":null},)"
            R"({"label":"额度","value":"$0.01 / $0.02","remaining":null,"resetAt":null,"resetPending":null}]}]})");
}

// Each case damages the good snapshot and expects the message of the first check that fails. Cases
// with two faults fix the order: a wrong object type is reported before the missing wallet, and a
// bad wallet before the missing token.
TEST(GatewayQuota, ChecksInOrder) {
  struct Case {
    std::vector<std::pair<std::string, Json>> edits;  // pointer, new value (a discarded value removes)
    std::string expected;                             // the message, or "rows:" / "groups:" and that part
  };
  // A discarded value serves as the mark for removal because null is itself a value under test:
  // the case that sets total to null needs null to be stored.
  const Json gone = Json::value_t::discarded;
  const Case cases[] = {
      {{{"/success", "true"}}, "站内额度响应无效。"},
      {{{"/data/object", "quota"}, {"/data/wallet", gone}}, "站内额度响应无效。"},
      {{{"/data/wallet/remaining", "250"}, {"/data/token", gone}}, "余额响应无效。"},
      {{{"/data/token/remaining", gone}}, "Key 额度响应无效。"},
      {{{"/data/token", {{"unlimited", true}}}}, R"(rows:[{"label":"余额","value":"$2.50"},{"label":"密钥余额","value":"不限"}])"},
      {{{"/data/subscriptions", gone}}, "套餐响应无效。"},
      {{{"/data/subscriptions", Json::array()}}, "groups:[]"},
      {{{"/data/subscriptions/0/windows", gone}}, "套餐窗口响应无效。"},
      {{{"/data/subscriptions/0", 5}}, "套餐窗口响应无效。"},
      {{{"/data/subscriptions/0/windows/3/remaining", gone}}, "套餐剩余额度无效。"},
      {{{"/data/subscriptions/0/windows/0/total", nullptr}}, "套餐总额度无效。"},
      {{{"/data/subscriptions/0/windows/0/unlimited", false}, {"/data/subscriptions/0/windows/2/total", gone}},
       "套餐总额度无效。"},
  };
  for (const Case& c : cases) {
    // Parsed anew for each case, so the edits of one case do not reach the next.
    Json reply = parsed(snapshot);
    for (const auto& [pointer, value] : c.edits) {
      const Json::json_pointer at(pointer);
      if (value.is_discarded()) {
        // Erasing goes through the parent because a pointer can reach a value but not remove its
        // key. The last step is taken as an object key, so a removal must name a member of an
        // object; an array element such as "/data/subscriptions/0" can only be replaced.
        reply[at.parent_pointer()].erase(at.back());
      } else {
        reply[at] = value;
      }
    }
    auto answer = gateway_quota(reply);
    std::string got = outcome(answer);
    // The answer is narrowed to the part a case names only when there is one. If the call fails
    // unexpectedly, got still holds the error message, and the mismatch shows it.
    if (answer && c.expected.starts_with("rows:")) got = "rows:" + json::dump((*answer)["rows"]);
    if (answer && c.expected.starts_with("groups:")) got = "groups:" + json::dump((*answer)["groups"]);
    EXPECT_EQ(got, c.expected) << c.expected;
  }
}

// Records the headers and path of the last request; a few paths have fixed answers, every other one
// answers `reply`.
struct QuotaPeer {
  // The handler captures this, so the peer must stay at one address while its server runs. Passing
  // a TLS server makes the same peer speak https; without one it is plain http.
  explicit QuotaPeer(std::unique_ptr<httplib::Server> tls = nullptr)
      : server([this](const httplib::Request& request, httplib::Response& response) { answer(request, response); },
               std::move(tls)) {}

  void answer(const httplib::Request& request, httplib::Response& response) {
    // Requests are handled on a server thread while the test reads the record from its own, hence
    // the lock. The request is recorded before the path is looked at, so refused and oversized
    // replies leave a record too.
    std::lock_guard held(mutex);
    last = request.headers;
    last_path = request.path;
    const std::string& path = request.path;
    if (path == "/401") {
      response.status = 401;
    } else if (path == "/302") {
      response.set_redirect("/ok");
    } else if (path == "/500") {
      response.status = 500;
    } else if (path == "/text") {
      response.set_content("not json", "text/plain");
    } else if (path == "/big") {
      // The body is valid JSON of reply_limit + 2 bytes, an array holding only spaces. Parsing
      // would accept it, so only its size can cause the refusal.
      response.set_content("[" + std::string(reply_limit, ' ') + "]", "application/json");
    } else {
      response.set_content(json::dump(reply), "application/json");
    }
  }

  // Returns a copy, because a reference into the record could be overwritten by the next request
  // once the lock is gone. The "<absent>" text lets a test tell a header that was not sent from
  // one sent empty.
  std::string header(const std::string& name) {
    std::lock_guard held(mutex);
    const auto found = last.find(name);
    return found == last.end() ? "<absent>" : found->second;
  }
  std::string path() {
    std::lock_guard held(mutex);
    return last_path;
  }

  std::mutex mutex;
  httplib::Headers last;
  std::string last_path;
  // Tests assign this without taking the mutex, so set it only while no request is under way.
  Json reply;
  Loopback server;  // last: it starts once the rest stands and stops first
};

// Status 401 has its own message, while a redirect and a server error share the general one. The
// "/302" case also shows that the redirect is not followed: "/ok" would have answered with the
// JSON.
TEST(Get, StatusRulesAndHeaders) {
  QuotaPeer peer;
  peer.reply = Json{{"a", 1}};
  auto plain = network::build_client(false);
  auto https_only = network::build_client(true);
  ASSERT_TRUE(plain && https_only);

  const std::pair<std::string, std::string> cases[] = {
      {"/ok", R"({"a":1})"},
      {"/401", "登录或密钥已失效，请重新登录或配置。"},
      {"/302", "暂时无法获取额度，请稍后刷新。"},
      {"/500", "暂时无法获取额度，请稍后刷新。"},
      {"/text", "响应格式无效。"},
      {"/big", "响应内容过大。"},
  };
  for (const auto& [path, expected] : cases) {
    EXPECT_EQ(outcome(get(*plain, peer.server.url(path), "tok", std::nullopt)), expected) << path;
  }
  // The record holds the last request of the loop, the one for "/big". The token becomes a Bearer
  // header, and an account that was not given sends no header at all; the next request shows the
  // reverse.
  EXPECT_EQ(peer.header("Authorization"), "Bearer tok");
  EXPECT_EQ(peer.header("ChatGPT-Account-Id"), "<absent>");

  ASSERT_TRUE(get(*plain, peer.server.url("/ok"), std::nullopt, "acc-1"));
  EXPECT_EQ(peer.header("Authorization"), "<absent>");
  EXPECT_EQ(peer.header("ChatGPT-Account-Id"), "acc-1");

  // No reply at all: plain http on the https-only client, and a port nobody listens on.
  EXPECT_EQ(outcome(get(*https_only, peer.server.url("/ok"), "tok", std::nullopt)), "额度查询失败，请稍后刷新。");
  // The temporary peer lives only for the statement that reads its address. Its server is gone
  // before the request is made, which leaves an address with a port that was in use a moment ago.
  std::string closed;
  { closed = QuotaPeer().server.url("/ok"); }
  EXPECT_EQ(outcome(get(*plain, closed, "tok", std::nullopt)), "额度查询失败，请稍后刷新。");
}

// A good reply sent a byte at a time, the stall limit never reached: past the deadline of the whole request
// the lookup has failed as one whose reply broke off, for the gateway and the official service alike.
TEST(Deadline, EndsATricklingReply) {
  EXPECT_EQ(Settings{}.deadline, std::chrono::seconds(30));
  testing::TempDir dir;
  testing::TestAuthority authority(dir.path());
  testing::TricklePeer gateway_peer(std::string(snapshot), std::chrono::milliseconds(100));
  // Even the shorter body is long enough: its 72 bytes at 100 ms each need about 7 seconds against
  // a deadline of 2. A shorter reply or a faster pace could finish in time and defeat the test.
  testing::TricklePeer official_peer(json::dump(official_reply({{"used_percent", 40}})), std::chrono::milliseconds(100),
                                     authority.tls_server());
  write_file(dir / "auth.json", R"({"tokens": {"access_token": "at-1"}})");
  Settings settings{official_peer.url(), authority.file, std::chrono::seconds(2)};
  // These calls use the free function query with a Source, which takes either a gateway connection
  // or the path of a login file. The Query fixture does not pass a deadline on, so the short one
  // can only be given here.
  EXPECT_EQ(outcome(query(Source{std::nullopt, config::Connection{gateway_peer.url(), std::string(gateway_key), ""}},
                          settings)),
            "网络响应中断。");
  EXPECT_EQ(outcome(query(Source{dir / "auth.json", std::nullopt}, settings)), "网络响应中断。");
  // One request per peer: a lookup that ran out of time is not tried again, which would double the
  // wait.
  EXPECT_EQ(gateway_peer.requests() + official_peer.requests(), 2);
}

// The quota command over prepared homes; `settings` stand for the harness's test settings.
class Query : public testing::CommandFixture {
 protected:
  Query() { serve(); }

  // The address and key are pasted into the TOML text without escaping, so neither may contain a
  // quote or a backslash.
  void codex_gateway(const std::string& base_url) {
    write_file(homes.codex / "config.toml",
               "model_provider = \"custom\"\n[model_providers.custom]\nbase_url = \"" + base_url +
                   "\"\nexperimental_bearer_token = \"" + std::string(gateway_key) + "\"\n");
  }

  // Inside the fixture's tests this method hides the free function of the same name. Both
  // overrides are assigned on every call, so a call without settings returns to the defaults
  // instead of keeping those of the call before. The channel goes through unchecked, which lets
  // tests send unknown ones.
  Result<Json> query(config::Tool tool, std::string_view channel, const Settings& settings = {}) {
    overrides.extra_ca_file = settings.test_ca_file;
    overrides.official_usage_service = settings.usage_service;
    return call("quota", {{"tool", config::to_text(tool)}, {"channel", channel}});
  }
};

TEST_F(Query, SourcesThatAreRefused) {
  using enum config::Tool;
  EXPECT_EQ(outcome(query(codex, "api")), "请先完成 API 配置。");
  // Channel names are matched with their case, so "Official" is as unknown as any other word.
  EXPECT_EQ(outcome(query(codex, "Official")), "未知额度来源。");
  EXPECT_EQ(outcome(query(claude, "api")), "请先完成 API 配置。");
  // The channel is judged before the Claude Code store is read: its broken file is never seen.
  write_file(homes.claude / "settings.json", "{broken");
  EXPECT_EQ(outcome(query(claude, "official")), "未知额度来源。");
  EXPECT_NE(outcome(query(claude, "api")), "未知额度来源。");
  // A poisoned store lock is the answer, whatever the channel.
  try {
    // The exception leaves the block while the lock is held, and the guard's destruction during
    // unwinding is what poisons the store. This step stands last because Codex lookups after it
    // get the poisoned message instead of their own answer.
    auto held = lock(state->codex);
    throw std::runtime_error("a holder fails");
  } catch (const std::runtime_error&) {
  }
  EXPECT_EQ(outcome(query(codex, "official")), poisoned_message);
}

TEST_F(Query, GatewayOfEitherTool) {
  QuotaPeer peer;
  peer.reply = parsed(snapshot);
  // Computed from the same reply the peer serves, so any difference comes from the way the command
  // fetched it.
  const std::string expected = outcome(gateway_quota(peer.reply));
  // The base address with or without "/v1" leads to the same quota address.
  for (const std::string suffix : {"", "/v1", "/v1/"}) {
    codex_gateway(peer.server.url(suffix));
    EXPECT_EQ(outcome(query(config::Tool::codex, "api")), expected) << suffix;
    EXPECT_EQ(peer.path(), "/api/usage/quota");
    EXPECT_EQ(peer.header("Authorization"), "Bearer " + std::string(gateway_key));
  }
  // This key differs from gateway_key, so the header checked below proves that the Claude Code
  // settings were read and not the Codex configuration still in place from the loop.
  write_file(homes.claude / "settings.json",
             R"({"env": {"ANTHROPIC_BASE_URL": ")" + peer.server.url() + R"(", "ANTHROPIC_AUTH_TOKEN": "sk-claude-key-4567"}})");
  EXPECT_EQ(outcome(query(config::Tool::claude, "api")), expected);
  EXPECT_EQ(peer.header("Authorization"), "Bearer sk-claude-key-4567");
}

TEST_F(Query, AnAmountBeyondMoneyIsToldInUnits) {
  // A wallet of 1e300 under a unit of 1e-300 is no amount of dollars or yuan: the balance and the key
  // balance are told in units, with their digits, never "$inf" or "¥-nan".
  QuotaPeer peer;
  codex_gateway(peer.server.url());
  const std::string units = fixed_digits(1e300) + " 额度单位";
  // Dividing 1e300 by 1e-300 exceeds the range of a double and gives infinity. In the second unit
  // that infinity is multiplied by a rate of 0, which gives NaN, so the two units reach the two
  // different kinds of non-finite result.
  for (const Json& unit : {Json{{"quota_per_unit", 1e-300}, {"display_type", "USD"}},
                           Json{{"quota_per_unit", 1e-300}, {"display_type", "CNY"}, {"usd_exchange_rate", 0}}}) {
    peer.reply = parsed(snapshot);
    peer.reply["data"]["unit"] = unit;
    peer.reply["data"]["wallet"]["remaining"] = 1e300;
    peer.reply["data"]["token"]["remaining"] = 1e300;
    auto answer = query(config::Tool::codex, "api");
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_EQ(json::dump((*answer)["rows"]),
              json::dump(Json::array({Json{{"label", "余额"}, {"value", units}}, Json{{"label", "密钥余额"}, {"value", units}}})))
        << unit;
  }
}

TEST_F(Query, OfficialUsageOverHttps) {
  testing::TempDir dir;
  testing::TestAuthority authority(dir.path());
  // The server's certificate comes from the test authority, and the settings below hand that
  // authority's file to the client; without it the https connection would be refused.
  QuotaPeer peer(authority.tls_server());
  peer.reply = official_reply({{"used_percent", 40}, {"limit_window_seconds", 18000}});
  const Settings settings{peer.server.url(), authority.file};

  struct Case {
    std::optional<std::string> auth;
    std::string expected;
  };
  // The order matters. The first case needs auth.json not to exist yet, each later one overwrites
  // it, and the last leaves a valid login behind that the https check after the loop depends on.
  const Case cases[] = {
      {std::nullopt, "未找到官方登录信息，请先在 Codex 登录；系统钥匙串登录暂不支持读取。"},
      {"{\"tokens\": ", "无法读取官方登录信息，请重新登录。"},
      {R"({"tokens": {"access_token": 5}})", "请先在 Codex 登录官方账号。"},
      {R"({"OPENAI_API_KEY": "sk-x"})", "请先在 Codex 登录官方账号。"},
      {R"({"tokens": {"access_token": "at-1", "account_id": "acc-9"}})", outcome(official_quota(peer.reply))},
  };
  for (const Case& c : cases) {
    if (c.auth) write_file(homes.codex / "auth.json", *c.auth);
    EXPECT_EQ(outcome(query(config::Tool::codex, "official", settings)), c.expected) << c.expected;
  }
  EXPECT_EQ(peer.path(), "/backend-api/wham/usage");
  EXPECT_EQ(peer.header("Authorization"), "Bearer at-1");
  EXPECT_EQ(peer.header("ChatGPT-Account-Id"), "acc-9");

  // The official service is https only.
  const Settings plain{"http://127.0.0.1:9", std::nullopt};
  // The login from the last case is still valid, so this failure comes from the plain http address
  // and not from a missing login.
  EXPECT_EQ(outcome(query(config::Tool::codex, "official", plain)), "额度查询失败，请稍后刷新。");

  // Codex's file is read through a symbolic or a hard link, and with no size limit; a FIFO there is
  // no login and does not block.
  const fs::path auth = homes.codex / "auth.json";
  const fs::path real = homes.root / "auth-real.json";
  // The padding makes the file a little over 3 MiB. Its token differs from the earlier one, so
  // "Bearer at-2" proves that the linked file was read.
  write_file(real, R"({"tokens": {"access_token": "at-2"}, "pad": ")" + std::string(3 << 20, 'x') + "\"}");
  fs::remove(auth);
  fs::create_symlink(real, auth);
  EXPECT_EQ(outcome(query(config::Tool::codex, "official", settings)), outcome(official_quota(peer.reply)));
  EXPECT_EQ(peer.header("Authorization"), "Bearer at-2");
  // Removing the path takes away only the symbolic link. The real file stays and can be given its
  // second name by the hard link.
  fs::remove(auth);
  fs::create_hard_link(real, auth);
  EXPECT_EQ(outcome(query(config::Tool::codex, "official", settings)), outcome(official_quota(peer.reply)));
  fs::remove(auth);
  // mkfifo fails if the path exists, hence the removal before it. Nothing opens the FIFO for
  // writing, so an ordinary blocking open for reading would hang the test here; the expected
  // answer is the same as for a missing file.
  ASSERT_EQ(::mkfifo(auth.c_str(), 0600), 0);
  EXPECT_EQ(outcome(query(config::Tool::codex, "official", settings)),
            "未找到官方登录信息，请先在 Codex 登录；系统钥匙串登录暂不支持读取。");
}

}  // namespace
}  // namespace velkaris::quota
