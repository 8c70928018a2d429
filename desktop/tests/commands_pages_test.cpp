/*
 * Checks the commands that open web pages and those that only answer a message on this platform.
 * The fixture's opener records the address before it accepts or refuses, and answers are compared
 * as text. One table links commands to their arguments, page and failure message and serves both
 * the opening test and the address test. The last test checks that diagnostics respects a poisoned
 * Codex lock.
 */
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "installers/installers.hpp"
#include "app/dispatcher.hpp"
#include "app/setup.hpp"
#include "support/command_fixture.hpp"
#include "support/homes.hpp"

namespace velkaris::app {
namespace {

using json::Json;

// Commands run against a shell whose opener records the addresses, or refuses them all.
class Pages : public testing::CommandFixture {
 protected:
  Pages() {
    shell.open_uri = [this](std::string_view uri) -> Status {
      opened.emplace_back(uri);
      // The address is already recorded here, so a refused attempt counts as well.
      if (refuse) return fail("no handler");
      return {};
    };
  }

  std::string call(std::string_view name, const Json& args = Json::object()) {
    auto answer = run(*find_command(name), context, args);
    return answer ? "ok: " + json::dump(*answer) : answer.error();
  }

  std::vector<std::string> opened;
  bool refuse = false;
};

struct Opener {
  std::string command;
  Json args;
  // Only a view: the address it points to must outlive the table, which lasts until the program
  // ends.
  std::string_view page;
  std::string failure;
};

// The tests run on Linux: the install buttons lead to the apps' Linux installation pages.
const std::vector<Opener>& openers() {
  const installers::DownloadPages& linux = installers::linux_downloads;
  // Built on the first call and shared afterwards. Both values of directDownload are listed
  // because they lead to the same page here.
  static const std::vector<Opener> all{
      {"open_chatgpt_installer", {{"directDownload", false}}, linux.chatgpt, "无法打开 ChatGPT 下载页面。"},
      {"open_chatgpt_installer", {{"directDownload", true}}, linux.chatgpt, "无法打开 ChatGPT 下载页面。"},
      {"open_claude_installer", Json::object(), installers::claude_code_setup, "无法打开 Claude Code 安装指南。"},
      {"open_claude_desktop_installer", Json::object(), linux.claude_desktop,
       "无法打开 Claude 桌面版下载链接，请访问 " + std::string(linux.claude_desktop) + "。"},
      {"open_wallet", Json::object(), installers::wallet_page, "无法打开充值页面。"},
  };
  return all;
}

TEST_F(Pages, OpenersHandTheirPageToTheShell) {
  for (const Opener& o : openers()) {
    // Emptied for each row, so the count below belongs to one command.
    opened.clear();
    refuse = false;
    EXPECT_EQ(call(o.command, o.args), "ok: null") << o.command;
    refuse = true;
    EXPECT_EQ(call(o.command, o.args), o.failure) << o.command;
    // One entry comes from the accepted call and one from the refused call, both with the same
    // address.
    EXPECT_EQ(opened, std::vector<std::string>(2, std::string(o.page))) << o.command;
  }
  // A shell without an opener is a failure to open, not a crash.
  shell.open_uri = nullptr;
  EXPECT_EQ(call("open_wallet"), "无法打开充值页面。");
}

TEST_F(Pages, PageAddressesEndInTheirFixedPaths) {
  EXPECT_TRUE(installers::macos_downloads.chatgpt.ends_with("/mirror/arm64/ChatGPT_aarch64.dmg"));
  EXPECT_TRUE(installers::claude_code_setup.ends_with("/docs/en/setup"));
  EXPECT_TRUE(installers::macos_downloads.claude_desktop.ends_with("/latest/mac"));
  EXPECT_TRUE(installers::wallet_page.ends_with("/wallet"));
  for (const Opener& o : openers()) EXPECT_TRUE(o.page.starts_with("https://")) << o.page;
  // The table holds only the Linux pages, so the macOS addresses need their own check.
  for (std::string_view page : {installers::macos_downloads.chatgpt, installers::macos_downloads.claude_desktop}) {
    EXPECT_TRUE(page.starts_with("https://")) << page;
  }
}

TEST_F(Pages, EachPlatformHasItsOwnDownloadPages) {
  // Compares addresses, not contents: the function must return a reference to the constant itself.
  EXPECT_EQ(&installers::downloads_for("macos"), &installers::macos_downloads);
  EXPECT_EQ(&installers::downloads_for("linux"), &installers::linux_downloads);
  // Linux never gets a macOS disk image.
  for (std::string_view page : {installers::linux_downloads.chatgpt, installers::linux_downloads.claude_desktop}) {
    EXPECT_FALSE(page.ends_with(".dmg")) << page;
    EXPECT_EQ(page.find("/mac"), std::string_view::npos) << page;
  }
}

TEST_F(Pages, WindowsOnlyCommandsAnswerTheirMessage) {
  EXPECT_EQ(call("open_claude_desktop_offline_installer"), "Claude 桌面版组件修复目前仅支持 Windows x64 和 ARM64。");
  EXPECT_EQ(call("windows_diagnostics", {{"baseUrl", "https://gw.example"}}), "快速排查仅支持 Windows。");
  // The address is checked before the platform: an invalid one gets its own message instead of the
  // Windows-only answer above.
  EXPECT_EQ(call("windows_diagnostics", {{"baseUrl", "not an address"}}), "请输入有效的 API 地址。");
  EXPECT_EQ(call("windows_diagnostics"), "missing required key `baseUrl` for command `windows_diagnostics`");
  EXPECT_EQ(call("open_chatgpt_installer"), "missing required key `directDownload` for command `open_chatgpt_installer`");
  // A string is not converted to a boolean; the message names the key, the command and the value
  // received.
  EXPECT_EQ(call("open_chatgpt_installer", {{"directDownload", "yes"}}),
            "invalid args `directDownload` for command `open_chatgpt_installer`: invalid type: string \"yes\", "
            "expected a boolean");
  // open_chatgpt_installer does open a page when its arguments are valid, so this shows that
  // argument errors stop it earlier.
  EXPECT_TRUE(opened.empty());
}

TEST_F(Pages, DiagnosticsTakesTheCodexLock) {
  try {
    // The exception destroys this guard during unwinding, which leaves the lock poisoned. The
    // catch below then lets the test go on.
    auto held = lock(state->codex);
    throw std::runtime_error("a holder fails");
  } catch (const std::runtime_error&) {
  }
  // With this valid address the command otherwise gives its Windows-only message, so the poisoned
  // text proves that it takes the lock first.
  EXPECT_EQ(call("windows_diagnostics", {{"baseUrl", "https://gw.example"}}), poisoned_message);
}

}  // namespace
}  // namespace velkaris::app
