/*
 * Checks that the preview command shows the configuration a request would lead to, without writing
 * a file, storing a plan or revealing a stored key. Codex tests install a tool version and run
 * detect before asking, since the version decides how models are listed. Codex answers are parsed
 * from TOML into tagged values and Claude answers from JSON, so the checks concern data rather
 * than layout. Refused requests are compared by their error text.
 */
#include <string>

#include <gtest/gtest.h>

#include "support/command_fixture.hpp"

namespace velkaris::testing {
namespace {

using json::Json;

// Written into the files as the current key; answers are then searched for this exact text.
constexpr std::string_view stored_key = "sk-stored-key-12345";

class Preview : public ToolFixture {
 protected:
  // Leaves out modelChannel and speed, so a test that needs them adds them to the result.
  static Json codex(std::string base = "https://gw.example", std::string model = "gpt-5") {
    return {{"tool", "codex"}, {"baseUrl", std::move(base)}, {"model", std::move(model)}, {"keepOfficialLogin", false}};
  }
  // The answer's TOML data, or the error text.
  Json shown(const Json& args) {
    auto answer = call("preview", args);
    // The error becomes a JSON string. Callers therefore check for an object first, while the
    // refusal test compares the string directly.
    if (!answer) return answer.error();
    EXPECT_EQ(answer->get<std::string>().find(stored_key), std::string::npos);
    return toml_data(answer->get<std::string>());
  }
  static std::string text(const Json& tagged) { return tagged.is_object() ? tagged.value("value", "<none>") : "<none>"; }
};

TEST_F(Preview, CodexWithoutFileShowsTheManagedKeys) {
  install("0.150.0");
  detect();
  const Json data = shown(codex("https://gw.example/api"));
  ASSERT_TRUE(data.is_object()) << data;
  const Json& provider = data["model_providers"]["custom"];
  EXPECT_EQ(text(data["model"]), "gpt-5");
  EXPECT_EQ(text(data["model_provider"]), "custom");
  // The version segment is appended: ".../api" becomes ".../api/v1".
  EXPECT_EQ(text(provider["base_url"]), "https://gw.example/api/v1");
  // The placeholder appears although there is no file yet that could hold a key.
  EXPECT_EQ(text(provider["experimental_bearer_token"]), "（已隐藏）");
  EXPECT_EQ(text(data["model_catalog_json"]), (codex_home / "models_cache_qor.json").string());
  EXPECT_EQ(data["model_providers"].size(), 1u);
  EXPECT_FALSE(data.contains("service_tier"));
  EXPECT_FALSE(fs::exists(codex_file));
}

TEST_F(Preview, CodexChannelsAndNativeDiscovery) {
  struct Case {
    std::string name, version;
    // Null means that modelChannel is left out of the request.
    Json channel;
    std::string provider, catalog_json;
    bool catalog_url;
  };
  // Computed once before the loop, so build() has to keep the same Codex home.
  const std::string catalog = (codex_home / "models_cache_qor.json").string();
  // On the custom provider, 0.150.0 leads to a catalog file and 0.156.0 to a model_catalog_url
  // instead. The official channel names openai and gets neither, whichever version is installed.
  const Case cases[] = {
      {"api", "0.150.0", "api", "custom", catalog, false},
      {"official", "0.150.0", "official", "openai", "<none>", false},
      {"native on api", "0.156.0", nullptr, "custom", "<none>", true},
      {"native on official", "0.156.0", "official", "openai", "<none>", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The order counts: a fresh setup, then the tool, then its detection, so the version from the
    // previous case cannot linger.
    build();
    install(c.version);
    detect();
    Json args = codex();
    if (!c.channel.is_null()) args["modelChannel"] = c.channel;
    const Json data = shown(args);
    ASSERT_TRUE(data.is_object()) << data;
    EXPECT_EQ(text(data["model_provider"]), c.provider);
    EXPECT_EQ(text(data.value("model_catalog_json", Json())), c.catalog_json);
    EXPECT_EQ(data["model_providers"]["custom"].contains("model_catalog_url"), c.catalog_url);
  }
}

TEST_F(Preview, CodexCopiesCurrentValuesAndWritesNothing) {
  install("0.150.0");
  detect();
  const std::string file = "# mine\nmodel = \"old\"\nservice_tier = \"fast\"\napproval_policy = \"never\"\n"
                           "model_provider = \"custom\"\n[features]\nfast_mode = false\n"
                           "[model_providers.custom]\nbase_url = \"https://gw.example/v1\"\nsupports_websockets = false\n"
                           "experimental_bearer_token = \"" + std::string(stored_key) + "\"\n";
  write_file(codex_file, file);
  const struct {
    // Null leaves speed out, and the file's own pair stays: tier "fast" with fast_mode false.
    // "standard" gives tier "default" and false; "fast" gives "fast" and true.
    Json speed;
    std::string tier;
    std::string fast_mode;
  } cases[] = {{nullptr, "fast", "false"}, {"standard", "default", "false"}, {"fast", "fast", "true"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(json::dump(c.speed));
    Json args = codex();
    if (!c.speed.is_null()) args["speed"] = c.speed;
    const Json data = shown(args);
    ASSERT_TRUE(data.is_object()) << data;
    EXPECT_EQ(text(data["service_tier"]), c.tier);
    EXPECT_EQ(text(data["features"]["fast_mode"]), c.fast_mode);
    EXPECT_EQ(text(data["model_providers"]["custom"]["supports_websockets"]), "false");
    EXPECT_EQ(text(data["model"]), "gpt-5");
    // The file sets this key, but the preview does not carry it over, unlike supports_websockets
    // above.
    EXPECT_FALSE(data.contains("approval_policy"));
  }
  // Compared as a whole, so the user's comment line and the key order count too.
  EXPECT_EQ(read_file(codex_file), file);
  EXPECT_TRUE((*lock(state->codex))->plans.empty());
}

TEST_F(Preview, Refusals) {
  struct Case {
    std::string name, file;
    Json args;
    std::string error;
  };
  // An empty file text means that no Codex file exists for the case.
  const Case cases[] = {
      {"address", "", codex("ftp://gw.example"), "请输入有效的 API 地址。"},
      {"model", "", codex("https://gw.example", ""), "请选择有效的模型。"},
      {"providers not a table", "model_providers = 5\n", codex(), "model_providers 必须是 TOML 表。"},
      {"file not TOML", "model = \n", codex(), "配置不是有效的 TOML，未修改任何配置。"},
      {"claude file not JSON", "", {{"tool", "claude"}, {"baseUrl", "https://gw.example"}, {"model", "m"}, {"keepOfficialLogin", false}},
       "配置不是有效的 JSON，未修改任何配置。"},
  };
  install("0.150.0");
  detect();
  // The broken Claude file stays in place for the whole loop; the Codex cases must still report
  // their own errors.
  write_file(claude_file, "{");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(codex_file);
    if (!c.file.empty()) write_file(codex_file, c.file);
    EXPECT_EQ(shown(c.args), c.error);
  }
}

TEST_F(Preview, ClaudeShowsTheReducedDocumentWithTheKeyHidden) {
  const Json args = {{"tool", "claude"},
                     {"mapping", {{"haiku", "claude-haiku-4-5"}}},
                     {"baseUrl", "https://gw.example/v1"},
                     {"model", "claude-sonnet-4-5"},
                     {"keepOfficialLogin", false}};
  const std::string file = R"({"theme": "dark", "env": {"ANTHROPIC_AUTH_TOKEN": ")" + std::string(stored_key) + R"("}})";
  // The absent file has to come first, because the second round writes it and nothing removes it
  // again.
  for (const bool present : {false, true}) {
    SCOPED_TRACE(present);
    if (present) write_file(claude_file, file);
    auto answer = call("preview", args);
    ASSERT_TRUE(answer) << answer.error();
    const Json doc = *json::parse(answer->get<std::string>());
    // Only env is left: the theme from the file is not part of the preview.
    EXPECT_EQ(doc.size(), 1u);
    EXPECT_EQ(doc["env"]["ANTHROPIC_AUTH_TOKEN"], "（已隐藏）");
    EXPECT_EQ(doc["env"]["ANTHROPIC_BASE_URL"], "https://gw.example");
    EXPECT_EQ(doc["env"]["ANTHROPIC_DEFAULT_HAIKU_MODEL"], "claude-haiku-4-5");
    EXPECT_EQ(answer->get<std::string>().find(stored_key), std::string::npos);
  }
  EXPECT_EQ(read_file(claude_file), file);
}

}  // namespace
}  // namespace velkaris::testing
