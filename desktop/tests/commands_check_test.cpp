/*
 * Exercises the `check`, `update_template` and `models` commands for both tools, with servers on
 * the loopback address as gateway or template service and shell scripts as installed `claude`
 * tools. Before running a command, a test calls serve() to fix what is detected, which service is
 * asked and which certificate authority is accepted. The command then runs through call(), or
 * through shown(), which gives "ok: " and the JSON on success and the bare message on failure. The
 * servers log their requests, so tests also check how often they were asked, and with what key and
 * version.
 */
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <httplib.h>

#include "app/commands.hpp"
#include "base/text.hpp"
#include "support/loopback.hpp"
#include "support/authority.hpp"
#include "support/children.hpp"
#include "support/command_fixture.hpp"
#include "support/fake_apps.hpp"
#include "support/support.hpp"

namespace velkaris::app {
namespace {

using json::Json;
using testing::ScopedEnv;
using testing::TempDir;
using testing::write_file;
using testing::write_script;
namespace fs = std::filesystem;

// The peers answer whatever key they are sent, so tests compare this one with the logged headers.
constexpr std::string_view key = "sk-velkaris-test-0123456789";

// A peer on 127.0.0.1 (plain, or over TLS with a test authority) answering GET of one path with a fixed
// body, and POST with 500; it notes every request.
class Peer {
 public:
  // The handlers copy `path` and `body` because they go on answering after the constructor
  // returns. `authority` is used only here, to choose between a TLS and a plain server.
  Peer(std::string path, std::string body, const testing::TestAuthority* authority = nullptr)
      : peer_([this, path, body](const httplib::Request& request, httplib::Response& response) {
      // Noted before the path is checked, so a request answered with 404 counts in seen() as well.
      note(request);
      if (request.path != path) {
        response.status = 404;
        return;
      }
      response.set_content(body, "application/json");
    }, authority ? authority->tls_server() : std::make_unique<httplib::Server>(),
    [this](const httplib::Request& request, httplib::Response& response) {
      note(request);
      response.status = 500;
    }) {}
  std::string url() const { return peer_.url(); }
  // Returns a copy, so the caller can read it without the lock while the server goes on noting
  // requests.
  std::vector<httplib::Request> seen() const {
    std::lock_guard held(mutex_);
    return seen_;
  }

 private:
  void note(const httplib::Request& request) {
    std::lock_guard held(mutex_);
    seen_.push_back(request);
  }

  // Guards `seen_`, which the server's thread fills while the test reads it; mutable so that
  // seen() can be const.
  mutable std::mutex mutex_;
  std::vector<httplib::Request> seen_;
  testing::Loopback peer_;  // last: it answers from its thread until it is gone, before the members above
};

// The part of a Claude Code status that stays the same whichever version is found. It is compared
// as text, so field order counts, and it starts without a comma because claude_answer adds one.
const std::string fixed_answer_tail =
    R"("selection":{"mode":"auto"},"template":{"id":"claude-builtin","version":"1.0.0","digest":"claude-v1"},)"
    R"("latestTemplate":null,"templateUpdateAvailable":false,"offline":false,"needsSelection":false,)"
    R"("modelClientVersion":"claude"})";

// Every suite here runs on fresh homes; a test states the detection and the services it asks with serve().
class Check : public testing::CommandFixture {};
using ClaudeCheck = Check;
using UpdateTemplate = Check;
using CodexCheck = Check;
using CodexModels = Check;
using ClaudeModels = Check;

// An empty version stands for no accepted tool and gives an empty list; "2.0.14" gives one
// installation with the id claude-cli.
std::string claude_answer(std::string_view version) {
  const std::string installations =
      version.empty() ? "[]" : R"([{"id":"claude-cli","kind":"claude","runtimeVersion":")" + std::string(version) + "\"}]";
  return R"({"installations":)" + installations + "," + fixed_answer_tail;
}

TEST_F(ClaudeCheck, FirstCandidateWithAClaudeCodeVersionWins) {
  TempDir dir;
  auto tool = [&](const char* name, const char* body) { return write_script(dir / name, body).string(); };
  const std::string good = tool("good", "printf '2.0.14 (Claude Code)\\n'");
  // Blanks around the line are accepted and do not end up in the version.
  const std::string later = tool("later", "echo '  3.1.0 (Claude Code)  '");
  // From here on, tools that must be passed over: text before the version, only two numbers, no
  // suffix, the right text with a failing exit status, and a file that does not exist.
  const std::string named = tool("named", "echo 'Claude Code 2.0.14 (Claude Code)'");
  const std::string short_version = tool("short", "echo '2.0 (Claude Code)'");
  const std::string plain = tool("plain", "echo '2.0.14'");
  const std::string failing = tool("failing", "echo '2.0.14 (Claude Code)'; exit 3");
  const std::string missing = (dir / "missing").string();
  struct Case {
    std::vector<std::string> candidates;
    std::string_view version;  // empty: none accepted
  };
  // Position decides, not the higher version: in the first row 2.0.14 wins although 3.1.0 follows
  // it, and the second row swaps the two.
  const Case cases[] = {
      {{missing, named, short_version, plain, failing, good, later}, "2.0.14"},
      {{later, good}, "3.1.0"},
      {{missing, named, short_version, plain, failing}, ""},
      {{}, ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(json::dump(commands::claude_status(c.candidates)), claude_answer(c.version)) << c.version;
  }
}

TEST_F(ClaudeCheck, CandidatesInOrder) {
  // The bare name comes first and leaves the search to PATH; the fixed places are tried only after
  // it.
  EXPECT_EQ(commands::claude_candidates(), (std::vector<std::string>{"claude", (homes.home / ".local/bin/claude").string(),
                                                           "/opt/homebrew/bin/claude", "/usr/local/bin/claude"}));
}

TEST_F(ClaudeCheck, CommandFindsThePathToolBeforeTheHomeOne) {
  serve();
  TempDir bin;
  // The two scripts print different versions, so the answer shows which one was run.
  write_script(bin / "claude", "echo '1.2.3 (Claude Code)'");
  write_script(homes.home / ".local/bin/claude", "echo '9.9.9 (Claude Code)'");
  // For Claude Code the selection has no effect: this id matches no installation, yet the expected
  // answer keeps the mode "auto".
  const Json args = {{"tool", "claude"}, {"selection", {{"mode", "installed"}, {"id", "x"}}}, {"force", true}};
  {
    ScopedEnv path("PATH", bin.path().string());
    EXPECT_EQ(shown("check", args), "ok: " + claude_answer("1.2.3"));
  }
  // This folder was never created, so the bare name finds nothing and the tool under the home
  // folder is next.
  ScopedEnv path("PATH", (bin / "empty").string());
  EXPECT_EQ(shown("check", args), "ok: " + claude_answer("9.9.9"));
}

TEST_F(UpdateTemplate, ClaudeCodeHasNone) {
  serve();
  EXPECT_EQ(shown("update_template", {{"tool", "claude"}}), "Claude Code 使用内置映射。");
}

// One command-line installation, already marked as detected, so tests can count on client version
// 0.200.0.
versions::Detector detected_cli() {
  versions::Detector detector;
  detector.installations = {{"cli", "cli", "0.200.0", std::nullopt}};
  detector.detected = true;
  return detector;
}

TEST_F(CodexCheck, RefreshesWithTheSelectionAsSent) {
  serve(detected_cli());
  // No selection is sent, and the only installation gets chosen.
  auto status = call("check", {{"tool", "codex"}, {"force", false}});
  ASSERT_TRUE(status) << status.error();
  EXPECT_EQ((*status)["modelClientVersion"], "0.200.0");
  EXPECT_EQ((*status)["offline"], true);  // the configuration service cannot be reached
  EXPECT_EQ((*status)["selection"], Json({{"mode", "installed"}, {"id", "cli"}}));

  // An unknown id is refused and not remembered: the next call, with a null selection, still gives
  // the earlier one.
  EXPECT_EQ(shown("check", {{"tool", "codex"}, {"selection", {{"mode", "installed"}, {"id", "gone"}}}, {"force", true}}),
            "请选择有效的已安装版本。");
  auto again = call("check", {{"tool", "codex"}, {"selection", nullptr}, {"force", false}});
  ASSERT_TRUE(again) << again.error();
  EXPECT_EQ((*again)["selection"], (*status)["selection"]);

  // A manual version need not be among the installations; it becomes the client version as it is.
  auto manual = call("check", {{"tool", "codex"},
                                   {"selection", {{"mode", "manual"}, {"kind", "cli"}, {"runtimeVersion", "0.300.1"}, {"appVersion", nullptr}}},
                                   {"force", false}});
  ASSERT_TRUE(manual) << manual.error();
  EXPECT_EQ((*manual)["modelClientVersion"], "0.300.1");
}

TEST_F(CodexCheck, FindsTheLinuxDesktopAppWithItsVersionsAndSelectsIt) {
  const fs::path tool = testing::chatgpt_package(homes.system, "usr/lib64", "0.160.0");
  testing::package_database(homes.root / "bin/rpm", "26.1217.40110");
  // PATH holds only this folder, so the `rpm` found is the fake one written above. serve() gets no
  // detector here, so the app has to be found by searching.
  homes.set("PATH", (homes.root / "bin").string());
  serve();
  auto status = call("check", {{"tool", "codex"}, {"force", false}});
  ASSERT_TRUE(status) << status.error();
  // The id is a hash of the tool's canonical path, so links are resolved first and the same place
  // gives the same id.
  const std::string id = "desktop:" + text::sha256_hex(fs::canonical(tool).string());
  EXPECT_EQ((*status)["installations"],
            Json::array({{{"id", id}, {"kind", "desktop"}, {"runtimeVersion", "0.160.0"}, {"appVersion", "26.1217.40110"}}}));
  EXPECT_EQ((*status)["selection"], Json({{"mode", "installed"}, {"id", id}}));
  EXPECT_EQ((*status)["modelClientVersion"], "0.160.0");
  // Sends the id back as a selection. Only the "ok:" is compared, since the content was checked
  // above.
  EXPECT_EQ(shown("check", {{"tool", "codex"}, {"selection", {{"mode", "installed"}, {"id", id}}}, {"force", true}})
                .substr(0, 3),
            "ok:");
}

TEST_F(CodexCheck, ForceAsksTheServiceAgain) {
  TempDir dir;
  testing::TestAuthority authority(dir.path());
  // An empty body is no template, but the requests are still counted, and that is all this test
  // needs.
  Peer service("/", "", &authority);
  serve(detected_cli(), service.url(), authority.file);
  const Json unforced = {{"tool", "codex"}, {"force", false}};
  ASSERT_TRUE(call("check", unforced));
  EXPECT_EQ(service.seen().size(), 1u);
  // The first call brought no template, yet an unforced call does not ask again; only `force`
  // makes the count go from 1 to 2.
  ASSERT_TRUE(call("check", unforced));
  EXPECT_EQ(service.seen().size(), 1u);
  ASSERT_TRUE(call("check", {{"tool", "codex"}, {"force", true}}));
  EXPECT_EQ(service.seen().size(), 2u);
}

TEST_F(CodexCheck, UpdateTemplateReportsTheUnreachableService) {
  serve(detected_cli());
  // Here the unreachable service is an error, whereas `check` still answers and reports `offline`.
  EXPECT_EQ(shown("update_template", {{"tool", "codex"}}), "无法获取最新模板，请稍后重试。");
}

// gpt-5 appears twice; the list must name it once, in its first place.
constexpr const char* catalog =
    R"({"models":[{"slug":"gpt-5","visibility":"list","supported_in_api":true},)"
    R"({"slug":"gpt-5-mini","visibility":"list","supported_in_api":true},)"
    R"({"slug":"gpt-5","visibility":"list","supported_in_api":true}]})";

TEST_F(CodexModels, ListsTheGatewayCatalogForTheClientVersion) {
  serve(detected_cli());
  Peer gateway("/v1/models", catalog);
  // The address has no path, while the peer answers only /v1/models, so the command has to add
  // that part.
  const Json args = {{"tool", "codex"}, {"apiKey", key}, {"baseUrl", gateway.url()}};
  EXPECT_EQ(shown("models", args), R"(ok: ["gpt-5","gpt-5-mini"])");
  ASSERT_EQ(gateway.seen().size(), 1u);
  // Copied, because seen() returns a temporary that is gone at the end of the statement.
  const httplib::Request request = gateway.seen()[0];
  EXPECT_EQ(request.get_param_value("client_version"), "0.200.0");
  EXPECT_EQ(request.get_header_value("Authorization"), "Bearer " + std::string(key));
}

TEST_F(CodexModels, RefusalsBeforeAnyRequest) {
  Peer gateway("/v1/models", catalog);
  {
    serve();  // nothing detected, no manual version
    EXPECT_EQ(shown("models", {{"tool", "codex"}, {"apiKey", key}, {"baseUrl", gateway.url()}}),
              "未识别到内核版本，请先选择 Codex 版本。");
  }
  serve(detected_cli());
  // Stores a key for a different address than the one asked below.
  write_file(homes.codex / "config.toml",
             "[model_providers.custom]\nbase_url = \"https://old.example/v1\"\nexperimental_bearer_token = \"" +
                 std::string(key) + "\"\n");
  // An empty key means the stored one, but that belongs to another address, so the command asks
  // for a key and does not send the old one to the new gateway.
  EXPECT_EQ(shown("models", {{"tool", "codex"}, {"apiKey", ""}, {"baseUrl", gateway.url()}}),
            "请输入此地址对应的密钥。");
  EXPECT_EQ(shown("models", {{"tool", "codex"}, {"apiKey", key}, {"baseUrl", "not an address"}}),
            "请输入有效的 API 地址。");
  // Covers all three refusals, as the same peer was up from the start.
  EXPECT_TRUE(gateway.seen().empty());
}

TEST_F(ClaudeModels, ListsTheGatewayModelsWithTheStoredKey) {
  serve();
  Peer gateway("/v1/models", R"({"data":[{"id":"claude-b"},{"id":"claude-a"},{"id":"claude-b"}]})");
  // Here the stored address is the gateway's own, so the empty key sent below is filled in from
  // these settings.
  write_file(homes.claude / "settings.json", R"({"env":{"ANTHROPIC_BASE_URL":")" + gateway.url() +
                                                     R"(","ANTHROPIC_AUTH_TOKEN":")" + std::string(key) + "\"}}");
  // The gateway's order is kept, not sorted, and the second claude-b is dropped.
  EXPECT_EQ(shown("models", {{"tool", "claude"}, {"apiKey", ""}, {"baseUrl", gateway.url()}}),
            R"(ok: ["claude-b","claude-a"])");
  ASSERT_EQ(gateway.seen().size(), 1u);
  EXPECT_EQ(gateway.seen()[0].get_header_value("x-api-key"), key);
}

TEST_F(ClaudeModels, AnHttpsGatewayIsTrustedThroughTheTestAuthority) {
  TempDir dir;
  testing::TestAuthority authority(dir.path());
  Peer gateway("/v1/models", R"({"data":[{"id":"claude-a"}]})", &authority);
  const Json args = {{"tool", "claude"}, {"apiKey", key}, {"baseUrl", gateway.url()}};
  {
    serve();
    // The test authority is not known yet, so the TLS connection fails and the user sees only the
    // general message.
    EXPECT_EQ(shown("models", args), "模型列表获取失败，请稍后重试。");
  }
  // Same gateway and arguments as before; the authority file is what makes the difference. No
  // template service is needed for this list, so its address may lead nowhere.
  serve({}, "https://127.0.0.1:1", authority.file);
  EXPECT_EQ(shown("models", args), R"(ok: ["claude-a"])");
}

}  // namespace
}  // namespace velkaris::app
