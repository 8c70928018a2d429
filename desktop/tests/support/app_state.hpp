#pragma once
// An application state over a temporary folder for the configuration commands: the Codex and Claude Code
// stores, a template service whose configuration service is offline, and a fake "codex" tool found
// through PATH. Commands are run in-process through the dispatcher.

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "app/dispatcher.hpp"
#include "app/links.hpp"
#include "base/locked.hpp"
#include "app/state.hpp"
#include "matching/service.hpp"
#include "network/client.hpp"
#include "support/children.hpp"
#include "support/support.hpp"
#include "templates/service.hpp"
#include "toml/document.hpp"
#include "toml/json.hpp"

namespace velkaris::testing {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

class StateFixture : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { adopt_orphans(); }

  StateFixture() {
    shell.emit = [](std::string_view, const json::Json&) {};
    shell.show_window = [] {};
    build();
  }

  // A fresh state over emptied folders: no files, no backups, no template cache, nothing detected.
  void build() {
    context.reset();
    state.reset();
    for (const fs::path& folder : {data, codex_home, claude_home, dir / "cache", dir / "bin"}) fs::remove_all(folder);
    for (const fs::path& folder : {data, codex_home, claude_home, dir / "cache"}) fs::create_directories(folder);
    versions::Places places;
    places.programs.mdfind = dir / "programs/mdfind";  // absent: Spotlight finds nothing
    places.programs.plutil = dir / "programs/plutil";
    places.tool_folders = {};
    places.app_folders = {};
    auto client = network::build_client(true);
    EXPECT_TRUE(client);
    // Nothing listens on port 1: every template request fails and only sets "offline".
    matching::Settings settings{templates::Remote{"https://127.0.0.1:1", 2s, 2s}, platform::system_clock(), places};
    auto builtin = templates::load_builtin();
    EXPECT_TRUE(builtin);
    matching::Service service(dir / "cache", templates::Loaded{*builtin, {}, {}}, std::move(*client), {}, settings);
    const fs::path root = fs::canonical(data);
    state = std::make_unique<app::AppState>(codex::Store(root, codex_file), claude::Store(root / "claude-backups", claude_file),
                                            root / "claude-desktop", std::move(service), uptime);
    context.emplace(app::Context{*state, shell, overrides, [](std::function<void()>) {}});
  }

  // Detects the installations and pins their template, as the page's first check does.
  void detect() {
    auto status = (*lock(state->matching))->refresh(std::nullopt, true, false);
    ASSERT_TRUE(status) << status.error();
  }

  void TearDown() override { expect_no_process_left(); }

  // A command-line "codex" of this version on PATH.
  void install(std::string_view version) {
    write_script(dir / "bin/codex", "[ \"$1\" = --version ] && printf 'codex-cli " + std::string(version) + "\\n'");
  }

  Result<json::Json> call(std::string_view name, const json::Json& args) {
    return app::run(*app::find_command(name), *context, args);
  }
  std::string error(std::string_view name, const json::Json& args) {
    auto answer = call(name, args);
    return answer ? "ok: " + json::dump(*answer) : answer.error();
  }

  // Delivers a configuration link as the shell would.
  void receive(std::string_view link) { app::receive(state->incoming, state->clock, shell, link); }

  // The data of a TOML text (tagged, so that types count), or the parse error.
  static json::Json toml_data(const std::string& text) {
    auto doc = toml::Document::parse(text);
    if (!doc) return doc.error();
    return toml::tagged_json(doc->table());
  }

  TempDir dir;
  const fs::path data = dir / "data", codex_home = dir / "codex", claude_home = dir / "claude";
  const fs::path codex_file = codex_home / "config.toml", claude_file = claude_home / "settings.json";
  ScopedEnv home{"HOME", (dir / "home").string()};
  ScopedEnv path{"PATH", (dir / "bin").string()};
  ScopedEnv no_proxy[7] = {{"http_proxy", std::nullopt},  {"https_proxy", std::nullopt}, {"HTTPS_PROXY", std::nullopt},
                           {"all_proxy", std::nullopt},   {"ALL_PROXY", std::nullopt},   {"no_proxy", std::nullopt},
                           {"NO_PROXY", std::nullopt}};
  // A fixed uptime: repeated link texts always fall inside the repeat window.
  platform::Clock uptime{[] { return std::chrono::nanoseconds(1h); }, platform::system_clock().now};
  platform::Shell shell;
  app::Overrides overrides;
  std::unique_ptr<app::AppState> state;
  std::optional<app::Context> context;
};

}  // namespace velkaris::testing
