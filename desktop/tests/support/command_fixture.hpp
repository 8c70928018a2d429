#pragma once
// The fixture of the command suites: fresh homes, the application state setup builds from them, a
// scripted shell (nothing answered until a test says so) and the context the commands run in, with
// every task run at once. Suites that ask the configuration service or a gateway replace the state's
// template service with one of a given detection (`serve`) and may run commands by name (`call`, `shown`).

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "app/dispatcher.hpp"
#include "app/links.hpp"
#include "app/setup.hpp"
#include "network/client.hpp"
#include "support/children.hpp"
#include "support/homes.hpp"
#include "templates/service.hpp"
#include "toml/document.hpp"
#include "toml/json.hpp"

namespace velkaris::testing {

class CommandFixture : public ::testing::Test {
 protected:
  CommandFixture() : CommandFixture([](Homes&, app::Overrides&) {}) {}
  // `before_setup` prepares the homes' environment and the overrides that setup reads.
  explicit CommandFixture(const std::function<void(Homes&, app::Overrides&)>& before_setup)
      : state((overrides.system_root = homes.system, before_setup(homes, overrides), made(overrides))),
        context{*state, shell, overrides, [](std::function<void()>) {}} {}

  // Replaces the template service with one that has `detector`'s detection, looks for installations only
  // in the homes and their system root, and asks the configuration service at `service` (by default one
  // that never answers), trusting `ca_file` as every client does. No proxy is used from here on.
  void serve(versions::Detector detector = {}, std::string service = "https://127.0.0.1:1",
             std::optional<std::filesystem::path> ca_file = std::nullopt) {
    for (const char* name : {"http_proxy", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY", "no_proxy", "NO_PROXY"}) {
      homes.set(name, std::nullopt);
    }
    const std::filesystem::path cache = std::filesystem::canonical(homes.velkaris()) / "cache";
    auto loaded = templates::load(cache);
    ASSERT_TRUE(loaded) << loaded.error();
    auto client = network::build_client(network::BuildOptions{true, ca_file});
    ASSERT_TRUE(client) << client.error();
    matching::Settings settings;
    settings.remote.base_address = std::move(service);
    settings.places.programs.mdfind = homes.root / "absent/mdfind";
    settings.places.programs.plutil = homes.root / "absent/plutil";
    settings.places.tool_folders = {};
    settings.places.app_folders = {};
    settings.places.apps = app::app_places(overrides);
    overrides.extra_ca_file = std::move(ca_file);
    auto held = lock(state->matching);
    ASSERT_TRUE(held) << held.error();
    **held = matching::Service(cache, std::move(*loaded), std::move(*client), std::move(detector), std::move(settings));
  }

  // A fresh state after setup again; the context then runs commands on it.
  void rebuild() {
    std::destroy_at(&context);
    state = made(overrides);
    std::construct_at(&context, app::Context{*state, shell, overrides, [](std::function<void()>) {}});
  }

  Result<json::Json> call(std::string_view name, const json::Json& args) {
    const app::Command* command = app::find_command(name);
    if (command == nullptr) return fail(app::unknown_command(name));
    return app::run(*command, context, args);
  }
  // The answer as one comparable text: "ok: JSON" or the message.
  std::string shown(std::string_view name, const json::Json& args) {
    auto answer = call(name, args);
    return answer ? "ok: " + json::dump(*answer) : answer.error();
  }

  Homes homes;
  app::Shell shell;
  app::Overrides overrides;
  std::unique_ptr<app::AppState> state;
  app::Context context;

 private:
  static std::unique_ptr<app::AppState> made(const app::Overrides& overrides) {
    auto built = app::build_state(overrides);
    EXPECT_TRUE(built) << built.error();
    return built ? std::move(*built) : nullptr;
  }
};

// The command fixture with a command-line "codex" on PATH (none until install), a fixed uptime (repeated
// link texts always fall inside the repeat window), the Codex and Claude Code homes made, and no tool
// process left behind by a test.
class ToolFixture : public CommandFixture {
 protected:
  static void SetUpTestSuite() { adopt_orphans(); }

  ToolFixture() {
    homes.set("PATH", (homes.root / "bin").string());
    shell.emit = [](std::string_view, const json::Json&) {};
    shell.show_window = [] {};
    fresh();
  }
  void TearDown() override { expect_no_process_left(); }

  // A fresh state over emptied folders: no files, no backups, no template cache, nothing detected.
  void build() {
    for (const std::filesystem::path& folder : {data, homes.codex, homes.claude, homes.root / "bin"}) {
      std::filesystem::remove_all(folder);
    }
    rebuild();
    fresh();
  }

  // Detects the installations and pins their template, as the page's first check does.
  void detect() {
    auto status = (*lock(state->matching))->refresh(std::nullopt, true, false);
    ASSERT_TRUE(status) << status.error();
  }

  // A command-line "codex" of this version on PATH.
  void install(std::string_view version) {
    write_script(homes.root / "bin/codex", "[ \"$1\" = --version ] && printf 'codex-cli " + std::string(version) + "\\n'");
  }

  // Delivers a configuration link as the shell would.
  void receive(std::string_view link) { app::receive(state->incoming, state->clock, shell, link); }

  // The data of a TOML text (tagged, so that types count), or the parse error.
  static json::Json toml_data(const std::string& text) {
    auto doc = toml::Document::parse(text);
    if (!doc) return doc.error();
    return toml::tagged_json(doc->table());
  }

  const std::filesystem::path data = homes.velkaris(), codex_home = homes.codex, claude_home = homes.claude;
  const std::filesystem::path codex_file = codex_home / "config.toml", claude_file = claude_home / "settings.json";

 private:
  void fresh() {
    serve();
    state->clock = platform::Clock{[] { return std::chrono::nanoseconds(std::chrono::hours(1)); }, platform::system_clock().now};
    for (const std::filesystem::path& folder : {homes.codex, homes.claude}) std::filesystem::create_directories(folder);
  }
};

}  // namespace velkaris::testing
