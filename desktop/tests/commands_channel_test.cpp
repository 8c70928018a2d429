#include <atomic>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <httplib.h>

#include "app/dispatcher.hpp"
#include "base/locked.hpp"
#include "app/setup.hpp"
#include "support/command_fixture.hpp"
#include "support/loopback.hpp"
#include "support/homes.hpp"
#include "support/support.hpp"

namespace velkaris::app {
namespace {

using json::Json;
using testing::Homes;
using testing::read_file;
using testing::write_file;
namespace fs = std::filesystem;

std::string gateway_file(std::string_view provider, std::string_view base_url = "https://gw.example/v1",
                         std::string_view token = "sk-stored-key-12345") {
  return "# mine\nmodel = \"gpt-5\"\nmodel_provider = \"" + std::string(provider) +
         "\"  # keep\n\n[model_providers.custom]\nname = \"custom\"\nbase_url = \"" + std::string(base_url) +
         "\"\nexperimental_bearer_token = \"" + std::string(token) + "\"\n";
}

// A state over prepared homes whose spawned tasks are kept, not run, until the test runs them.
class Channel : public testing::CommandFixture {
 protected:
  Channel()
      : CommandFixture([](testing::Homes& homes, Overrides& overrides) {
          homes.set("PATH", (homes.root / "bin").string());
          overrides.template_service = "https://127.0.0.1:9";  // refused at once: templates stay built in
        }) {}

  Result<Json> call(const Json& args) {
    Context context{*state, shell, overrides, [this](std::function<void()> task) { tasks.push_back(std::move(task)); }};
    return run(*find_command("switch_channel"), context, args);
  }
  static Json codex(std::string_view channel) { return Json{{"tool", "codex"}, {"channel", channel}}; }
  // Picks a Codex version by hand, so that the sync finds a client version and a template.
  void select_version() {
    auto service = lock(state->matching);
    ASSERT_TRUE(service);
    ASSERT_TRUE((*service)->refresh(versions::Selection{versions::Manual{"cli", "0.150.0", std::nullopt}}, false, false));
  }
  void run_tasks() {
    for (auto& task : tasks) task();
    tasks.clear();
  }

  std::vector<std::function<void()>> tasks;
  fs::path file = homes.codex / "config.toml";
};

TEST_F(Channel, RefusalsLeaveTheFileAndStartNothing) {
  const std::string no_api = "请先完成 API 密钥配置。";
  const struct {
    std::string content;
    Json args;
    std::string expected;
  } cases[] = {
      {gateway_file("openai"), {{"tool", "claude"}, {"channel", "api"}}, "Claude Code 不支持此通道切换。"},
      {gateway_file("openai"), codex("API"), "模型通道无效。"},
      {gateway_file("openai"), codex(" api"), "模型通道无效。"},
      {gateway_file("openai"), codex("gateway"), "模型通道无效。"},
      {"model = \"gpt-5\"\n", codex("api"), no_api},
      {gateway_file("openai", "https://gw.example/v1", "bad key"), codex("api"), no_api},
      {gateway_file("openai", "ftp://gw.example"), codex("api"), no_api},
      {"profile = \"work\"\n" + gateway_file("openai"), codex("official"),
       "检测到默认 profile，请选择对应的 .config.toml 文件。"},
      {"model = [\n", codex("official"), "配置不是有效的 TOML，未修改任何配置。"},
  };
  for (const auto& c : cases) {
    write_file(file, c.content);
    auto answer = call(c.args);
    EXPECT_EQ(answer ? "ok: " + json::dump(*answer) : answer.error(), c.expected) << json::dump(c.args);
    EXPECT_EQ(read_file(file), c.content);
    EXPECT_TRUE(tasks.empty());
  }
}

TEST_F(Channel, ToTheGatewayWritesOnceAndAlwaysStartsASync) {
  write_file(file, gateway_file("openai"));
  const Json expected_changed = {{"file", file.string()}, {"changed", true}};
  EXPECT_EQ(call(codex("api")), Result<Json>(expected_changed));
  EXPECT_EQ(read_file(file), gateway_file("custom"));  // only the value changed, its comment stays
  EXPECT_EQ(testing::mode_of(file), 0600u);
  EXPECT_EQ(tasks.size(), 1u);

  // Nothing to change: no write, and still a sync.
  const auto written = fs::last_write_time(file);
  const Json expected_same = {{"file", file.string()}, {"changed", false}};
  EXPECT_EQ(call(codex("api")), Result<Json>(expected_same));
  EXPECT_EQ(fs::last_write_time(file), written);
  EXPECT_EQ(tasks.size(), 2u);

  // The syncs find no Codex version and end without writing.
  run_tasks();
  EXPECT_EQ(read_file(file), gateway_file("custom"));
  EXPECT_FALSE(fs::exists(homes.velkaris() / "backups") && !fs::is_empty(homes.velkaris() / "backups"));
}

TEST_F(Channel, ToTheOfficialAccount) {
  write_file(file, gateway_file("custom"));
  const Json changed = {{"file", file.string()}, {"changed", true}};
  EXPECT_EQ(call(codex("official")), Result<Json>(changed));
  EXPECT_EQ(read_file(file), gateway_file("openai"));
  EXPECT_TRUE(tasks.empty());
  EXPECT_EQ(call(codex("official")), Result<Json>(Json{{"file", file.string()}, {"changed", false}}));
}

TEST_F(Channel, OfficialOnAFileThatDoesNotExistYetMakesThePrivateDirectory) {
  ASSERT_FALSE(fs::exists(homes.codex));
  EXPECT_EQ(call(codex("official")), Result<Json>(Json{{"file", file.string()}, {"changed", true}}));
  EXPECT_EQ(read_file(file), "model_provider = \"openai\"\n");
  EXPECT_EQ(testing::mode_of(homes.codex), 0700u);
}

// A loopback gateway serving `catalog` (by default one that lists one model).
class Gateway {
 public:
  explicit Gateway(std::string catalog = R"({"models":[)" + testing::codex_model("gw-model") + "]}") {
    peer_.emplace([this, catalog = std::move(catalog)](const httplib::Request& request, httplib::Response& response) {
      ++asked;
      if (request.get_header_value("Authorization") != "Bearer sk-stored-key-12345") {
        response.status = 401;
        return;
      }
      response.set_content(catalog, "application/json");
    });
  }
  ~Gateway() { peer_.reset(); }
  std::string url() const { return peer_->url("/v1"); }
  std::atomic<int> asked{0};

 private:
  std::optional<testing::Loopback> peer_;
};

TEST_F(Channel, TheSyncJoinsTheGatewayCatalogOnceAndOnlyForItsOwnRevision) {
  Gateway gateway;
  select_version();
  write_file(file, gateway_file("openai", gateway.url()));
  ASSERT_TRUE(call(codex("api")));
  ASSERT_TRUE(call(codex("api")));  // changes nothing; its sync shares the first one's revision
  ASSERT_EQ(tasks.size(), 2u);
  run_tasks();

  // The sync's plan sets `model_provider` whole (its trailing comment goes) and joins the managed catalog.
  const std::string after = read_file(file);
  EXPECT_NE(after.find("model_provider = \"custom\"\n"), std::string::npos) << after;
  EXPECT_NE(after.find("model_catalog_json = \"" + (homes.codex / "models_cache_qor.json").string() + "\""),
            std::string::npos) << after;
  EXPECT_NE(read_file(homes.codex / "models_cache_qor.json").find("gw-model"), std::string::npos);
  // The first sync wrote; the second found the file changed since its switch and wrote nothing more.
  EXPECT_EQ(gateway.asked.load(), 2);
  EXPECT_FALSE(fs::exists(homes.velkaris() / "backups") && !fs::is_empty(homes.velkaris() / "backups"));

  // Back to the official account: the user's own catalog setting (none) comes back.
  EXPECT_EQ(call(codex("official")), Result<Json>(Json{{"file", file.string()}, {"changed", true}}));
  std::string official = gateway_file("openai", gateway.url());
  official.erase(official.find("  # keep"), 8);
  EXPECT_EQ(read_file(file), official);
}

TEST_F(Channel, ACatalogCodexCannotReadLeavesTheSwitchAsItIs) {
  Gateway gateway(R"({"models":[{"slug":"gw-model","display_name":"GW","visibility":"list","supported_in_api":true}]})");
  select_version();
  write_file(file, gateway_file("openai", gateway.url()));
  ASSERT_TRUE(call(codex("api")));
  run_tasks();
  EXPECT_EQ(gateway.asked.load(), 1);
  EXPECT_EQ(read_file(file), gateway_file("custom", gateway.url()));
  EXPECT_FALSE(fs::exists(homes.codex / "models_cache_qor.json"));
  // The sync ended as on a failed fetch, before it prepared anything.
  EXPECT_TRUE((*lock(state->codex))->plans.empty());
}

TEST_F(Channel, AnUnreachableGatewayLeavesTheSwitchAsItIs) {
  select_version();
  write_file(file, gateway_file("openai", "http://127.0.0.1:9/v1"));
  ASSERT_TRUE(call(codex("api")));
  run_tasks();
  EXPECT_EQ(read_file(file), gateway_file("custom", "http://127.0.0.1:9/v1"));
}

}  // namespace
}  // namespace velkaris::app
