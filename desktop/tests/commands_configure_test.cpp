#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <httplib.h>

#include "app/links.hpp"
#include "codex/backups.hpp"
#include "support/command_fixture.hpp"
#include "support/loopback.hpp"
#include "support/support.hpp"
#include "base/url.hpp"
#include "config/validators.hpp"

namespace velkaris::testing {
namespace {

using json::Json;

constexpr std::string_view key = "sk-typed-key-123456";
constexpr std::string_view stored_key = "sk-stored-key-12345";
const std::string catalog = R"({"models":[)" + testing::codex_model("gpt-5") + "]}";

// A gateway on 127.0.0.1 serving the model catalog; `during` runs inside a request, before the answer.
class Gateway {
 public:
  Gateway() {
    peer_.emplace([this](const httplib::Request& request, httplib::Response& response) {
      std::function<void()> hook;
      {
        std::lock_guard lock(mutex_);
        seen_.push_back(request.path + "?client_version=" + request.get_param_value("client_version") + " " +
                        request.get_header_value("Authorization"));
        hook = std::exchange(during, nullptr);
      }
      if (hook) hook();
      response.status = status;
      response.set_content(body, "application/json");
    });
  }
  ~Gateway() { peer_.reset(); }
  std::string url() const { return peer_->url("/v1"); }
  std::vector<std::string> seen() const {
    std::lock_guard lock(mutex_);
    return seen_;
  }

  std::function<void()> during;  // set before the command runs
  int status = 200;
  std::string body = catalog;

 private:
  std::optional<testing::Loopback> peer_;
  mutable std::mutex mutex_;
  std::vector<std::string> seen_;
};

class Configure : public ToolFixture {
 protected:
  Configure() {
    shell.confirm = [this](const app::ConfirmDialog& dialog) {
      dialogs.push_back(dialog);
      if (during_dialog) std::exchange(during_dialog, nullptr)();
      return answer;
    };
  }
  std::vector<app::ConfirmDialog> dialogs;  // every confirmation shown
  std::optional<bool> answer = true;             // the user applies links unless a test says otherwise
  std::function<void()> during_dialog;           // runs while the dialog is open

  std::string link(std::string_view tool, std::string_view model) const {
    const std::string preset = tool == "codex" ? "velkaris-v1" : std::string(tool) + "-v1";
    return "velkaris://configure/" + std::string(tool) + "?" +
           url::form_encode({{"preset", preset}, {"base_url", gateway.url()}, {"model", std::string(model)},
                             {"api_key", std::string(key)}});
  }
  Json codex(std::string_view api_key, std::string base = "") const {
    return {{"tool", "codex"},
            {"connection", {{"baseUrl", base.empty() ? gateway.url() : base}, {"apiKey", api_key}, {"model", "gpt-5"}}},
            {"keepOfficialLogin", false}};
  }
  std::size_t backups() {
    if (!fs::exists(data / "backups")) return 0;  // nothing was ever backed up
    auto list = codex::list_backups(**lock(state->codex));
    EXPECT_TRUE(list) << list.error();
    return list ? list->size() : 0;
  }
  Json written() { return toml_data(read_file(codex_file)); }
  static std::string text(const Json& tagged) { return tagged.value("value", "<none>"); }
  std::string pending() { return json::dump(*app::incoming_tool(state->incoming)); }

  Gateway gateway;
};

TEST_F(Configure, CodexWritesCatalogAndBackupAsPreviewed) {
  install("0.150.0");
  Json form = codex(key);
  Json preview_args = {{"tool", "codex"}, {"baseUrl", gateway.url()}, {"model", "gpt-5"}, {"keepOfficialLogin", false}};
  detect();
  auto preview = call("preview", preview_args);
  ASSERT_TRUE(preview) << preview.error();

  auto answer = call("configure", form);
  ASSERT_TRUE(answer) << answer.error();
  const auto list = *codex::list_backups(**lock(state->codex));
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(json::dump(*answer), json::dump(Json{{"file", codex_file.string()}, {"backupId", list[0]["id"]}}));
  EXPECT_EQ(gateway.seen(), std::vector<std::string>{"/v1/models?client_version=0.150.0 Bearer " + std::string(key)});
  const fs::path catalog_file = codex_home / "models_cache_qor.json";
  EXPECT_NE(read_file(catalog_file).find("gpt-5"), std::string::npos);

  // The managed keys are written as the preview showed them, the key in place of the mask.
  Json shown = toml_data(*preview->get_ptr<const std::string*>());
  EXPECT_EQ(text(shown["model_providers"]["custom"]["experimental_bearer_token"]), "（已隐藏）");
  shown["model_providers"]["custom"]["experimental_bearer_token"]["value"] = key;
  EXPECT_TRUE(json::equal(written(), shown)) << json::dump(written()) << "\n" << json::dump(shown);
  EXPECT_EQ(text(written()["model_catalog_json"]), catalog_file.string());
}

TEST_F(Configure, CodexCases) {
  const std::string stored_file = "model_provider = \"custom\"\n[model_providers.custom]\nbase_url = \"" +
                                  gateway.url() + "\"\nexperimental_bearer_token = \"" + std::string(stored_key) + "\"\n";
  const std::string official_file = "model_provider = \"openai\"\n" + stored_file.substr(stored_file.find('\n') + 1);
  struct Case {
    std::string name, file, version;
    Json args;
    int status;
    std::string error;
    std::vector<std::string> requests;
    std::string catalog_json;  // "" none, else "yes"
    bool native_url;
    std::string served = catalog;  // the gateway's catalog
  };
  const std::string typed = "/v1/models?client_version=0.150.0 Bearer " + std::string(key);
  Json official = codex(key);
  official["modelChannel"] = "official";
  // Dotted keys down to a value at the deepest nesting a file may have, and one level more.
  const auto nested = [](std::size_t keys) {
    std::string text = "k1";
    for (std::size_t i = 2; i <= keys; ++i) text += ".k" + std::to_string(i);
    return text + " = 1\n";
  };
  const Case cases[] = {
      {"nested to the limit", nested(toml::max_depth - 1), "0.150.0", codex(key), 200, "", {typed}, "yes", false},
      {"nested past the limit", nested(toml::max_depth), "0.150.0", codex(key), 200,
       "配置不是有效的 TOML，未修改任何配置。", {}, "", false},
      {"stored key reused", stored_file, "0.150.0", codex(""), 200, "",
       {"/v1/models?client_version=0.150.0 Bearer " + std::string(stored_key)}, "yes", false},
      {"other address needs a key", stored_file, "0.150.0", codex("", "https://gw.example"), 200,
       "请输入此地址对应的密钥。", {}, "", false},
      {"official chosen", "", "0.150.0", official, 200, "", {}, "", false},
      {"official in the file", official_file, "0.150.0", codex(key), 200, "", {}, "", false},
      {"gateway failing", "", "0.150.0", codex(key), 500, "", {typed}, "", false},
      // Its models are offered, but Codex could not start on it as its catalog file.
      {"gateway catalog Codex cannot read", "", "0.150.0", codex(key), 200, "", {typed}, "", false,
       R"({"models":[{"slug":"gpt-5","display_name":"GPT-5","description":"d","visibility":"list","supported_in_api":true}]})"},
      {"native discovery", "", "0.156.0", codex(key), 200, "", {}, "", true},
      {"no installation", "", "", codex(key), 200, "未识别到内核版本，请先选择 Codex 版本。", {}, "", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    build();
    if (!c.file.empty()) write_file(codex_file, c.file);
    if (!c.version.empty()) install(c.version);
    gateway.status = c.status;
    gateway.body = c.served;
    const auto before_requests = gateway.seen().size();

    auto answer = call("configure", c.args);
    auto seen = gateway.seen();
    EXPECT_EQ(std::vector<std::string>(seen.begin() + static_cast<long>(before_requests), seen.end()), c.requests);
    if (!c.error.empty()) {
      EXPECT_EQ(answer ? "ok" : answer.error(), c.error);
      EXPECT_EQ(fs::exists(codex_file) ? read_file(codex_file) : "", c.file);
      EXPECT_EQ(backups(), 0u);
      continue;
    }
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_EQ(backups(), 1u);
    const Json data = written();
    EXPECT_EQ(data.contains("model_catalog_json") ? "yes" : "", c.catalog_json);
    EXPECT_EQ(fs::exists(codex_home / "models_cache_qor.json") ? "yes" : "", c.catalog_json);
    EXPECT_EQ(data["model_providers"]["custom"].contains("model_catalog_url"), c.native_url);
    if (c.native_url) {
      EXPECT_EQ(text(data["model_providers"]["custom"]["model_catalog_url"]).rfind(gateway.url(), 0), 0u);
    }
  }
}

TEST_F(Configure, AGatewayThatNeverAnswersDoesNotHoldTheConfiguration) {
  install("0.150.0");
  SilentPeer silent;
  auto answer = call("configure", codex(key, silent.url("/v1")));
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_FALSE(written().contains("model_catalog_json"));  // written without a catalog, after the stall limit
  EXPECT_EQ(text(written()["model_providers"]["custom"]["base_url"]), silent.url("/v1"));
}

TEST_F(Configure, LinkDuringCatalogStopsTheWriteAndIsAppliedNext) {
  install("0.150.0");
  gateway.during = [this] { receive(link("codex", "link-model")); };
  EXPECT_EQ(shown("configure", codex(key)), "收到新的配置链接，请等待新配置完成。");
  EXPECT_FALSE(fs::exists(codex_file));
  EXPECT_EQ(backups(), 0u);

  auto applied = call("incoming", {{"tool", "codex"}, {"keepOfficialLogin", false}});
  ASSERT_TRUE(applied) << applied.error();
  EXPECT_EQ((*applied)["file"], codex_file.string());
  EXPECT_EQ(text(written()["model"]), "link-model");
  EXPECT_EQ(pending(), "null");
}

TEST_F(Configure, PendingOrRepeatedLinkDoesNotStopTheWrite) {
  install("0.150.0");
  const std::string waiting = link("codex", "link-model");
  receive(waiting);
  gateway.during = [&] { receive(waiting); };  // the same text within the repeat window
  auto answer = call("configure", codex(key));
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ(text(written()["model"]), "gpt-5");
  EXPECT_EQ(pending(), "\"codex\"");
}

TEST_F(Configure, IncomingLinkArrivingDuringCatalogAnswersNull) {
  install("0.150.0");
  receive(link("codex", "first-model"));
  gateway.during = [this] { receive(link("codex", "second-model")); };
  EXPECT_EQ(shown("incoming", {{"tool", "codex"}, {"keepOfficialLogin", true}}), "ok: null");
  EXPECT_FALSE(fs::exists(codex_file));
  auto next = call("incoming", {{"tool", "codex"}, {"keepOfficialLogin", true}});
  ASSERT_TRUE(next) << next.error();
  EXPECT_EQ(text(written()["model"]), "second-model");
}

TEST_F(Configure, IncomingTakesOnlyItsOwnToolsLinks) {
  const Json from_codex = {{"tool", "codex"}, {"keepOfficialLogin", false}};
  const Json from_claude = {{"tool", "claude"}, {"keepOfficialLogin", false}};
  EXPECT_EQ(shown("incoming", from_codex), "ok: null");

  receive(link("claude-desktop", "claude-sonnet-4-5-20250929"));
  ASSERT_EQ(pending(), "\"claude-desktop\"");
  EXPECT_EQ(shown("incoming", from_claude), "ok: null");
  EXPECT_EQ(pending(), "\"claude-desktop\"");

  receive(link("claude", "claude-sonnet-4-5"));
  EXPECT_EQ(shown("incoming", from_codex), "ok: null");
  EXPECT_EQ(pending(), "\"claude\"");
  auto applied = call("incoming", from_claude);
  ASSERT_TRUE(applied) << applied.error();
  EXPECT_EQ((*applied)["file"], claude_file.string());
  EXPECT_TRUE((*applied)["backupId"].is_string());
  const Json settings = *json::parse(read_file(claude_file));
  EXPECT_EQ(settings["env"]["ANTHROPIC_AUTH_TOKEN"], key);
  EXPECT_EQ(settings["env"]["ANTHROPIC_MODEL"], "claude-sonnet-4-5");
  EXPECT_EQ(pending(), "null");
  EXPECT_FALSE(fs::exists(codex_file));

  // A refused link answers its message once, then the slot is empty.
  receive("velkaris://configure/codex?preset=other&model=m");
  EXPECT_EQ(shown("incoming", from_codex), "配置链接无效，请从网站重新打开。");
  EXPECT_EQ(shown("incoming", from_codex), "ok: null");
}

TEST_F(Configure, ALinkIsAppliedOnlyWithTheUsersConsent) {
  install("0.150.0");
  const Json from_codex = {{"tool", "codex"}, {"keepOfficialLogin", false}};
  receive(link("codex", "link-model"));

  // Declined: nothing is asked of the gateway, nothing written, the link is gone.
  answer = false;
  EXPECT_EQ(shown("incoming", from_codex), "ok: null");
  ASSERT_EQ(dialogs.size(), 1u);
  EXPECT_EQ(dialogs[0].title, "应用配置链接");
  EXPECT_EQ(dialogs[0].message, "配置链接要将 ChatGPT 指向网关 " + gateway.url() + "，模型为 link-model。是否应用？");
  EXPECT_EQ(dialogs[0].confirm_label, "应用");
  EXPECT_EQ(dialogs[0].cancel_label, "取消");
  EXPECT_EQ(pending(), "null");

  // No answer: the link stays for the next try.
  receive(link("codex", "link-model") + "&");
  answer = std::nullopt;
  EXPECT_EQ(shown("incoming", from_codex), "确认操作未完成。");
  EXPECT_EQ(pending(), "\"codex\"");

  // A newer link during the dialog wins: the older one writes nothing, the newer one is applied next.
  answer = true;
  during_dialog = [this] { receive(link("codex", "newer-model")); };
  EXPECT_EQ(shown("incoming", from_codex), "ok: null");
  EXPECT_TRUE(gateway.seen().empty());
  EXPECT_FALSE(fs::exists(codex_file));
  auto applied = call("incoming", from_codex);
  ASSERT_TRUE(applied) << applied.error();
  EXPECT_EQ(text(written()["model"]), "newer-model");
  EXPECT_EQ(dialogs.size(), 4u);

  // The Claude tabs name their tool and the address as it will be written; no dialog shows the key.
  receive(link("claude", "claude-sonnet-4-5"));
  answer = false;
  EXPECT_EQ(shown("incoming", {{"tool", "claude"}, {"keepOfficialLogin", false}}), "ok: null");
  const std::string claude_form = gateway.url().substr(0, gateway.url().size() - 3);
  EXPECT_EQ(dialogs.back().message, "配置链接要将 Claude Code 指向网关 " + claude_form + "，模型为 claude-sonnet-4-5。是否应用？");
  EXPECT_FALSE(fs::exists(claude_file));
  for (const auto& shown : dialogs) EXPECT_EQ(shown.message.find(key), std::string::npos);

  // A refused link answers its message without a dialog.
  receive("velkaris://configure/codex?preset=other&model=m");
  EXPECT_EQ(shown("incoming", from_codex), "配置链接无效，请从网站重新打开。");
  EXPECT_EQ(dialogs.size(), 5u);
}

TEST_F(Configure, ClaudeWritesWithItsMapping) {
  const Json args = {{"tool", "claude"},
                     {"mapping", {{"opus", "claude-opus-4-1"}}},
                     {"connection", {{"baseUrl", "https://gw.example/v1"}, {"apiKey", key}, {"model", "claude-sonnet-4-5"}}},
                     {"keepOfficialLogin", false}};
  auto answer = call("configure", args);
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ((*answer)["file"], claude_file.string());
  const Json env = json::parse(read_file(claude_file))->at("env");
  EXPECT_EQ(env["ANTHROPIC_BASE_URL"], "https://gw.example");
  EXPECT_EQ(env["ANTHROPIC_DEFAULT_OPUS_MODEL"], "claude-opus-4-1");
  EXPECT_TRUE(gateway.seen().empty());
}

TEST_F(Configure, ClaudeTakesTheClaudeFormOnce) {
  // Every trailing "/v1" goes: a form that still ended in "/v1" would lose it again when read back,
  // and inspect would show another address than the one written.
  const std::string typed = "https://gw.example/gw/v1/v1/";
  const auto written_base = [&] { return json::parse(read_file(claude_file))->at("env")["ANTHROPIC_BASE_URL"]; };
  const auto inspected_base = [&] {
    auto inspection = call("inspect", {{"tool", "claude"}});
    return inspection ? (*inspection)["baseUrl"] : Json(inspection.error());
  };
  auto answer = call("configure", {{"tool", "claude"},
                                   {"connection", {{"baseUrl", typed}, {"apiKey", key}, {"model", "claude-sonnet-4-5"}}},
                                   {"keepOfficialLogin", false}});
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ(written_base(), "https://gw.example/gw");
  EXPECT_EQ(inspected_base(), written_base());

  // What inspect shows, typed again, writes the same.
  auto again = call("configure", {{"tool", "claude"},
                                  {"connection", {{"baseUrl", inspected_base()}, {"apiKey", key}, {"model", "claude-sonnet-4-5"}}},
                                  {"keepOfficialLogin", false}});
  ASSERT_TRUE(again) << again.error();
  EXPECT_EQ(written_base(), "https://gw.example/gw");

  fs::remove(claude_file);
  receive("velkaris://configure/claude?" + url::form_encode({{"preset", "claude-v1"},
                                                              {"base_url", typed},
                                                              {"model", "claude-sonnet-4-5"},
                                                              {"api_key", std::string(key)}}));
  auto applied = call("incoming", {{"tool", "claude"}, {"keepOfficialLogin", false}});
  ASSERT_TRUE(applied) << applied.error();
  EXPECT_EQ(written_base(), "https://gw.example/gw");
  EXPECT_EQ(inspected_base(), written_base());
}

// How a test brings a new gateway address into a file: a configure, an accepted link, or a connection update.
enum class Through { configure, link, update };

// Credentials an earlier service left in a file never go to a gateway of another origin: a configure, an
// accepted link and a connection update alike drop them, the backup keeps them (a restore gives the earlier
// file back byte for byte), and nothing else of the file changes. On the same origin they stay.
class EarlierCredentials : public Configure {
 protected:
  // Brings `base` into `tool`'s file with the typed key.
  void bring(Through through, std::string_view tool, const std::string& base, const std::string& model) {
    Result<Json> answer = fail("no answer");
    if (through == Through::configure) {
      answer = call("configure", {{"tool", tool},
                                  {"connection", {{"baseUrl", base}, {"apiKey", key}, {"model", model}}},
                                  {"keepOfficialLogin", false}});
    } else if (through == Through::link) {
      const std::string preset = tool == "codex" ? "velkaris-v1" : "claude-v1";
      receive("velkaris://configure/" + std::string(tool) + "?" +
              url::form_encode({{"preset", preset}, {"base_url", base}, {"model", model}, {"api_key", std::string(key)}}));
      answer = call("incoming", {{"tool", tool}, {"keepOfficialLogin", false}});
    } else {
      const Json seen = *call("inspect", {{"tool", tool}});
      answer = call("update_connection", {{"tool", tool},
                                          {"update", {{"file", seen["file"]}, {"revision", seen["revision"]},
                                                      {"baseUrl", base}, {"apiKey", key}}}});
    }
    ASSERT_TRUE(answer) << answer.error();
  }
  // Restores the newest backup of `tool`.
  void restore_newest(std::string_view tool) {
    const Json list = *call("backups", {{"tool", tool}});
    ASSERT_FALSE(list.empty());
    auto restored = call("restore", {{"tool", tool}, {"id", list[0]["id"]}});
    ASSERT_TRUE(restored) << restored.error();
  }
};

TEST_F(EarlierCredentials, ClaudeCodeKeepsThemOnlyOnTheSameOrigin) {
  const std::string earlier = R"({
  "apiKeyHelper": "/usr/local/bin/make-key",
  "env": {
    "ANTHROPIC_BASE_URL": "https://earlier.example",
    "ANTHROPIC_API_KEY": "sk-ant-own-key-0123456789",
    "ANTHROPIC_CUSTOM_HEADERS": "X-Own-Token: own-secret",
    "KEEP": "yes"
  },
  "theme": "dark"
}
)";
  std::string anthropic = earlier;  // no base address: Anthropic's own service
  anthropic.erase(anthropic.find("    \"ANTHROPIC_BASE_URL\""), std::string("    \"ANTHROPIC_BASE_URL\": \"https://earlier.example\",\n").size());
  struct Case {
    std::string file;
    Through through;
    std::string base;
    bool kept;
  };
  const Case cases[] = {
      {earlier, Through::configure, gateway.url(), false},
      {earlier, Through::link, gateway.url(), false},
      {earlier, Through::update, gateway.url(), false},
      {earlier, Through::configure, "https://earlier.example:8443", false},
      {earlier, Through::configure, "https://EARLIER.example:443/other/v1", true},
      {earlier, Through::link, "https://earlier.example/v1", true},
      {earlier, Through::update, "https://earlier.example/v2", true},
      {anthropic, Through::configure, gateway.url(), false},
      {anthropic, Through::update, "https://api.anthropic.com", true},
  };
  const std::vector<std::string> managed = {"ANTHROPIC_BASE_URL", "ANTHROPIC_AUTH_TOKEN", "ANTHROPIC_MODEL",
                                            "ANTHROPIC_DEFAULT_OPUS_MODEL", "ANTHROPIC_DEFAULT_SONNET_MODEL",
                                            "ANTHROPIC_DEFAULT_HAIKU_MODEL"};
  const auto without = [&](Json doc, bool credentials) {
    for (const std::string& name : managed) doc["env"].erase(name);
    if (credentials) {
      doc.erase("apiKeyHelper");
      doc["env"].erase("ANTHROPIC_API_KEY");
      doc["env"].erase("ANTHROPIC_CUSTOM_HEADERS");
    }
    return doc;
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.base + " through " + std::to_string(static_cast<int>(c.through)) +
                 (c.file == earlier ? "" : " over Anthropic's service"));
    build();
    write_file(claude_file, c.file);
    bring(c.through, "claude", c.base, "claude-sonnet-4-5");
    const Json after = *json::parse(read_file(claude_file));
    EXPECT_EQ(after["env"]["ANTHROPIC_AUTH_TOKEN"], key);
    EXPECT_EQ(after.contains("apiKeyHelper"), c.kept);
    EXPECT_EQ(after["env"].contains("ANTHROPIC_API_KEY"), c.kept);
    EXPECT_EQ(after["env"].contains("ANTHROPIC_CUSTOM_HEADERS"), c.kept);
    // Nothing else changes, not even the order of the keys.
    EXPECT_EQ(json::dump(without(after, false)), json::dump(without(*json::parse(c.file), !c.kept)));
    restore_newest("claude");
    EXPECT_EQ(read_file(claude_file), c.file);
  }
}

TEST_F(EarlierCredentials, CodexSendsOnlyWhatTheWriteSetsToAnotherOrigin) {
  const std::string earlier_base = "http://127.0.0.1:1/v1";  // a closed port: nothing is asked of it
  const std::string earlier =
      "model_provider = \"custom\"\n\n[model_providers.custom]\nbase_url = \"" + earlier_base + "\"\n"
      "experimental_bearer_token = \"" + std::string(stored_key) + "\"\n"
      "http_headers = { api-key = \"earlier-secret\", x-openai-actor-authorization = \"" + earlier_base + "\" }\n"
      "env_http_headers = { X-Earlier = \"EARLIER_TOKEN\" }\n"
      "query_params = { subscription-key = \"earlier-subscription\" }\n";
  struct Case {
    Through through;
    std::string base;
    bool kept;
  };
  const Case cases[] = {
      {Through::configure, gateway.url(), false},
      {Through::link, gateway.url(), false},
      {Through::update, gateway.url(), false},
      {Through::configure, "http://127.0.0.1:1/other", true},
      {Through::update, "http://127.0.0.1:1/other/v1", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.base + " through " + std::to_string(static_cast<int>(c.through)));
    build();
    install("0.150.0");
    write_file(codex_file, earlier);
    bring(c.through, "codex", c.base, "gpt-5");
    const Json provider = written()["model_providers"]["custom"];
    const std::string base = *config::endpoint(c.base);
    EXPECT_EQ(text(provider["base_url"]), base);
    EXPECT_EQ(text(provider["experimental_bearer_token"]), key);
    // The actor header, set by the write, follows the address; every other entry only on the same origin.
    EXPECT_EQ(text(provider["http_headers"]["x-openai-actor-authorization"]), base);
    EXPECT_EQ(provider["http_headers"].size(), c.kept ? 2u : 1u);
    EXPECT_EQ(provider["http_headers"].contains("api-key"), c.kept);
    EXPECT_EQ(provider["env_http_headers"].contains("X-Earlier"), c.kept);
    EXPECT_EQ(provider["query_params"].contains("subscription-key"), c.kept);
    restore_newest("codex");
    EXPECT_EQ(read_file(codex_file), earlier);
  }
}

TEST_F(Configure, ConcurrentCodexRunsTakeTurns) {
  install("0.150.0");
  std::vector<std::string> outcomes(2);
  std::thread second;
  // The second run starts while the first one waits for the gateway.
  gateway.during = [&] { second = std::thread([&] { outcomes[1] = shown("configure", codex(key)); }); };
  outcomes[0] = shown("configure", codex(key));
  second.join();
  for (const std::string& outcome : outcomes) EXPECT_EQ(outcome.rfind("ok: {\"file\"", 0), 0u) << outcome;
  EXPECT_EQ(backups(), 2u);
}

TEST_F(Configure, PoisonedStoreAnswersTheMessage) {
  install("0.150.0");
  try {
    auto held = lock(state->codex);
    throw std::runtime_error("half done");
  } catch (const std::runtime_error&) {
  }
  EXPECT_EQ(shown("configure", codex(key)), "操作未完成，请重新打开应用。");
  EXPECT_FALSE(fs::exists(codex_file));
}

}  // namespace
}  // namespace velkaris::testing
