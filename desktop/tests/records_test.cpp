#include "config/records.hpp"

#include <string>
#include <variant>

#include <gtest/gtest.h>

namespace velkaris::config {
namespace {

// Each case: the argument as the page sends it, and the record or the reader's complaint.
template <class T>
struct Case {
  const char* json;
  std::variant<T, std::string> expected;
};

template <class T>
void check(const std::vector<Case<T>>& cases) {
  for (const auto& c : cases) {
    auto value = json::parse(c.json);
    ASSERT_TRUE(value) << c.json;
    auto decoded = decode<T>(*value);
    if (const T* record = std::get_if<T>(&c.expected)) {
      ASSERT_TRUE(decoded) << c.json << ": " << decoded.error();
      EXPECT_TRUE(*decoded == *record) << c.json;
    } else {
      ASSERT_FALSE(decoded) << c.json;
      EXPECT_EQ(decoded.error(), std::get<std::string>(c.expected)) << c.json;
    }
  }
}

using E = std::string;

TEST(Records, Connection) {
  const Connection ukm{"u", "k", "m"};
  check<Connection>({
      {R"({"baseUrl":"u","apiKey":"k","model":"m"})", ukm},
      {R"({"model":"m","apiKey":"k","baseUrl":"u"})", ukm},
      {R"(["u","k","m"])", ukm},
      {R"({"baseUrl":" https://x ","apiKey":"","model":""})", Connection{" https://x ", "", ""}},
      {R"({"baseUrl":"u","apiKey":"k"})", E("missing field `model`")},
      {R"({})", E("missing field `baseUrl`")},
      {R"({"baseUrl":"u","apiKey":"k","model":"m","extra":1})",
       E("unknown field `extra`, expected one of `baseUrl`, `apiKey`, `model`")},
      {R"({"baseurl":"u","apiKey":"k","model":"m"})",
       E("unknown field `baseurl`, expected one of `baseUrl`, `apiKey`, `model`")},
      {R"({"baseUrl":1,"apiKey":"k","model":"m"})", E("invalid type: integer `1`, expected a string")},
      {R"({"baseUrl":"u","apiKey":null,"model":"m"})", E("invalid type: null, expected a string")},
      {R"({"baseUrl":"u","apiKey":"k","model":["m"]})", E("invalid type: sequence, expected a string")},
      {R"(["u","k"])", E("invalid length 2, expected struct Connection with 3 elements")},
      {R"(["u","k","m","x"])", E("invalid length 4, expected struct Connection with 3 elements")},
      {R"(["u",true,"m"])", E("invalid type: boolean `true`, expected a string")},
      {R"("u")", E("invalid type: string \"u\", expected struct Connection")},
      {R"(null)", E("invalid type: null, expected struct Connection")},
      {R"(1.5)", E("invalid type: floating point `1.5`, expected struct Connection")},
  });
}

TEST(Records, ConnectionUpdate) {
  const ConnectionUpdate update{"/h/.codex/config.toml", "ab12", "u", ""};
  check<ConnectionUpdate>({
      {R"({"file":"/h/.codex/config.toml","revision":"ab12","baseUrl":"u","apiKey":""})", update},
      {R"(["/h/.codex/config.toml","ab12","u",""])", update},
      {R"({"file":"f","baseUrl":"u","apiKey":""})", E("missing field `revision`")},
      {R"({"file":"f","revision":"r","baseUrl":"u","apiKey":"","model":"m"})",
       E("unknown field `model`, expected one of `file`, `revision`, `baseUrl`, `apiKey`")},
      {R"({"file":"f","revision":7,"baseUrl":"u","apiKey":""})", E("invalid type: integer `7`, expected a string")},
      {R"(["f","r","u"])", E("invalid length 3, expected struct ConnectionUpdate with 4 elements")},
  });
}

TEST(Records, RepeatedKeysNeverReachTheReader) {
  EXPECT_FALSE(json::parse(R"({"baseUrl":"u","apiKey":"k","model":"m","model":"n"})"));
}

TEST(Records, Enumerations) {
  check<Speed>({
      {R"("standard")", Speed::standard},
      {R"("fast")", Speed::fast},
      {R"({"fast":null})", Speed::fast},
      {R"("turbo")", E("unknown variant `turbo`, expected `standard` or `fast`")},
      {R"("Fast")", E("unknown variant `Fast`, expected `standard` or `fast`")},
      {R"({"turbo":null})", E("unknown variant `turbo`, expected `standard` or `fast`")},
      {R"({"fast":1})", E("invalid type: integer `1`, expected unit variant")},
      {R"({"fast":[]})", E("invalid type: sequence, expected unit variant")},
      {R"({"fast":null,"standard":null})", E("invalid value: map, expected map with a single key")},
      {R"({})", E("invalid value: map, expected map with a single key")},
      {R"(1)", E("invalid type: integer `1`, expected string or map")},
      {R"(null)", E("invalid type: null, expected string or map")},
  });
  check<Tool>({
      {R"("codex")", Tool::codex},
      {R"({"claude":null})", Tool::claude},
      {R"("claude-desktop")", E("unknown variant `claude-desktop`, expected `codex` or `claude`")},
  });
  check<ModelChannel>({
      {R"("api")", ModelChannel::api},
      {R"("official")", ModelChannel::official},
      {R"("")", E("unknown variant ``, expected `api` or `official`")},
  });
  check<SetupTarget>({
      {R"("claude-desktop")", SetupTarget::claude_desktop},
      {R"("claude_desktop")", E("unknown variant `claude_desktop`, expected one of `codex`, `claude`, `claude-desktop`")},
  });
}

TEST(Records, TextsRoundTrip) {
  for (auto v : {Speed::standard, Speed::fast}) EXPECT_EQ(decode<Speed>(json::Json(to_text(v))), v);
  for (auto v : {Tool::codex, Tool::claude}) EXPECT_EQ(decode<Tool>(json::Json(to_text(v))), v);
  for (auto v : {ModelChannel::api, ModelChannel::official}) {
    EXPECT_EQ(decode<ModelChannel>(json::Json(to_text(v))), v);
  }
  for (auto v : {SetupTarget::codex, SetupTarget::claude, SetupTarget::claude_desktop}) {
    EXPECT_EQ(decode<SetupTarget>(json::Json(to_text(v))), v);
  }
  EXPECT_EQ(to_text(SetupTarget::claude_desktop), "claude-desktop");
}

}  // namespace
}  // namespace velkaris::config
