/*
 * Checks how a Codex config.toml is rewritten for a gateway and how the result waits as a plan.
 * patch turns the current text, a connection and a template into new text; preset builds the
 * values to set; apply_speed edits a parsed document; prepare combines patching and speed and
 * files the outcome in a Store. Most results are compared as whole texts, so key order, spacing
 * and comments are part of what is checked. The plan tests work on a real file in a temporary
 * folder, with a clock they set by hand.
 */
#include "codex/plans.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "config/document.hpp"
#include "codex/store.hpp"
#include "support/support.hpp"
#include "templates/rules.hpp"

namespace velkaris::codex {
using namespace config;
namespace {

using namespace std::chrono_literals;
using testing::TempDir;
using testing::write_file;

// Both values also stand literally in the expected texts below, so a change here has to be
// repeated there.
constexpr std::string_view base = "https://gw.example/v1";
constexpr std::string_view api_key = "sk-test-0123456789abcdef";

// The built-in templates: [0] the default one, [1] the native-discovery one.
json::Json templates_fixture(std::size_t index) {
  auto parsed = json::parse(testing::read_file(testing::fixtures() / "codex" / "templates.json"));
  // EXPECT rather than ASSERT, because ASSERT cannot be used in a function that returns a value.
  // After a failure the caller gets a null document instead of a dereferenced error.
  EXPECT_TRUE(parsed);
  return parsed ? (*parsed)[index] : json::Json();
}

const Connection connection{std::string(base), std::string(api_key), "gpt-5"};

// Fixes the connection and turns the flags into patch's arguments. The order differs: patch takes
// keep before the template and official last.
Result<std::string> patched(const Content& current, bool native = false, bool official = false, bool keep = false) {
  return patch(current, connection, keep, templates_fixture(native ? 1 : 0), official);
}

// The text must parse again.
void expect_toml(const std::string& text) { EXPECT_TRUE(document(text)) << text; }

// The texts a template writes into an empty file: the top-level keys, then the provider's section.
const std::string api_head = "model_provider = \"custom\"\nmodel = \"gpt-5\"\nmodel_reasoning_effort = \"high\"\n";
// On the official channel only model_provider differs from api_head; the gateway's section is
// still written.
const std::string official_head =
    "model_provider = \"openai\"\nmodel = \"gpt-5\"\nmodel_reasoning_effort = \"high\"\n";
// The raw string begins with a line break, which gives the blank line between the head and the
// section when the two are joined.
const std::string provider_section = R"(
[model_providers.custom]
name = "OpenAI"
base_url = "https://gw.example/v1"
wire_api = "responses"
requires_openai_auth = false
supports_websockets = true
experimental_bearer_token = "sk-test-0123456789abcdef"
http_headers = { x-openai-actor-authorization = "https://gw.example/v1" }
)";

TEST(Patch, WritesTheTemplateIntoAnEmptyOrAbsentFile) {
  // Content() stands for an absent file and Content("") for an empty one; both must give the same
  // text.
  for (const Content& current : {Content(), Content("")}) {
    auto text = patched(current);
    ASSERT_TRUE(text) << text.error();
    EXPECT_EQ(*text, api_head + provider_section);
  }
}

TEST(Patch, KeepsTheUsersLayoutAndCleansTheGatewayProvider) {
  struct Case {
    std::string name;
    std::string input;
    // Picks the native-discovery template, whose model_catalog_url and [features] entries appear
    // on the API channel but not on the official one.
    bool native;
    bool official;
    // Shows up in the result as the value of requires_openai_auth.
    bool keep;
    std::string expected;
  };
  // In the first case the earlier address has the same origin as the new one, so X-Trace stays,
  // while Authorization and the old credential keys go. The user's supports_websockets = false
  // also stays, although the template writes true into an empty file. Changed values keep their
  // place and comment, and new keys go to the end of their table. An actor header in mixed case is
  // removed and added again in lower case at the end, whereas one already in lower case is edited
  // in place.
  const std::vector<Case> cases = {
      {"comments, spacing, dotted keys, stale credentials",
       R"(# Codex settings
model   =   "gpt-4.1"   # the model I like

approval_policy = "never"
features.web_search = true

[model_providers.custom]
name = "Old"  # shown in the menu
base_url = "https://GW.example:443/old"
env_key = "OLD_KEY"
env_key_instructions = "set it"
auth = { command = "x" }
http_headers.Authorization = "Bearer x"
http_headers.X-Trace = "1"
supports_websockets = false

# another provider
[model_providers.other]
base_url = "https://other.example/v1"
)",
       false, false, true, R"(# Codex settings
model   =   "gpt-5"   # the model I like

approval_policy = "never"
features.web_search = true
model_provider = "custom"
model_reasoning_effort = "high"

[model_providers.custom]
name = "OpenAI"  # shown in the menu
base_url = "https://gw.example/v1"
http_headers.X-Trace = "1"
http_headers.x-openai-actor-authorization = "https://gw.example/v1"
supports_websockets = false
wire_api = "responses"
requires_openai_auth = true
experimental_bearer_token = "sk-test-0123456789abcdef"

# another provider
[model_providers.other]
base_url = "https://other.example/v1"
)"},
      {"inline providers with headers in every letter case (only ASCII letters fold)",
       R"(model = "old" # keep me
model_providers = { custom = { base_url = "https://gw.example/old/v1", env_key = "K", http_headers = { authorization = "t", "AUTHORİZATION" = "u", X-OpenAI-Actor-Authorization = "old", x-trace = "1" }, env_http_headers = { AUTHORIZATION = "ENV", "x-openai-actor-authorization" = "E", X-Other = "O" } } }
)",
       false, false, false,
       R"(model = "gpt-5" # keep me
model_providers = { custom = { base_url = "https://gw.example/v1", http_headers = { "AUTHORİZATION" = "u", x-trace = "1", x-openai-actor-authorization = "https://gw.example/v1" }, env_http_headers = { X-Other = "O" }, name = "OpenAI", wire_api = "responses", requires_openai_auth = false, supports_websockets = true, experimental_bearer_token = "sk-test-0123456789abcdef" } }
model_provider = "custom"
model_reasoning_effort = "high"
)"},
      // Without an earlier address every other request entry goes (see OnANewOriginOnlyWhatTheWriteSetsIsSent).
      {"lower-case actor header keeps its place", R"([model_providers.custom.http_headers]
x-openai-actor-authorization = "https://old.example/v1" # old
x-trace = "1"
)",
       false, false, false, R"(model_provider = "custom"
model = "gpt-5"
model_reasoning_effort = "high"

[model_providers.custom]
name = "OpenAI"
base_url = "https://gw.example/v1"
wire_api = "responses"
requires_openai_auth = false
supports_websockets = true
experimental_bearer_token = "sk-test-0123456789abcdef"
[model_providers.custom.http_headers]
x-openai-actor-authorization = "https://gw.example/v1" # old
)"},
      {"native template on the API channel", "", true, false, false,
       api_head + provider_section +
           "model_catalog_url = \"https://gw.example/v1/models\"\n\n[features]\napi_key_model_discovery = true\n"},
      {"native template on the official channel", "", true, true, false, official_head + provider_section},
  };
  for (const auto& c : cases) {
    auto text = patched(c.input, c.native, c.official, c.keep);
    ASSERT_TRUE(text) << c.name << ": " << text.error();
    EXPECT_EQ(*text, c.expected) << c.name;
    expect_toml(*text);
  }
}

// What the gateway provider sends with every request (header lines, header lines from the environment,
// query parameters) goes to a gateway of another origin only when this write sets it itself (the
// template's actor header); on the same origin, however the address is spelled, all of it stays.
TEST(Patch, OnANewOriginOnlyWhatTheWriteSetsIsSent) {
  // An earlier config with an entry in each place that feeds requests: headers, headers from the
  // environment and query parameters. The actor header carries the earlier address, so the test
  // also sees it being replaced.
  const auto file = [](std::string_view address) {
    return "[model_providers.custom]\nbase_url = \"" + std::string(address) + "\"\n"
           "http_headers = { api-key = \"earlier-secret\", x-openai-actor-authorization = \"" + std::string(address) +
           "\", X-Trace = \"1\" }\nenv_http_headers = { X-Earlier = \"EARLIER_TOKEN\" }\n"
           "\n[model_providers.custom.query_params]\nsubscription-key = \"earlier-subscription\" # mine\n";
  };
  // The request tables stand between base_url and name because existing keys keep their places and
  // the missing ones are appended after them.
  const auto written = [](std::string_view requests) {
    return "model_provider = \"custom\"\nmodel = \"gpt-5\"\nmodel_reasoning_effort = \"high\"\n"
           "[model_providers.custom]\nbase_url = \"https://gw.example/v1\"\n" + std::string(requests) +
           "name = \"OpenAI\"\nwire_api = \"responses\"\nrequires_openai_auth = false\nsupports_websockets = true\n"
           "experimental_bearer_token = \"sk-test-0123456789abcdef\"\n";
  };
  // Only entries are removed, not the tables holding them: env_http_headers stays as {} and the
  // query_params section keeps its header. The comment "# mine" goes with its entry.
  const std::string gone = written(
      "http_headers = { x-openai-actor-authorization = \"https://gw.example/v1\"}\nenv_http_headers = {}\n") +
      "\n[model_providers.custom.query_params]\n";
  // On the same origin the actor header's value is the only request entry that changes.
  const std::string kept = written(
      "http_headers = { api-key = \"earlier-secret\", x-openai-actor-authorization = \"https://gw.example/v1\", "
      "X-Trace = \"1\" }\nenv_http_headers = { X-Earlier = \"EARLIER_TOKEN\" }\n") +
      "\n[model_providers.custom.query_params]\nsubscription-key = \"earlier-subscription\" # mine\n";
  const std::pair<std::string, std::string> cases[] = {
      {"https://earlier.example/v1", gone},
      {"https://gw.example:8443/v1", gone},
      {"http://gw.example/v1", gone},
      {"gw.example/v1", gone},  // no valid earlier address
      {"HTTPS://GW.example:443/old/", kept},
  };
  for (const auto& [earlier, expected] : cases) {
    auto text = patched(file(earlier));
    ASSERT_TRUE(text) << earlier << ": " << text.error();
    EXPECT_EQ(*text, expected) << earlier;
    expect_toml(*text);
  }
}

TEST(Patch, RefusesWhatItCannotWrite) {
  struct Case {
    std::string input;
    json::Json tmpl;
    std::string error;
  };
  json::Json broken = templates_fixture(0);
  // Adding "model" to the list of keys to remove is enough for the template to be refused. The
  // change is made on a copy, so plain is unaffected.
  broken["remove"].push_back("model");
  const json::Json plain = templates_fixture(0);
  // Each wrong type is reported by the place where it stands. features = 1 is paired with the
  // native template because that is the one that writes a key below features; the default template
  // would not touch it.
  const std::vector<Case> cases = {
      // The template is judged before the file is even parsed.
      {"not = [toml", broken, "远端配置格式无效，已保留现有配置。"},
      {"not = [toml", plain, "配置不是有效的 TOML，未修改任何配置。"},
      {"profile = \"work\"\n", plain, "检测到默认 profile，请选择对应的 .config.toml 文件。"},
      {"model_providers = 1\n", plain, "model_providers 必须是 TOML 表。"},
      {"[model_providers]\ncustom = \"x\"\n", plain, "custom 必须是 TOML 表。"},
      {"[model_providers.custom]\nhttp_headers = \"x\"\n", plain, "请求头必须是 TOML 表。"},
      {"[model_providers.custom]\nenv_http_headers = [1]\n", plain, "请求头必须是 TOML 表。"},
      {"features = 1\n", templates_fixture(1), "配置字段类型冲突，请先检查原文件。"},
  };
  for (const auto& c : cases) {
    auto text = patch(c.input, connection, false, c.tmpl, false);
    ASSERT_FALSE(text) << c.input;
    EXPECT_EQ(text.error(), c.error) << c.input;
  }
}

TEST(Preset, OfficialChannelDropsDiscoveryAndOtherProviders) {
  json::Json tmpl = templates_fixture(1);
  // A second provider in the template shows that preset passes on only the one it is asked for,
  // "custom".
  tmpl["set"]["model_providers"]["other"] = {{"base_url", "https://other.example/v1"}};
  // The first flag selects the official channel and the last one becomes requires_openai_auth. The
  // dumped text is compared, so the order of the keys counts too.
  const json::Json official = preset(connection, true, tmpl, "custom", true);
  EXPECT_EQ(json::dump(official),
            R"({"model_provider":"openai","model":"gpt-5","model_reasoning_effort":"high","model_providers":{"custom":)"
            R"({"name":"OpenAI","base_url":"https://gw.example/v1","wire_api":"responses","requires_openai_auth":true,)"
            R"("supports_websockets":true,"experimental_bearer_token":"sk-test-0123456789abcdef","http_headers":)"
            R"({"x-openai-actor-authorization":"https://gw.example/v1"}}}})");
  const json::Json api = preset(connection, false, tmpl, "custom", false);
  EXPECT_EQ(api["model_providers"]["custom"]["model_catalog_url"], "https://gw.example/v1/models");
  EXPECT_EQ(api["features"], json::Json({{"api_key_model_discovery", true}}));
}

// Both speeds are applied to the same document in turn. Standard writes service_tier = "default"
// rather than removing the key, and fast_mode = true from the first call stays.
TEST(Speed, FastAddsTheFeatureAndStandardLeavesIt) {
  auto doc = document(std::optional<std::string>("model = \"gpt-5\" # mine\n"));
  ASSERT_TRUE(doc);
  ASSERT_TRUE(apply_speed(*doc, Speed::fast));
  EXPECT_EQ(doc->render(), "model = \"gpt-5\" # mine\nservice_tier = \"fast\"\n\n[features]\nfast_mode = true\n");
  ASSERT_TRUE(apply_speed(*doc, Speed::standard));
  EXPECT_EQ(doc->render(), "model = \"gpt-5\" # mine\nservice_tier = \"default\"\n\n[features]\nfast_mode = true\n");
  expect_toml(doc->render());
}

// Gives each test its own config path, store and clock. The path is built on the canonical folder
// because a plan's target is compared with it; the file itself does not exist until a test writes
// it.
class PlanTest : public ::testing::Test {
 protected:
  PlanTest() : file(fs::canonical(dir.path()) / "config.toml"), store(dir / "data", file) {
    // Reads now at every call, so assigning to it moves the store's time.
    store.clock.uptime = [this] { return now; };
  }

  Result<std::string> prepare(const Connection& with, std::optional<ModelChannel> channel = std::nullopt,
                              std::optional<Speed> speed = std::nullopt) {
    // The qualified name is needed: inside the class, prepare alone finds this member. keep is
    // fixed to false and the template to the default one.
    return codex::prepare(store, with, false, templates_fixture(0), channel, speed);
  }

  // The order of these members matters: file is built from dir, and store from both.
  TempDir dir;
  fs::path file;
  Store store;
  std::chrono::nanoseconds now = 42s;
};

TEST_F(PlanTest, PrepareKeepsOnlyTheNewestPlan) {
  write_file(file, "model = \"old\"\n");
  const Connection typed{"  HTTPS://GW.example/  ", std::string(api_key) + "\n", "gpt-5"};
  auto first = prepare(typed);
  ASSERT_TRUE(first) << first.error();
  // Moves the clock so that the created time tells the second plan from the first.
  now = 50s;
  auto second = prepare(typed, std::nullopt, Speed::fast);
  ASSERT_TRUE(second) << second.error();
  ASSERT_EQ(store.plans.size(), 1u);
  ASSERT_TRUE(store.plans.contains(*second));

  const Plan& plan = store.plans.at(*second);
  EXPECT_EQ(plan.target, file);
  EXPECT_EQ(plan.before, Content("model = \"old\"\n"));
  // Builds the expected text from the same two steps, patch and then apply_speed. This checks how
  // prepare combines them; their exact output is checked by the tests above.
  auto expected = patched(Content("model = \"old\"\n"));
  ASSERT_TRUE(expected);
  auto doc = document(*expected);
  ASSERT_TRUE(doc && apply_speed(*doc, Speed::fast));
  EXPECT_EQ(plan.after.render(), doc->render());
  EXPECT_EQ(plan.created, 50s);
  EXPECT_EQ(plan.template_metadata, templates::metadata(templates_fixture(0)));
  EXPECT_FALSE(plan.catalog);
  EXPECT_FALSE(plan.native);

  // Pending plans belong to the chosen file, so choosing another one drops them. The reference
  // plan points into store.plans and must not be used after this call.
  ASSERT_TRUE(store.choose(dir / "other.config.toml"));
  EXPECT_TRUE(store.plans.empty());
}

TEST_F(PlanTest, EmptyKeyReusesOnlyTheKeyOfTheSameGateway) {
  write_file(file, R"([model_providers.custom]
base_url = "https://gw.example"
experimental_bearer_token = "sk-stored-0123456789"
)");
  // The stored address has no /v1 and the typed one has, yet both name the same gateway, so the
  // empty key is filled from the file.
  auto id = prepare({"https://gw.example/v1/", "", "gpt-5"});
  ASSERT_TRUE(id) << id.error();
  EXPECT_NE(store.plans.at(*id).after.render().find("experimental_bearer_token = \"sk-stored-0123456789\""), std::string::npos);

  struct Case {
    Connection with;
    std::string error;
  };
  // Each case breaks one thing. The ftp address also comes without a key, yet the address is what
  // gets reported. The bad model is paired with the stored gateway, so a key is available and only
  // the model can fail.
  const std::vector<Case> cases = {
      {{"https://other.example", "", "gpt-5"}, "API 地址已更改或没有可复用密钥，请填写对应密钥。"},
      {{"ftp://gw.example", "", "gpt-5"}, "请输入有效的 API 地址。"},
      {{"https://gw.example", "", "-bad"}, "请选择有效的模型。"},
      {{"https://gw.example", "sk-short", "gpt-5"}, "请提供有效的 API 密钥"},
  };
  for (const auto& c : cases) {
    auto failed = prepare(c.with);
    ASSERT_FALSE(failed) << c.with.base_url;
    EXPECT_EQ(failed.error(), c.error) << c.with.base_url;
    // A failure leaves the pending plan in place.
    EXPECT_TRUE(store.plans.contains(*id));
  }
}

TEST_F(PlanTest, RefusedTemplateMakesNoPlan) {
  json::Json broken = templates_fixture(0);
  // Only the id is changed, so nothing else in the template can cause the refusal. No config file
  // is written in this test.
  broken["id"] = "Bad_Id";
  auto id = codex::prepare(store, connection, false, broken, std::nullopt, std::nullopt);
  ASSERT_FALSE(id);
  EXPECT_EQ(id.error(), "远端配置格式无效，已保留现有配置。");
  EXPECT_TRUE(store.plans.empty());
}

TEST_F(PlanTest, SwitchBackChangesOnlyTheProvider) {
  const std::string configured = R"(model = "gpt-5"
model_provider   =   "openai" # official for now

[model_providers.custom]
base_url = "https://gw.example/v1"
)";
  write_file(file, configured);
  // Takes neither a connection nor a template: it works from what the file already holds, which is
  // why the plan's template metadata is null.
  auto id = prepare_api_switch(store);
  ASSERT_TRUE(id) << id.error();
  const Plan& plan = store.plans.at(*id);
  // The key keeps its spacing; the value is new and loses the comment.
  EXPECT_EQ(plan.after.render(), R"(model = "gpt-5"
model_provider   = "custom"

[model_providers.custom]
base_url = "https://gw.example/v1"
)");
  EXPECT_EQ(plan.before, Content(configured));
  EXPECT_TRUE(plan.template_metadata.is_null());

  struct Case {
    std::string input;
    std::string error;
  };
  // The first case has a usable gateway section and fails on the default profile alone. The second
  // has no section for the custom provider, so there is nothing to switch to.
  const std::vector<Case> cases = {
      {"profile = \"work\"\n" + configured, "请先选择对应的 profile 配置文件。"},
      {"model_provider = \"openai\"\n", "请先完成 API 密钥配置。"},
  };
  for (const auto& c : cases) {
    write_file(file, c.input);
    auto failed = prepare_api_switch(store);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error(), c.error);
  }
}

}  // namespace
}  // namespace velkaris::codex
