#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>

#include <httplib.h>
#include <gtest/gtest.h>

#include "app/dispatcher.hpp"
#include "app/setup.hpp"
#include "support/command_fixture.hpp"
#include "support/fake_apps.hpp"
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
using namespace std::chrono_literals;

constexpr std::string_view key = "sk-desktop-key-12345";

// A gateway on 127.0.0.1 whose model listing is answered by `reply` (status and body).
class Gateway {
 public:
  using Reply = std::function<std::pair<int, std::string>()>;
  explicit Gateway(Reply reply) : reply_(std::move(reply)) {
    peer_.emplace([this](const httplib::Request& request, httplib::Response& response) {
      if (request.path != "/v1/models") {
        response.status = 404;
        return;
      }
      ++requests;
      auto [status, body] = reply_();
      response.status = status;
      response.set_content(body, "application/json");
    });
  }
  ~Gateway() { peer_.reset(); }
  std::string url() const { return peer_->url(); }
  std::atomic<int> requests{0};

 private:
  Reply reply_;
  std::optional<testing::Loopback> peer_;
};

std::string listing(const std::vector<std::string>& ids) {
  Json data = Json::array();
  for (const std::string& id : ids) data.push_back(Json{{"id", id}});
  return json::dump(Json{{"data", data}});
}

class DesktopCommands : public testing::CommandFixture {
 protected:
  DesktopCommands() {
    shell.confirm = [](const app::ConfirmDialog&) { return std::optional<bool>(true); };  // links applied
  }

  std::string call(std::string_view name, const Json& args = Json::object()) {
    auto answer = run(*find_command(name), context, args);
    return answer ? json::dump(*answer) : "error: " + answer.error();
  }
  Json state_of(std::string_view name, const Json& args = Json::object()) {
    auto answer = run(*find_command(name), context, args);
    EXPECT_TRUE(answer) << answer.error();
    return answer ? *answer : Json();
  }
  fs::path entry_path() const {
    return homes.app_support / "Claude-3p" / "configLibrary" / "8a6b4459-8b93-4dc2-a094-b734be1a9190.json";
  }
  Json entry() const { return json::parse(read_file(entry_path())).value(); }
  void set_pending(Pending pending) {
    auto slot = lock(state->incoming);
    (*slot)->pending = std::move(pending);
    ++(*slot)->generation;
  }
  Pending pending() {
    auto slot = lock(state->incoming);
    return (*slot)->pending;
  }
  static Json connection(std::string base, std::string api_key, std::string model = "claude-sonnet-4-6") {
    return {{"baseUrl", std::move(base)}, {"apiKey", std::move(api_key)}, {"model", std::move(model)}};
  }
  IncomingLink desktop_link(const std::string& base) const {
    return {config::SetupTarget::claude_desktop, {base, std::string(key), "claude-opus-4-1[1m]"}};
  }
};

TEST_F(DesktopCommands, ConfigureWithDefaultsThenKeepTheStoredKey) {
  EXPECT_EQ(state_of("claude_desktop_status")["configured"], false);
  EXPECT_EQ(call("configure_claude_desktop", {{"connection", connection("https://gw.example", "")}}),
            "error: 请输入 API 密钥。");
  EXPECT_FALSE(fs::exists(homes.app_support / "Claude-3p"));

  const Json done = state_of("configure_claude_desktop",
                             {{"connection", connection("https://gw.example/v1", std::string(key))}, {"options", nullptr}});
  EXPECT_EQ(done["configured"], true);
  EXPECT_EQ(done["models"], Json::array({"claude-sonnet-4-6"}));
  EXPECT_EQ(done["modelDiscovery"], true);
  EXPECT_EQ(done["context1m"], true);
  EXPECT_EQ(done["allowAllWebsites"], false);
  EXPECT_EQ(entry()["inferenceModels"], Json::parse(R"([{"name":"claude-sonnet-4-6","supports1m":true}])"));
  EXPECT_EQ(state_of("claude_desktop_status"), done);
  EXPECT_TRUE(fs::exists(homes.app_support / "Claude" / "claude_desktop_config.json"));
  EXPECT_EQ(std::distance(fs::directory_iterator(homes.velkaris() / "claude-desktop" / "backups"), {}), 1);

  const Json options = {{"modelDiscovery", false}, {"context1m", false}, {"models", {"claude-haiku-4"}}};
  const Json again = state_of("configure_claude_desktop",
                              {{"connection", connection("https://gw.example/", "  ")}, {"options", options}});
  EXPECT_EQ(again["apiKey"], key);
  EXPECT_EQ(again["baseUrl"], "https://gw.example");
  EXPECT_EQ(again["models"], Json::array({"claude-sonnet-4-6", "claude-haiku-4"}));
  EXPECT_EQ(again["modelDiscovery"], false);
}

// An empty key takes the stored key only for the address it was stored with; a typed key is always used.
TEST_F(DesktopCommands, TheStoredKeyGoesOnlyToItsOwnAddress) {
  constexpr std::string_view typed = "sk-typed-desktop-key-1";
  struct Case {
    std::string base, api_key, expected;  // the key written, or the refusal
  };
  const Case cases[] = {
      {"https://gw.example/v1", "", std::string(key)},
      {"https://gw.example/v1/", "", std::string(key)},
      {"https://GW.example:443", "", std::string(key)},
      {"https://gw.example:8443/v1", "", "error: 请输入此地址对应的密钥。"},
      {"http://gw.example/v1", "", "error: 请输入此地址对应的密钥。"},
      {"https://gw.example/other", " ", "error: 请输入此地址对应的密钥。"},
      {"https://other.example/v1", "", "error: 请输入此地址对应的密钥。"},
      {"https://other.example/v1", std::string(key), std::string(key)},
      {"https://gw.example/v1", std::string(typed), std::string(typed)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.base + " [" + c.api_key + "]");
    state_of("configure_claude_desktop", {{"connection", connection("https://gw.example", std::string(key))}});
    const std::string before = read_file(entry_path());
    const fs::path snapshots = homes.velkaris() / "claude-desktop" / "backups";
    const auto taken = std::distance(fs::directory_iterator(snapshots), {});
    const std::string answer = call("configure_claude_desktop", {{"connection", connection(c.base, c.api_key)}});
    if (c.expected.starts_with("error: ")) {
      EXPECT_EQ(answer, c.expected);
      EXPECT_EQ(read_file(entry_path()), before);
      EXPECT_EQ(std::distance(fs::directory_iterator(snapshots), {}), taken);  // nothing written at all
    } else {
      EXPECT_EQ(entry()["inferenceGatewayApiKey"], c.expected) << answer;
    }
  }
}

TEST_F(DesktopCommands, AnAddressTooLongOnceNormalisedIsRefused) {
  // 2,020 bytes as typed, over 6,000 once its accents are percent-encoded.
  std::string base = "https://127.0.0.1:1/";
  for (int i = 0; i < 1000; ++i) base += "\xc3\xa9";
  EXPECT_EQ(call("configure_claude_desktop", {{"connection", connection(base, std::string(key))}}),
            "error: 请输入有效的 API 地址。");
  EXPECT_FALSE(fs::exists(entry_path()));
}

TEST_F(DesktopCommands, OptionsAreCheckedAsArguments) {
  const Json base = connection("https://gw.example", std::string(key));
  EXPECT_EQ(call("configure_claude_desktop", {{"connection", base}, {"options", {{"modelDiscovery", true}}}}),
            "error: invalid args `options` for command `configure_claude_desktop`: missing field `context1m`");
  EXPECT_EQ(call("configure_claude_desktop",
                 {{"connection", base}, {"options", {{"modelDiscovery", true}, {"context1m", true}, {"models", {"gpt-5"}}}}}),
            "error: Claude 桌面版直连需要完整的 Claude 模型名称（如 claude-sonnet-4-6）；当前模型需要额外的模型映射网关。");
  EXPECT_FALSE(fs::exists(entry_path()));
}

TEST_F(DesktopCommands, IncomingIgnoresWhatIsNotADesktopLink) {
  EXPECT_EQ(call("incoming_claude_desktop"), "null");
  const IncomingLink codex{config::SetupTarget::codex, {"https://gw.example/v1", std::string(key), "gpt-5"}};
  set_pending(codex);
  EXPECT_EQ(call("incoming_claude_desktop"), "null");
  EXPECT_EQ(pending(), Pending(codex));
  set_pending(std::string("配置链接无效，请从网站重新打开。"));
  EXPECT_EQ(call("incoming_claude_desktop"), "null");
  EXPECT_FALSE(fs::exists(entry_path()));
}

TEST_F(DesktopCommands, IncomingAppliesTheLinkWithTheGatewaysClaudeModels) {
  int status = 401;
  Gateway gateway([&] {
    return std::pair{status, listing({"gpt-5", "claude-haiku-4-5", "claude-opus-4-1", "claude-3-opus"})};
  });
  const IncomingLink link = desktop_link(gateway.url());
  set_pending(link);
  EXPECT_EQ(call("incoming_claude_desktop"), "error: 无法获取模型，请检查密钥及访问权限。");
  EXPECT_EQ(pending(), Pending(link));

  // The current options are kept: discovery off stays off.
  write_file(entry_path(), R"({"modelDiscoveryEnabled": false, "coworkEgressAllowedHosts": ["*"]})");
  status = 200;
  const Json done = state_of("incoming_claude_desktop");
  EXPECT_EQ(done["configured"], true);
  EXPECT_EQ(done["models"], Json::array({"claude-opus-4-1", "claude-haiku-4-5"}));
  EXPECT_EQ(done["modelDiscovery"], false);
  EXPECT_EQ(done["context1m"], true);
  EXPECT_EQ(done["allowAllWebsites"], false);
  EXPECT_EQ(done["apiKey"], key);
  EXPECT_TRUE(std::holds_alternative<std::monostate>(pending()));
  EXPECT_EQ(call("incoming_claude_desktop"), "null");
  EXPECT_EQ(gateway.requests, 2);
}

TEST_F(DesktopCommands, IncomingDropsALinkOvertakenDuringTheListing) {
  Gateway gateway([&] {
    set_pending(std::string("newer"));
    return std::pair{200, listing({"claude-opus-4"})};
  });
  set_pending(desktop_link(gateway.url()));
  EXPECT_EQ(call("incoming_claude_desktop"), "null");
  EXPECT_EQ(pending(), Pending(std::string("newer")));
  EXPECT_FALSE(fs::exists(entry_path()));
}

TEST_F(DesktopCommands, IncomingAsksBeforeTheGateway) {
  Gateway gateway([] { return std::pair{200, listing({"claude-opus-4"})}; });
  const IncomingLink link = desktop_link(gateway.url());
  std::vector<app::ConfirmDialog> shown;
  std::optional<bool> answer;
  std::function<void()> during;
  shell.confirm = [&](const app::ConfirmDialog& dialog) {
    shown.push_back(dialog);
    if (during) std::exchange(during, nullptr)();
    return answer;
  };

  set_pending(link);
  EXPECT_EQ(call("incoming_claude_desktop"), "error: 确认操作未完成。");  // no answer: the link stays
  EXPECT_EQ(pending(), Pending(link));
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0].title, "应用配置链接");
  EXPECT_EQ(shown[0].message,
            "配置链接要将 Claude 桌面版 指向网关 " + gateway.url() + "，模型为 claude-opus-4-1[1m]。是否应用？");

  answer = true;
  during = [&] { set_pending(std::string("newer")); };  // a newer link wins
  EXPECT_EQ(call("incoming_claude_desktop"), "null");
  EXPECT_EQ(pending(), Pending(std::string("newer")));

  set_pending(link);
  answer = false;  // declined: the link is dropped
  EXPECT_EQ(call("incoming_claude_desktop"), "null");
  EXPECT_TRUE(std::holds_alternative<std::monostate>(pending()));
  EXPECT_EQ(gateway.requests, 0);
  EXPECT_FALSE(fs::exists(entry_path()));
}

TEST_F(DesktopCommands, IncomingRefusesMoreThanTwoHundredModels) {
  std::vector<std::string> ids;
  for (int i = 0; i < 210; ++i) ids.push_back("claude-sonnet-" + std::to_string(i));
  for (int i = 0; i < 40; ++i) ids.push_back("other-" + std::to_string(i));
  Gateway gateway([&] { return std::pair{200, listing(ids)}; });
  const IncomingLink link = desktop_link(gateway.url());
  set_pending(link);
  EXPECT_EQ(call("incoming_claude_desktop"), "error: 桌面版模型列表最多支持 200 个模型。");
  EXPECT_EQ(pending(), Pending(link));
  EXPECT_FALSE(fs::exists(entry_path()));
}

TEST_F(DesktopCommands, InstallationFindsTheAppWhereTheDesktopRegistersIt) {
  const std::string absent = R"({"installed":false,"platform":"linux","runtimeMissing":false})";
  const std::string present = R"({"installed":true,"platform":"linux","runtimeMissing":false})";
  EXPECT_EQ(call("claude_desktop_installation"), absent);
  // A macOS bundle and a folder named like an AppImage are nothing on Linux.
  write_file(homes.home / "Applications" / "Claude.app" / "Contents" / "Info.plist", "");
  write_file(homes.home / "Applications" / "Claude.app" / "Contents" / "MacOS" / "Claude", "");
  fs::create_directories(homes.home / "Applications" / "Claude.AppImage");
  EXPECT_EQ(call("claude_desktop_installation"), absent);
  testing::write_script(homes.home / "Applications" / "Claude-1.22209.3-x86_64.AppImage", "exit 0");
  EXPECT_EQ(call("claude_desktop_installation"), present);
  fs::remove_all(homes.home / "Applications");
  // The package's tree below the state's system root.
  testing::claude_package(homes.system);
  EXPECT_EQ(call("claude_desktop_installation"), present);
}

}  // namespace
}  // namespace velkaris::app
